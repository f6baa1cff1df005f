"""The Debian package and the RPM, both packed by scripts/package from one Release build (the
.deb first; the RPM then only packs the same build again). scripts/package fails on any
lintian or rpmlint error or warning not explained beside the package's files. Each package is
listed, unpacked into a private root and checked there by the doctor it carries."""
import json
import os
import re
import subprocess
import unittest

from support import DEFAULT_EXTENSION_ID, DEFAULT_GECKO_ID, SOURCE_DIR, VERSION, PrivateMachine

MANIFEST = "org.zolvane.host.json"
CHROMIUM_FAMILY_DIRS = ["etc/chromium/native-messaging-hosts", "etc/opt/chrome/native-messaging-hosts",
                        "etc/opt/edge/native-messaging-hosts"]
EXTENSION_FILES = []
if os.path.exists(os.path.join(SOURCE_DIR, "extension", "package")):
    EXTENSION_FILES = ["usr/share/zolvane/zolvane-extension.zip", "usr/share/zolvane/zolvane-extension.xpi"]
SHARED_FILES = ["usr/bin/zolvane-doctor", "usr/share/man/man1/zolvane-doctor.1.gz"] + EXTENSION_FILES

# What differs between the two families: where the host and Firefox's manifest go, and the
# documentation each family's tools expect.
LAYOUTS = {
    "deb": {
        "host": "usr/lib/zolvane/zolvane-host",
        "firefox_dir": "usr/lib/mozilla/native-messaging-hosts",
        "docs": ["usr/share/doc/zolvane/changelog.gz", "usr/share/doc/zolvane/copyright",
                 "usr/share/lintian/overrides/zolvane"],
    },
    "rpm": {
        "host": "usr/libexec/zolvane/zolvane-host",
        "firefox_dir": "usr/lib64/mozilla/native-messaging-hosts",
        "docs": ["usr/share/licenses/zolvane/LICENSE"],
    },
}


def system_manifests(kind):
    return [d + "/" + MANIFEST for d in CHROMIUM_FAMILY_DIRS + [LAYOUTS[kind]["firefox_dir"]]]


def expected_files(kind):
    layout = LAYOUTS[kind]
    return set(SHARED_FILES + system_manifests(kind) + [layout["host"]] + layout["docs"])


_built = {}


def build_package(kind):
    if kind in _built:
        return _built[kind]
    out = os.path.join(os.environ["ZOLVANE_PACKAGE_BUILD_DIR"], "out")
    result = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package"), kind, out],
                            capture_output=True, text=True, timeout=1400)
    if result.returncode != 0:
        raise AssertionError("scripts/package %s failed:\n%s%s" % (kind, result.stdout[-4000:],
                                                                  result.stderr[-4000:]))
    _built[kind] = result.stdout.strip().splitlines()[-1]
    return _built[kind]


def build_id(program):
    notes = subprocess.run(["readelf", "-n", program], capture_output=True, text=True, check=True).stdout
    [value] = re.findall(r"Build ID: ([0-9a-f]+)", notes)
    return value


class PackageChecks:
    """What both packages must show; each subclass lists and unpacks its own kind."""

    kind = None

    def test_manifests_name_the_packaged_host(self):
        self.unpack()
        for path in system_manifests(self.kind):
            with self.subTest(path=path):
                manifest = self.read_json(os.path.join(self.root, path))
                self.assertEqual(manifest["path"], "/" + LAYOUTS[self.kind]["host"])
                if "mozilla" in path:
                    self.assertEqual(manifest["allowed_extensions"], [DEFAULT_GECKO_ID])
                else:
                    self.assertEqual(manifest["allowed_origins"],
                                     ["chrome-extension://%s/" % DEFAULT_EXTENSION_ID])

    def test_the_packaged_doctor_checks_the_unpacked_package(self):
        self.unpack()
        for profile in (".config/chromium", ".config/google-chrome", ".config/microsoft-edge", ".mozilla"):
            os.makedirs(os.path.join(self.home, profile))
        doctor = os.path.join(self.root, "usr/bin/zolvane-doctor")
        host = os.path.join(self.root, LAYOUTS[self.kind]["host"])
        result = self.doctor("--root", self.root, doctor=doctor)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("zolvane-host %s at %s" % (VERSION, host), result.stdout)
        report = json.loads(self.doctor("--json", "--root", self.root, doctor=doctor).stdout)
        browsers = {b["name"]: b for b in report["facts"]["browsers"]}
        self.assertEqual(sorted(name for name, b in browsers.items() if b["valid"]),
                         ["chrome", "chromium", "edge", "firefox"])
        self.assertEqual(browsers["firefox"]["manifest"],
                         os.path.join(self.root, LAYOUTS[self.kind]["firefox_dir"], MANIFEST))
        [packaged] = [h for h in report["facts"]["host"] if h["path"] == host]
        self.assertTrue(packaged["package_managed"])
        # Without an override it looks where the provider is installed on users' machines.
        plain = self.run_tool([doctor, "--json", "--root", self.root])
        self.assertEqual(json.loads(plain.stdout)["facts"]["provider"]["directory"],
                         "/opt/cprocsp/lib/amd64")


class DebPackageTest(PackageChecks, PrivateMachine):
    kind = "deb"

    @classmethod
    def setUpClass(cls):
        cls.package = build_package("deb")

    def dpkg_deb(self, *args):
        result = self.run_tool(["dpkg-deb", *args])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def unpack(self):
        self.dpkg_deb("-x", self.package, self.root)

    def test_contents(self):
        listed = set()
        for line in self.dpkg_deb("-c", self.package).splitlines():
            mode, _, _, _, _, path = line.split(None, 5)
            if not mode.startswith("d"):
                listed.add(path[2:])
                self.assertEqual(mode, "-rwxr-xr-x" if "/bin/" in path or path.endswith("zolvane-host")
                                 else "-rw-r--r--", path)
        self.assertEqual(listed, expected_files("deb"))

    def test_control(self):
        self.assertEqual(self.dpkg_deb("-f", self.package, "Version").strip(), VERSION)
        self.assertEqual(self.dpkg_deb("-f", self.package, "Maintainer").strip(),
                         "zolvane developers <dev@zolvane.org>")
        self.assertEqual(self.dpkg_deb("-f", self.package, "Homepage").strip(), "https://zolvane.org")
        depends = self.dpkg_deb("-f", self.package, "Depends")
        for package in ("curl", "libc6"):
            self.assertIn(package, depends)
        # libsodium is linked into the programs, not loaded.
        self.assertNotIn("libsodium", depends)
        control = self.dir("control")
        self.dpkg_deb("-e", self.package, control)
        with open(os.path.join(control, "conffiles")) as f:
            conffiles = sorted(f.read().split())
        self.assertEqual(conffiles, sorted("/" + p for p in system_manifests("deb") if p.startswith("etc/")))

    def test_copyright_names_the_licence(self):
        self.unpack()
        with open(os.path.join(self.root, "usr/share/doc/zolvane/copyright")) as f:
            copyright_file = f.read()
        self.assertTrue(copyright_file.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nFiles: *\n", copyright_file)
        self.assertIn("\nLicense: Apache-2.0\n", copyright_file)
        self.assertIn("/usr/share/common-licenses/Apache-2.0", copyright_file)


class RpmPackageTest(PackageChecks, PrivateMachine):
    kind = "rpm"

    @classmethod
    def setUpClass(cls):
        cls.package = build_package("rpm")

    def rpm_query(self, *args):
        result = self.run_tool(["rpm", "-qp", *args, self.package])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def unpack(self):
        with open(self.package, "rb") as package:
            archive = subprocess.run(["rpm2cpio"], stdin=package, capture_output=True, check=True).stdout
        subprocess.run(["cpio", "-idm", "--quiet", "--no-absolute-filenames"], input=archive,
                       cwd=self.root, check=True)

    def test_contents(self):
        files = {}
        links = {}
        for line in self.rpm_query("-lv").splitlines():
            fields = line.split()
            mode, path = fields[0], fields[8][1:]
            if mode.startswith("l"):
                links[path] = fields[10]
            elif not mode.startswith("d"):
                files[path] = mode
        self.assertEqual(set(files), expected_files("rpm"))
        for path, mode in files.items():
            self.assertEqual(mode, "-rwxr-xr-x" if "/bin/" in path or path.endswith("zolvane-host")
                             else "-rw-r--r--", path)
        # rpmbuild links each program from its build id, as Fedora's packages carry them.
        self.assertTrue(all(p.startswith("usr/lib/.build-id/") for p in links), links)
        self.assertEqual(sorted(os.path.basename(t) for t in links.values()),
                         ["zolvane-doctor", "zolvane-host"])
        # The manifests under /etc keep an administrator's edits on upgrade.
        self.assertEqual(sorted(self.rpm_query("-c").split()),
                         sorted("/" + p for p in system_manifests("rpm") if p.startswith("etc/")))

    def test_header(self):
        header = self.rpm_query("--qf", "%{NAME}|%{VERSION}|%{LICENSE}|%{URL}|%{PACKAGER}|%{ARCH}")
        self.assertEqual(header.split("|"), ["zolvane", VERSION, "Apache-2.0", "https://zolvane.org",
                                             "zolvane developers <dev@zolvane.org>", "x86_64"])
        self.assertEqual(self.rpm_query("-L").strip(), "/usr/share/licenses/zolvane/LICENSE")

    def test_requirements(self):
        requires = self.rpm_query("--requires").split("\n")
        for needed in ("curl", "libc.so.6()(64bit)", "libstdc++.so.6()(64bit)"):
            self.assertIn(needed, requires)
        self.assertFalse([r for r in requires if "libsodium" in r or "libcrypto" in r], requires)

    def test_same_build_as_the_deb(self):
        # Build once, package twice: rpmbuild strips the programs its own way, but they keep the
        # build id the link gave them, the same as in the .deb.
        deb_root = self.dir("deb-root")
        subprocess.run(["dpkg-deb", "-x", build_package("deb"), deb_root], check=True)
        self.unpack()
        for deb_path, rpm_path in (("usr/lib/zolvane/zolvane-host", LAYOUTS["rpm"]["host"]),
                                   ("usr/bin/zolvane-doctor", "usr/bin/zolvane-doctor")):
            with self.subTest(rpm_path):
                self.assertEqual(build_id(os.path.join(deb_root, deb_path)),
                                 build_id(os.path.join(self.root, rpm_path)))


if __name__ == "__main__":
    unittest.main()
