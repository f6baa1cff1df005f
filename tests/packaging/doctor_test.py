"""zolvane-doctor on a private machine: the host the installer put there, devcsp as the provider."""
import json
import os
import shutil
import subprocess
import time
import unittest

from support import (DEFAULT_EXTENSION_ID, DEVCSP_LIB_DIR, PARTIAL_PROVIDER, VERSION, MANIFEST,
                     PrivateMachine)

OTHER_EXTENSION_ID = "abcdefghijklmnopabcdefghijklmnop"


class DoctorTest(PrivateMachine):
    def setUp(self):
        super().setUp()
        self.devcsp("container", "create", "alice", "--pin", "1234", "--self-signed")
        self.devcsp("container", "create", "bob", "--no-cert")
        self.fake_browser_program("chromium")
        os.makedirs(os.path.join(self.home, ".mozilla"))
        self.install_ok()
        self.session_dir = os.path.join(self.tmp, "zolvane-sessions-%d" % os.getuid())

    def problems(self, result):
        return [line for line in result.stdout.splitlines() if line.startswith("PROBLEM")]

    def assert_problem(self, result, *fragments):
        self.assertEqual(result.returncode, 1, result.stdout)
        lines = self.problems(result)
        matching = [l for l in lines if all(f in l for f in fragments)]
        self.assertTrue(matching, "no problem line with %r in:\n%s" % (fragments, result.stdout))
        self.assertTrue(all(" -> " in l for l in lines), "every problem says what to do")
        return matching

    def test_healthy_setup(self):
        result = self.doctor()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.problems(result), [])
        self.assertIn("zolvane-host %s at %s" % (VERSION, self.home), result.stdout)
        self.assertIn("2 key containers, 1 with a certificate", result.stdout)
        self.assertIn("provider version 5.0", result.stdout)

    def test_json_report(self):
        report = json.loads(self.doctor("--json").stdout)
        self.assertTrue(report["healthy"])
        facts = report["facts"]
        self.assertEqual(facts["provider"]["containers"], 2)
        self.assertEqual(facts["provider"]["containers_with_certificates"], 1)
        self.assertEqual(facts["provider"]["missing_entry_points"], [])
        self.assertEqual(facts["provider"]["prov_version"], 1280)
        loaded = {l["name"]: l["loaded"] for l in facts["provider"]["libraries"]}
        self.assertEqual(loaded, {"libssp": False, "libcapi10": False, "libcapi20": True,
                                  "librdrsup": False, "libcades": True})
        self.assertEqual({b["name"]: b["valid"] for b in facts["browsers"]},
                         {"chromium": True, "firefox": True})
        self.assertEqual([h["version"] for h in facts["host"]], [VERSION])
        self.assertTrue(facts["host"][0]["update_directory_writable"])
        broken = json.loads(self.doctor("--json", provider_dir=os.path.join(self.base, "none")).stdout)
        self.assertFalse(broken["healthy"])
        self.assertIn({"check": "provider", "level": "problem"},
                      [{k: f[k] for k in ("check", "level")} for f in broken["findings"]])

    def test_no_provider(self):
        result = self.doctor(provider_dir=os.path.join(self.base, "no-provider"))
        self.assert_problem(result, "no provider", "install the GOST provider")

    def test_empty_provider_directory(self):
        result = self.doctor(provider_dir=self.dir("empty-provider"))
        self.assert_problem(result, "libcapi20.so is not in")
        self.assert_problem(result, "libcades.so is not in")

    def test_provider_library_missing_entry_points(self):
        report = self.doctor(provider_dir=PARTIAL_PROVIDER)
        [line] = self.assert_problem(report, "lacks entry points the host needs")
        # The list is the host's own: the three the stub exports are not in it.
        for present in ("CryptAcquireContextA", "CryptGetProvParam", "CryptReleaseContext"):
            self.assertNotIn(present + ",", line)
        for missing in ("CryptSignHashA", "CryptMsgOpenToEncode", "CryptFindOIDInfo"):
            self.assertIn(missing, line)
        self.assert_problem(report, "does not open a context")
        facts = json.loads(self.doctor("--json", provider_dir=PARTIAL_PROVIDER).stdout)["facts"]
        self.assertEqual(len(facts["provider"]["missing_entry_points"]), 37 + 3)

    def test_library_that_does_not_load(self):
        broken = self.dir("broken-provider")
        for name in ("libcapi20.so", "libcades.so"):
            shutil.copy(os.path.join(DEVCSP_LIB_DIR, name), broken)
        with open(os.path.join(broken, "libcades.so"), "r+b") as f:
            f.truncate(100)
        result = self.doctor(provider_dir=broken)
        self.assert_problem(result, "libcades.so does not load", "ldd")

    def test_manifest_problems(self):
        chromium = self.user_manifest("chromium")
        missing_host = os.path.join(self.base, "gone", "zolvane-host")
        cases = [
            ("names a missing host", lambda m: m.update(path=missing_host),
             ["names the host " + missing_host, "does not exist"]),
            ("wrong extension id",
             lambda m: m.update(allowed_origins=["chrome-extension://%s/" % OTHER_EXTENSION_ID]),
             ["does not allow the extension chrome-extension://%s/" % DEFAULT_EXTENSION_ID,
              "--extension-id " + DEFAULT_EXTENSION_ID]),
            ("origin without its slash",
             lambda m: m.update(allowed_origins=["chrome-extension://%s" % DEFAULT_EXTENSION_ID]),
             ["does not allow the extension"]),
            ("another host's name", lambda m: m.update(name="com.example.other"),
             ["does not name the host org.zolvane.host"]),
            ("relative path", lambda m: m.update(path="zolvane-host"), ["no absolute \"path\""]),
            ("no origins", lambda m: m.pop("allowed_origins"), ["no \"allowed_origins\" list"]),
        ]
        good = self.read_json(chromium)
        for name, change, fragments in cases:
            with self.subTest(name):
                manifest = json.loads(json.dumps(good))
                change(manifest)
                self.write_json(chromium, manifest)
                self.assert_problem(self.doctor(), "chromium", *fragments)
        with open(chromium, "w") as f:
            f.write("{not json")
        self.assert_problem(self.doctor(), "chromium", "is not a JSON object")

    def test_host_that_is_not_executable(self):
        host = os.path.join(self.home, ".local/lib/zolvane/zolvane-host")
        os.chmod(host, 0o644)
        result = self.doctor()
        self.assert_problem(result, "not an executable file", "chmod 755")
        self.assert_problem(result, host, "does not answer")

    def test_host_that_never_answers_is_not_waited_for(self):
        # Each stand-in holds its pipes open for a minute; the doctor must give up on it long
        # before that and name it.
        host = os.path.join(self.home, ".local/lib/zolvane/zolvane-host")
        cases = [
            ("reads nothing, writes nothing", "exec sleep 60"),
            ("half a reply", r"printf '\100\000\000\000{\"success\"'; exec sleep 60"),
            ("a length and no message", r"printf '\020\000\000\000'; exec sleep 60"),
        ]
        for name, script in cases:
            with self.subTest(name):
                with open(host, "w") as f:
                    f.write("#!/bin/sh\n" + script + "\n")
                result = self.doctor(timeout=40)
                self.assert_problem(result, host, "gave no answer to \"info\" within 5 seconds")
        # A host that ends without answering is told apart from one that hangs.
        with open(host, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        self.assert_problem(self.doctor(), host, "does not answer \"info\" (exit status 3)")

    def test_wrong_gecko_id_asked_for(self):
        result = self.doctor("--gecko-id", "other@example.org")
        self.assert_problem(result, "firefox", "does not allow the extension other@example.org")

    def test_found_browser_without_manifest(self):
        os.makedirs(os.path.join(self.home, ".config/microsoft-edge"))
        result = self.doctor()
        self.assert_problem(result, "edge", "has no zolvane host manifest", "--browser edge")
        self.assertEqual(self.doctor("--browser", "chromium", "--browser", "firefox").returncode, 0)

    def test_user_manifest_shadows_the_system_one(self):
        os.makedirs(os.path.join(self.root, "usr/lib/zolvane"))
        result = self.install("--system", "--root", self.root, "--browser", "chromium")
        self.assertEqual(result.returncode, 0, result.stderr)
        report = self.doctor("--root", self.root)
        self.assertEqual(report.returncode, 0, report.stdout)
        self.assertIn("does not read %s" % self.system_manifest("chromium"), report.stdout)
        facts = json.loads(self.doctor("--json", "--root", self.root).stdout)["facts"]
        chromium = [b for b in facts["browsers"] if b["name"] == "chromium"][0]
        self.assertEqual(chromium["manifest"], self.user_manifest("chromium"))
        self.assertEqual(chromium["shadowed"], [self.system_manifest("chromium")])
        # Both hosts are found and asked.
        self.assertEqual(len(facts["host"]), 2)

    def test_session_directory(self):
        os.mkdir(self.session_dir, 0o700)
        os.chmod(self.session_dir, 0o755)
        self.assert_problem(self.doctor(), "has mode 0755, not 0700", "chmod 700")
        os.chmod(self.session_dir, 0o700)
        stale = os.path.join(self.session_dir, "chunked_session_old.json")
        with open(stale, "w") as f:
            f.write("{}")
        hour_ago = time.time() - 3600
        os.utime(stale, (hour_ago, hour_ago))
        with open(os.path.join(self.session_dir, "chunked_session_new.json"), "w") as f:
            f.write("{}")
        result = self.doctor()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("1 stale session files", result.stdout)

    def test_session_directory_replaced_by_a_link(self):
        os.symlink(self.dir("elsewhere"), self.session_dir)
        self.assert_problem(self.doctor(), "is a symbolic link", "rm -rf")

    def test_host_directory_self_update_cannot_write(self):
        host_dir = os.path.join(self.home, ".local/lib/zolvane")
        if os.getuid() == 0:
            # Root writes through any mode; an immutable directory stops it.
            if subprocess.run(["chattr", "+i", host_dir], capture_output=True).returncode != 0:
                self.skipTest("cannot make a directory unwritable for root here")
            self.addCleanup(subprocess.run, ["chattr", "-i", host_dir])
        else:
            os.chmod(host_dir, 0o555)
        self.assert_problem(self.doctor(), "the update cannot replace", "not writable")

    def test_fresh_machine(self):
        fresh = dict(self.env, HOME=self.dir("fresh-home"), ZOLVANE_BROWSER_PATH=self.dir("no-programs"))
        self.env = fresh
        result = self.doctor(provider_dir=os.path.join(self.base, "no-provider"))
        self.assert_problem(result, "no supported browser found")
        self.assert_problem(result, "zolvane-host is not installed", "packaging/install")
        self.assert_problem(result, "no provider")

    def test_usage(self):
        for args in (["--browser", "netscape"], ["--no-such"], ["--root"],
                     ["--extension-id", "short"], ["--extension-id", "q" * 32],
                     ["--gecko-id", "no-domain"], ["--gecko-id", "a@b/c"], ["--gecko-id", ""],
                     ["--gecko-id", "{0123-not-a-guid}"], ["--gecko-id", "a@b\n"]):
            with self.subTest(args=args):
                result = self.doctor(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("zolvane-doctor:", result.stderr)
        self.assertIn("--json", self.doctor("--help").stdout)
        for gecko_id in ("other@example.org", "{01234567-89ab-cdef-0123-456789ABCDEF}"):
            with self.subTest(gecko_id=gecko_id):
                result = self.doctor("--gecko-id", gecko_id)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("does not allow the extension " + gecko_id, result.stdout)


if __name__ == "__main__":
    unittest.main()
