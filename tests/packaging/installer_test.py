"""packaging/install into a private HOME and a private root."""
import filecmp
import os
import unittest

from support import (BROWSER_DIRS, DEFAULT_EXTENSION_ID, DEFAULT_GECKO_ID, FIREFOX_FAMILY, HOST,
                     MANIFEST, PrivateMachine, snapshot)

OTHER_EXTENSION_ID = "abcdefghijklmnopabcdefghijklmnop"
OTHER_GECKO_ID = "{12345678-9abc-def0-1234-56789abcdef0}"


class InstallerTest(PrivateMachine):
    def check_manifest(self, path, browser, host_path, extension_ids, gecko_ids):
        manifest = self.read_json(path)
        self.assertEqual(manifest["name"], "org.zolvane.host")
        self.assertEqual(manifest["type"], "stdio")
        self.assertEqual(manifest["path"], host_path)
        if browser in FIREFOX_FAMILY:
            self.assertEqual(manifest["allowed_extensions"], gecko_ids)
            self.assertNotIn("allowed_origins", manifest)
        else:
            self.assertEqual(manifest["allowed_origins"],
                             ["chrome-extension://%s/" % i for i in extension_ids])
            self.assertNotIn("allowed_extensions", manifest)

    def test_per_user_manifest_of_each_browser(self):
        host_path = os.path.join(self.home, ".local/lib/zolvane/zolvane-host")
        for browser in BROWSER_DIRS:
            with self.subTest(browser=browser):
                self.install_ok("--browser", browser)
                self.check_manifest(self.user_manifest(browser), browser, host_path,
                                    [DEFAULT_EXTENSION_ID], [DEFAULT_GECKO_ID])
        self.assertTrue(filecmp.cmp(HOST, host_path, shallow=False))
        self.assertEqual(os.stat(host_path).st_mode & 0o777, 0o755)

    def test_system_wide_manifests_below_the_root(self):
        for browser, (_, system_dir) in BROWSER_DIRS.items():
            with self.subTest(browser=browser):
                result = self.install("--system", "--root", self.root, "--browser", browser)
                if system_dir is None:
                    self.assertEqual(result.returncode, 2)
                    self.assertIn("--user", result.stderr)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.check_manifest(self.system_manifest(browser), browser,
                                    "/usr/lib/zolvane/zolvane-host",
                                    [DEFAULT_EXTENSION_ID], [DEFAULT_GECKO_ID])
        host = os.path.join(self.root, "usr/lib/zolvane/zolvane-host")
        self.assertTrue(filecmp.cmp(HOST, host, shallow=False))
        self.assertEqual(os.listdir(self.home), [], "a system install writes nothing to HOME")

    def test_every_extension_id_given_is_allowed(self):
        self.install_ok("--browser", "chrome", "--browser", "firefox",
                        "--extension-id", DEFAULT_EXTENSION_ID, "--extension-id", OTHER_EXTENSION_ID,
                        "--gecko-id", DEFAULT_GECKO_ID, "--gecko-id", OTHER_GECKO_ID)
        host_path = os.path.join(self.home, ".local/lib/zolvane/zolvane-host")
        for browser in ("chrome", "firefox"):
            self.check_manifest(self.user_manifest(browser), browser, host_path,
                                [DEFAULT_EXTENSION_ID, OTHER_EXTENSION_ID],
                                [DEFAULT_GECKO_ID, OTHER_GECKO_ID])

    def test_a_second_run_changes_nothing(self):
        for args in (["--browser", "chromium", "--browser", "firefox"],
                     ["--system", "--root", self.root, "--browser", "chrome"]):
            with self.subTest(args=args):
                self.install_ok(*args)
                before = snapshot(self.base)
                second = self.install_ok(*args)
                self.assertEqual(snapshot(self.base), before)
                self.assertNotIn("wrote", second.stdout)

    def test_changed_ids_rewrite_its_own_manifest(self):
        self.install_ok("--browser", "chromium")
        self.install_ok("--browser", "chromium", "--extension-id", OTHER_EXTENSION_ID)
        self.assertEqual(self.read_json(self.user_manifest("chromium"))["allowed_origins"],
                         ["chrome-extension://%s/" % OTHER_EXTENSION_ID])

    def test_every_browser_found_by_program_or_profile(self):
        self.fake_browser_program("chromium")
        os.makedirs(os.path.join(self.home, ".mozilla"))
        os.makedirs(os.path.join(self.home, ".config/vivaldi"))
        result = self.install_ok()
        installed = {b for b in BROWSER_DIRS if os.path.exists(self.user_manifest(b))}
        self.assertEqual(installed, {"chromium", "firefox", "vivaldi"}, result.stdout)

    def test_no_browser_found(self):
        result = self.install()
        self.assertEqual(result.returncode, 1)
        self.assertIn("no browser found", result.stderr)
        self.assertEqual(os.listdir(self.home), [])

    def test_uninstall_leaves_exactly_what_was_there(self):
        # A profile with another host's manifest already in the directory ours goes to.
        foreign = os.path.join(self.home, BROWSER_DIRS["chromium"][0], "com.example.other.json")
        self.write_json(foreign, {"name": "com.example.other", "path": "/usr/bin/other"})
        os.makedirs(os.path.join(self.home, ".local/share"))
        before = snapshot(self.home)
        self.install_ok("--browser", "chromium", "--browser", "firefox", "--browser", "brave")
        # What an interrupted self-update leaves beside the host is removed as well.
        with open(os.path.join(self.home, ".local/lib/zolvane/zolvane-host.new"), "w") as f:
            f.write("partial")
        result = self.install("--uninstall")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(snapshot(self.home), before)

    def test_uninstall_of_a_system_install(self):
        self.install_ok("--system", "--root", self.root, "--browser", "chrome", "--browser", "firefox")
        result = self.install("--system", "--root", self.root, "--uninstall")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(snapshot(self.root), {})

    def test_uninstall_of_one_browser_keeps_the_rest(self):
        self.install_ok("--browser", "chromium", "--browser", "firefox")
        self.install_ok("--uninstall", "--browser", "firefox")
        self.assertFalse(os.path.exists(self.user_manifest("firefox")))
        self.assertTrue(os.path.exists(self.user_manifest("chromium")))
        self.assertTrue(os.path.exists(os.path.join(self.home, ".local/lib/zolvane/zolvane-host")))

    def test_a_manifest_it_did_not_write_is_never_touched(self):
        theirs = {"name": "org.zolvane.host", "path": "/opt/hand-built/zolvane-host",
                  "type": "stdio", "allowed_origins": ["chrome-extension://%s/" % OTHER_EXTENSION_ID]}
        self.write_json(self.user_manifest("chromium"), theirs)
        before = snapshot(os.path.dirname(self.user_manifest("chromium")))
        result = self.install("--browser", "chromium", "--browser", "firefox")
        self.assertEqual(result.returncode, 1)
        self.assertIn("not written by this installer", result.stderr)
        self.assertTrue(os.path.exists(self.user_manifest("firefox")), "the other browser is still done")
        self.install("--uninstall")
        self.assertEqual(snapshot(os.path.dirname(self.user_manifest("chromium"))), before)
        self.assertFalse(os.path.exists(self.user_manifest("firefox")))

    def test_a_manifest_changed_after_install_is_kept(self):
        self.install_ok("--browser", "firefox")
        edited = self.read_json(self.user_manifest("firefox"))
        edited["allowed_extensions"].append(OTHER_GECKO_ID)
        self.write_json(self.user_manifest("firefox"), edited)
        result = self.install("--uninstall")
        self.assertEqual(result.returncode, 1)
        self.assertIn("changed since it was installed", result.stderr)
        self.assertEqual(self.read_json(self.user_manifest("firefox")), edited)
        # Nor does a new install overwrite the edit.
        self.assertEqual(self.install("--browser", "firefox").returncode, 1)
        self.assertEqual(self.read_json(self.user_manifest("firefox")), edited)

    def test_refusals_write_nothing(self):
        cases = [
            (["--browser", "netscape"], "unknown browser"),
            (["--browser"], "needs a value"),
            (["--extension-id", "PNHHNOKIIPBJIONNLOHIDECBECGNCJCG"], "not a Chromium extension id"),
            (["--extension-id", "pnhhnokiipbjionnlohidecbecgncjc"], "not a Chromium extension id"),
            (["--extension-id", "qnhhnokiipbjionnlohidecbecgncjcg"], "not a Chromium extension id"),
            (["--extension-id", "chrome-extension://pnhhnokiipbjionnlohidecbecgncjcg/"],
             "not a Chromium extension id"),
            (["--gecko-id", "host.zolvane.org"], "not a Firefox extension id"),
            (["--gecko-id", "a b@zolvane.org"], "not a Firefox extension id"),
            (["--gecko-id", "{1234-5678}"], "not a Firefox extension id"),
            (["--gecko-id", 'x"@y.org'], "not a Firefox extension id"),
            (["--no-such-option"], "unknown option"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.install("--browser", "chromium", *args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.listdir(self.home), [])

    def test_a_home_that_cannot_stand_in_json_is_refused(self):
        self.env["HOME"] = os.path.join(self.base, 'quote"home')
        os.makedirs(self.env["HOME"])
        result = self.install("--browser", "chromium")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(os.listdir(self.env["HOME"]), [])

    def test_dry_run_changes_nothing(self):
        for args in (["--browser", "chromium"], ["--uninstall"]):
            with self.subTest(args=args):
                before = snapshot(self.base)
                result = self.install_ok("--dry-run", *args)
                self.assertEqual(snapshot(self.base), before)
                self.install_ok("--browser", "chromium")
        self.assertIn("would", result.stdout)

    def test_missing_host_executable(self):
        result = self.install("--browser", "chromium", host=os.path.join(self.base, "nothing"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("no zolvane-host executable", result.stderr)
        self.assertEqual(os.listdir(self.home), [])

    def test_help(self):
        result = self.install_ok("--help")
        for word in ("--user", "--system", "--browser", "--extension-id", "--gecko-id",
                     "--uninstall", "--dry-run", "chromium", "firefox"):
            self.assertIn(word, result.stdout)


if __name__ == "__main__":
    unittest.main()
