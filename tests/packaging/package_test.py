"""The Debian package: built by scripts/package (which fails on any lintian error or warning not
explained in packaging/debian/lintian-overrides), listed, unpacked into a private root, and
checked there by the doctor it carries."""
import json
import os
import subprocess
import unittest

from support import DEFAULT_EXTENSION_ID, DEFAULT_GECKO_ID, DEVCSP_LIB_DIR, SOURCE_DIR, VERSION, PrivateMachine

SYSTEM_MANIFESTS = [
    "etc/chromium/native-messaging-hosts/org.zolvane.host.json",
    "etc/opt/chrome/native-messaging-hosts/org.zolvane.host.json",
    "etc/opt/edge/native-messaging-hosts/org.zolvane.host.json",
    "usr/lib/mozilla/native-messaging-hosts/org.zolvane.host.json",
]
FILES = SYSTEM_MANIFESTS + [
    "usr/bin/zolvane-doctor",
    "usr/lib/zolvane/zolvane-host",
    "usr/share/doc/zolvane/changelog.gz",
    "usr/share/doc/zolvane/copyright",
    "usr/share/lintian/overrides/zolvane",
    "usr/share/man/man1/zolvane-doctor.1.gz",
]
if os.path.exists(os.path.join(SOURCE_DIR, "extension", "package")):
    FILES += ["usr/share/zolvane/zolvane-extension.zip", "usr/share/zolvane/zolvane-extension.xpi"]


class PackageTest(PrivateMachine):
    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(os.environ["ZOLVANE_PACKAGE_BUILD_DIR"], "out")
        result = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package"), cls.out],
                                capture_output=True, text=True, timeout=1400)
        if result.returncode != 0:
            raise AssertionError("scripts/package failed:\n" + result.stdout[-4000:] + result.stderr[-4000:])
        cls.deb = result.stdout.strip().splitlines()[-1]

    def dpkg_deb(self, *args):
        result = self.run_tool(["dpkg-deb", *args])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def unpack(self):
        self.dpkg_deb("-x", self.deb, self.root)

    def test_contents(self):
        listed = set()
        for line in self.dpkg_deb("-c", self.deb).splitlines():
            mode, _, _, _, _, path = line.split(None, 5)
            if not mode.startswith("d"):
                listed.add(path[2:])
                self.assertEqual(mode, "-rwxr-xr-x" if "/bin/" in path or path.endswith("zolvane-host")
                                 else "-rw-r--r--", path)
        self.assertEqual(listed, set(FILES))

    def test_control(self):
        self.assertEqual(self.dpkg_deb("-f", self.deb, "Version").strip(), VERSION)
        depends = self.dpkg_deb("-f", self.deb, "Depends")
        for package in ("curl", "libc6"):
            self.assertIn(package, depends)
        # libsodium is linked into the programs, not loaded.
        self.assertNotIn("libsodium", depends)
        control = self.dir("control")
        self.dpkg_deb("-e", self.deb, control)
        with open(os.path.join(control, "conffiles")) as f:
            conffiles = sorted(f.read().split())
        self.assertEqual(conffiles, sorted("/" + p for p in SYSTEM_MANIFESTS if p.startswith("etc/")))

    def test_manifests_name_the_packaged_host(self):
        self.unpack()
        for path in SYSTEM_MANIFESTS:
            with self.subTest(path=path):
                manifest = self.read_json(os.path.join(self.root, path))
                self.assertEqual(manifest["path"], "/usr/lib/zolvane/zolvane-host")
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
        result = self.doctor("--root", self.root, doctor=doctor)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("zolvane-host %s at %s/usr/lib/zolvane/zolvane-host" % (VERSION, self.root),
                      result.stdout)
        report = json.loads(self.doctor("--json", "--root", self.root, doctor=doctor).stdout)
        self.assertEqual(sorted(b["name"] for b in report["facts"]["browsers"] if b["valid"]),
                         ["chrome", "chromium", "edge", "firefox"])
        # Without an override it looks where the provider is installed on users' machines.
        plain = self.run_tool([doctor, "--json", "--root", self.root])
        self.assertEqual(json.loads(plain.stdout)["facts"]["provider"]["directory"],
                         "/opt/cprocsp/lib/amd64")


if __name__ == "__main__":
    unittest.main()
