"""Browsers installed as a Snap or a Flatpak, planted in a private HOME and root: what the
installer and zolvane-doctor say about each, and the doctor reading the portal's answer from a
real permission store (xdg-permission-store on a private session bus)."""
import json
import os
import shutil
import unittest

from support import DEVCSP_LIB_DIR, DOCTOR, PrivateMachine

FIREFOX_FLATPAK = "org.mozilla.firefox"
PROXY_SERVICE = "usr/share/dbus-1/services/org.freedesktop.NativeMessagingProxy.service"
PORTAL = "usr/libexec/xdg-desktop-portal"
STORE = ["--dest", "org.freedesktop.impl.portal.PermissionStore",
         "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method"]
STORE_METHOD = "org.freedesktop.impl.portal.PermissionStore."


class SandboxedBrowserTest(PrivateMachine):
    def setUp(self):
        super().setUp()
        # No session bus of the machine, no data directory but the private HOME.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
            self.env.pop(name, None)

    def plant(self, *paths, executable=False, text=""):
        for path in paths:
            full = os.path.join(self.home if path.startswith("~/") else self.root, path.lstrip("~/"))
            if path.endswith("/"):
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
            if executable:
                os.chmod(full, 0o755)

    def snap_firefox(self):
        self.plant("snap/bin/firefox", executable=True)
        self.plant("~/snap/firefox/common/.mozilla/firefox/")

    def flatpak_firefox(self, version, system=True):
        install = ("var/lib/flatpak/app/" if system else "~/.local/share/flatpak/app/") + FIREFOX_FLATPAK
        self.plant(install + "/current/active/files/lib/firefox/application.ini",
                   text="[App]\nVendor=Mozilla\nName=Firefox\nVersion=%s\n" % version)
        self.plant("~/.var/app/%s/.mozilla/firefox/" % FIREFOX_FLATPAK)

    PREFIXES = {"OK": "ok: ", "NOTE": "note: ", "PROBLEM": "PROBLEM ("}

    def lines(self, result, level):
        return [l for l in result.stdout.splitlines() if l.strip().startswith(self.PREFIXES[level])]

    def assert_line(self, result, level, *fragments):
        matching = [l for l in self.lines(result, level) if all(f in l for f in fragments)]
        self.assertTrue(matching, "no %s line with %r in:\n%s" % (level, fragments, result.stdout))

    def assert_no_line(self, result, *fragments):
        self.assertFalse([l for l in result.stdout.splitlines() if all(f in l for f in fragments)],
                         result.stdout)

    def firefox_facts(self, result):
        browsers = json.loads(result.stdout)["facts"]["browsers"]
        return {b["name"]: b for b in browsers}

    def test_snap_firefox_through_the_portal(self):
        self.snap_firefox()
        self.plant(PORTAL, executable=True)
        installed = self.install_ok()
        self.assertIn("firefox: wrote " + self.user_manifest("firefox"), installed.stdout)
        self.assertIn("installed as the Snap firefox", installed.stdout)
        self.assertIn("WebExtensions portal", installed.stdout)
        self.assertIn("answer Allow", installed.stdout)

        result = self.doctor()
        self.assert_no_line(result, "no supported browser found")
        self.assert_line(result, "OK", "the Snap firefox (program %s/snap/bin/firefox)" % self.root,
                         "WebExtensions portal", "which reads " + self.user_manifest("firefox"))
        # No session bus here: the doctor says where the answer is kept.
        self.assert_line(result, "NOTE", "cannot read the portal's permission store",
                         self.home + "/.local/share/flatpak/db/webextensions")
        [snap] = self.firefox_facts(self.doctor("--json"))["firefox"]["sandboxed"]
        self.assertEqual((snap["kind"], snap["id"], snap["way"]), ("Snap", "firefox", "portal"))

        os.remove(os.path.join(self.root, PORTAL))
        self.assert_line(self.doctor(), "PROBLEM", "the Snap firefox", "xdg-desktop-portal is not installed",
                         "-> install xdg-desktop-portal")

    def test_snap_firefox_permission_from_the_store(self):
        self.snap_firefox()
        self.plant(PORTAL, executable=True)
        self.install_ok()
        # Each step runs in one private session: the store keeps its table in HOME.
        cases = [
            ("not asked yet", [], "NOTE", ["no answer for snap.firefox yet", "answer Allow"]),
            ("allowed", [["SetPermission", "webextensions", "true", "org.zolvane.host", "snap.firefox",
                          "['yes']"]], "OK", ["snap.firefox may start org.zolvane.host"]),
            ("refused", [["SetPermission", "webextensions", "true", "org.zolvane.host", "snap.firefox",
                          "['no']"]], "PROBLEM", ["snap.firefox may not start org.zolvane.host",
                                                  "DeletePermission webextensions org.zolvane.host snap.firefox"]),
            ("another application allowed", [["SetPermission", "webextensions", "true", "org.zolvane.host",
                                              "snap.firefox", "['no']"],
                                             ["SetPermission", "webextensions", "true", "org.zolvane.host",
                                              "snap.other", "['yes']"]],
             "PROBLEM", ["snap.firefox may not start"]),
            ("refused, then the answer removed as the doctor says",
             [["SetPermission", "webextensions", "true", "org.zolvane.host", "snap.firefox", "['no']"],
              ["DeletePermission", "webextensions", "org.zolvane.host", "snap.firefox"]],
             "NOTE", ["no answer for snap.firefox yet"]),
        ]
        for name, calls, level, fragments in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.home, ".local/share/flatpak"), ignore_errors=True)
                script = "".join(
                    "gdbus call --session %s %s%s %s >/dev/null || exit 9\n"
                    % (" ".join(STORE), STORE_METHOD, call[0], " ".join('"%s"' % a for a in call[1:]))
                    for call in calls)
                script += '"$@"\n'
                result = self.run_tool(["dbus-run-session", "--", "sh", "-c", script, "sh",
                                        DOCTOR, "--provider-dir", DEVCSP_LIB_DIR, "--root", self.root],
                                       timeout=60)
                self.assertNotEqual(result.returncode, 9, result.stderr)
                self.assert_line(result, level, *fragments)

    def test_flatpak_firefox_through_the_proxy(self):
        cases = [
            # version, system-wide install, proxy installed, expected lines
            ("157.0", True, True, [("OK", "the Flatpak org.mozilla.firefox (installed in %s/var/lib/flatpak"),
                                   ("OK", "through xdg-native-messaging-proxy")]),
            ("158.0.1", False, True, [("OK", "the Flatpak org.mozilla.firefox (installed in %s/.local/share/flatpak"),
                                      ("OK", "through xdg-native-messaging-proxy")]),
            ("156.0", True, True, [("PROBLEM", "is Firefox 156: only Firefox 157 and later",
                                    "-> update it: flatpak update org.mozilla.firefox")]),
            ("157.0", True, False, [("PROBLEM", "xdg-native-messaging-proxy", "which is not installed",
                                     "-> install xdg-native-messaging-proxy")]),
            ("unknown", True, True, [("NOTE", "its version cannot be read here")]),
        ]
        for version, system, proxy, expected in cases:
            with self.subTest(version=version, system=system, proxy=proxy):
                self.fresh_machine()
                self.flatpak_firefox(version, system)
                if proxy:
                    self.plant(PROXY_SERVICE, text="[D-BUS Service]\nName=org.freedesktop.NativeMessagingProxy\n")
                installed = self.install_ok()
                self.assertIn("installed as the Flatpak org.mozilla.firefox", installed.stdout)
                self.assertIn("xdg-native-messaging-proxy", installed.stdout)
                self.assertIn("Firefox 157", installed.stdout)
                result = self.doctor()
                self.assert_no_line(result, "no supported browser found")
                self.assert_line(result, "OK", "firefox (", self.user_manifest("firefox") + " starts")
                for level, *fragments in expected:
                    fragments = [f % (self.root if system else self.home) if "%s" in f else f
                                 for f in fragments]
                    self.assert_line(result, level, *fragments)
                if ("OK", "through xdg-native-messaging-proxy") in expected:
                    self.assertEqual(result.returncode, 0, result.stdout)

    def fresh_machine(self):
        for path in (self.home, self.root, self.bin):
            shutil.rmtree(path)
            os.makedirs(path)

    def test_chromium_family_copies_cannot_start_the_host(self):
        # The copy's path; copies below the root are seen by a system-wide install.
        cases = [
            ("Snap", "snap/bin/chromium", True),
            ("Snap", "~/snap/chromium/", False),
            ("Flatpak", "~/.local/share/flatpak/app/org.chromium.Chromium/", False),
            ("Flatpak", "~/.var/app/org.chromium.Chromium/", False),
            ("Flatpak", "var/lib/flatpak/app/org.chromium.Chromium/", False),
        ]
        for kind, path, executable in cases:
            with self.subTest(path):
                self.fresh_machine()
                self.plant(path, executable=executable)
                system = [] if path.startswith("~/") else ["--system", "--root", self.root]
                manifest = self.system_manifest("chromium") if system else self.user_manifest("chromium")
                # The copy alone: nothing is written for it, and both say why.
                alone = self.install(*system)
                self.assertEqual(alone.returncode, 1, alone.stdout)
                self.assertIn("chromium is installed only as the " + kind, alone.stdout)
                self.assertIn("no manifest written", alone.stdout)
                self.assertFalse(os.path.exists(manifest))
                result = self.doctor()
                self.assert_line(result, "PROBLEM", "chromium is only installed as the " + kind,
                                 "cannot start zolvane-host", "-> install chromium from the distribution's packages")
                self.assert_no_line(result, "has no zolvane host manifest")
                self.assert_no_line(result, "no supported browser found")
                # Beside the browser of the distribution: a note, and the manifest is written.
                self.plant("~/.config/chromium/")
                beside = self.install_ok(*system, "--browser", "chromium")
                self.assertIn("chromium is also installed as the " + kind, beside.stdout)
                self.assertTrue(os.path.exists(manifest))
                both = self.doctor()
                self.assert_line(both, "NOTE", "chromium is also installed as the " + kind,
                                 "sign with the chromium installed from the distribution's packages")
                self.assert_line(both, "OK", "chromium (profile directory", manifest + " starts")


if __name__ == "__main__":
    unittest.main()
