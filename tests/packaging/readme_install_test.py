"""The README's per-user install and uninstall, run as written in a fresh copy of the source
tree with a private HOME: if the text goes wrong, this test does."""
import json
import os
import re
import shutil
import unittest

from support import DEVCSP_LIB_DIR, SOURCE_DIR, PrivateMachine, snapshot


def readme_block(tag):
    """The shell block of the README whose fence is marked "```sh TAG"."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        text = f.read()
    blocks = re.findall(r"^```sh %s\n(.*?)^```$" % re.escape(tag), text, re.M | re.S)
    if len(blocks) != 1:
        raise AssertionError("README.md has %d blocks marked '%s'" % (len(blocks), tag))
    return blocks[0]


def copy_source(target):
    """The tree as a fresh clone has it after scripts/deps: no build directories, no repository
    metadata (the browser tests' npm packages stay, so scripts/deps has nothing to fetch)."""
    def ignore(directory, names):
        if os.path.abspath(directory) == os.path.abspath(SOURCE_DIR):
            return [n for n in names if n.startswith("build") or n in (".git", ".cache")]
        return []
    shutil.copytree(SOURCE_DIR, target, ignore=ignore, symlinks=True)


class ReadmeInstallTest(PrivateMachine):
    def run_block(self, tag, cwd):
        result = self.run_tool(["bash", "-euo", "pipefail", "-c", readme_block(tag)], cwd=cwd,
                               timeout=1400)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        return result

    def test_install_then_uninstall_as_written(self):
        checkout = os.path.join(self.base, "checkout")
        copy_source(checkout)
        self.fake_browser_program("chromium")
        os.makedirs(os.path.join(self.home, ".mozilla"))
        before = snapshot(self.home)
        self.env["CMAKE_BUILD_PARALLEL_LEVEL"] = "6"

        self.run_block("user-install", checkout)
        host = os.path.join(self.home, ".local/lib/zolvane/zolvane-host")
        for manifest in (".config/chromium/NativeMessagingHosts", ".mozilla/native-messaging-hosts"):
            path = os.path.join(self.home, manifest, "org.zolvane.host.json")
            self.assertEqual(self.read_json(path)["path"], host)
        doctor = self.run_tool([os.path.join(checkout, "build-release/tools/zolvane-doctor"),
                                "--provider-dir", DEVCSP_LIB_DIR, "--json"])
        report = json.loads(doctor.stdout)
        self.assertTrue(report["healthy"], doctor.stdout)

        self.run_block("user-uninstall", checkout)
        self.assertEqual(snapshot(self.home), before)


if __name__ == "__main__":
    unittest.main()
