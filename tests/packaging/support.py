"""What the packaging tests share: paths of the build under test, a private HOME and root per
test, and running the installer, the doctor and devcsp's admin tool in them."""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["ZOLVANE_SOURCE_DIR"]
HOST = os.environ["ZOLVANE_HOST"]
DOCTOR = os.environ.get("ZOLVANE_DOCTOR", "")
DEVCSP_TOOL = os.environ.get("ZOLVANE_DEVCSP_TOOL", "")
DEVCSP_LIB_DIR = os.environ.get("ZOLVANE_DEVCSP_LIB_DIR", "")
PARTIAL_PROVIDER = os.environ.get("ZOLVANE_PARTIAL_PROVIDER", "")
VERSION = os.environ.get("ZOLVANE_VERSION", "")
INSTALLER = os.path.join(SOURCE_DIR, "packaging", "install")

MANIFEST = "org.zolvane.host.json"
DEFAULT_EXTENSION_ID = "pnhhnokiipbjionnlohidecbecgncjcg"
DEFAULT_GECKO_ID = "host@zolvane.org"

# Where each browser reads our manifest: per user (below HOME) and system-wide (below the
# root); None where the browser publishes no system-wide directory.
BROWSER_DIRS = {
    "chrome": (".config/google-chrome/NativeMessagingHosts", "etc/opt/chrome/native-messaging-hosts"),
    "chromium": (".config/chromium/NativeMessagingHosts", "etc/chromium/native-messaging-hosts"),
    "edge": (".config/microsoft-edge/NativeMessagingHosts", "etc/opt/edge/native-messaging-hosts"),
    "brave": (".config/BraveSoftware/Brave-Browser/NativeMessagingHosts", None),
    "vivaldi": (".config/vivaldi/NativeMessagingHosts", None),
    "yandex": (".config/yandex-browser/NativeMessagingHosts", None),
    "firefox": (".mozilla/native-messaging-hosts", "usr/lib/mozilla/native-messaging-hosts"),
}
FIREFOX_FAMILY = {"firefox"}


class PrivateMachine(unittest.TestCase):
    """Each test gets its own HOME, root, TMPDIR, devcsp home and an empty browser search path."""

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="zolvane-packaging-")
        self.addCleanup(self._remove_base)
        self.home = self.dir("home")
        self.root = self.dir("root")
        self.tmp = self.dir("tmp")
        self.bin = self.dir("bin")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "DEVCSP_HOME": os.path.join(self.base, "devcsp"),
            "ZOLVANE_BROWSER_PATH": self.bin,
        })
        self.env.pop("DESTDIR", None)

    def _remove_base(self):
        for dirpath, dirnames, _ in os.walk(self.base):
            for name in dirnames:
                path = os.path.join(dirpath, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        shutil.rmtree(self.base)

    def dir(self, name):
        path = os.path.join(self.base, name)
        os.makedirs(path, exist_ok=True)
        return path

    def run_tool(self, argv, **kwargs):
        kwargs.setdefault("timeout", 120)
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, **kwargs)

    def install(self, *args, host=HOST):
        return self.run_tool([INSTALLER, "--host", host, *args])

    def install_ok(self, *args):
        result = self.install(*args)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result

    def doctor(self, *args, provider_dir=None, doctor=None, timeout=120):
        # System paths are read below the private root, so that a zolvane installed on this
        # machine itself does not show in the report.
        root = [] if "--root" in args else ["--root", self.root]
        argv = [doctor or DOCTOR, "--provider-dir", provider_dir or DEVCSP_LIB_DIR, *root, *args]
        return self.run_tool(argv, timeout=timeout)

    def devcsp(self, *args):
        result = self.run_tool([DEVCSP_TOOL, *args])
        self.assertEqual(result.returncode, 0, result.stderr)

    def fake_browser_program(self, name):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(path, 0o755)

    def user_manifest(self, browser):
        return os.path.join(self.home, BROWSER_DIRS[browser][0], MANIFEST)

    def system_manifest(self, browser):
        return os.path.join(self.root, BROWSER_DIRS[browser][1], MANIFEST)

    def read_json(self, path):
        with open(path) as f:
            return json.load(f)

    def write_json(self, path, value):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump(value, f)


def snapshot(top):
    """Every entry below `top` with its kind, mode, modification time and content digest."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            content = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest()
            entries[os.path.relpath(path, top)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode),
                                                   None if stat.S_ISDIR(st.st_mode) else st.st_mtime_ns,
                                                   content)
    return entries
