"""The tool and tests/share_probe (which prints a listing's last error) run on the
shares of the test's own Samba server (tests/smb_server.py), as the share tests
(smb_share_test.py, smb_server_gone_test.py) do: the share's content made as a
Windows client makes it, the runs' outputs kept to look for credentials in."""
import ctypes
import ctypes.util
import glob
import os
import shutil
import subprocess

import machine
import smb_server
from log_reader import END, narrow

ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED = 3, 5, 50
ERROR_BAD_NETPATH, ERROR_NETNAME_DELETED, ERROR_BAD_NET_NAME = 53, 64, 67
ERROR_INVALID_NAME, ERROR_DIRECTORY, ERROR_LOGON_FAILURE = 123, 267, 1326
# A Windows client's view of a time set with utimes: 2001-01-14 10:20:30 UTC.
SET_TIME = (979467630 + smb_server.EPOCH_DIFFERENCE) * 10**7
FILE_ATTRIBUTE_REPARSE_POINT = 0x400
MS_BIND = 4096


def dumped(name):
    """The bytes of a name as the dump writes it."""
    return narrow(name).encode("latin-1")


def without_libsmbclient():
    """In the child, before it runs: a mount namespace of its own where the library
    is an empty file, as on a machine without the package."""
    libc = ctypes.CDLL(None, use_errno=True)
    library = ctypes.util.find_library("smbclient") or "libsmbclient.so.0"
    path = next(p for p in glob.glob("/usr/lib/*/" + library) + glob.glob("/usr/lib/" + library))
    # The private_mounts fixture has asked the machine for a namespace: this does not fail.
    if machine.enter_private_mounts() != 0 or libc.mount(b"/dev/null", path.encode(), None, MS_BIND, None) != 0:
        os._exit(99)


class Tool:
    def __init__(self, built, probe, work):
        self.dir = os.path.join(work, "tool")
        os.mkdir(self.dir)
        self.path = os.path.join(self.dir, "tolvane")
        shutil.copy(built, self.path)
        self.probe = probe
        self.outputs = []  # everything the runs printed, to look for credentials in

    def logs(self):
        return glob.glob(os.path.join(self.dir, "Tolvane-*.log"))

    def start(self, folder, environment, hide_library=False):
        for log in self.logs():
            os.remove(log)
        return subprocess.Popen([self.path, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, env=environment,
                                preexec_fn=without_libsmbclient if hide_library else None)

    def finish(self, run):
        out, err = run.communicate(timeout=120)
        self.outputs += [out, err]
        logs = self.logs()
        log = open(logs[0], "rb").read() if len(logs) == 1 else b""
        self.outputs.append(log)
        return run.returncode, out + err, log

    def dump(self, folder, environment, hide_library=False):
        return self.finish(self.start(folder, environment, hide_library))

    def start_probe(self, folder, environment, hide_library=False):
        return subprocess.Popen([self.probe, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=environment, preexec_fn=without_libsmbclient if hide_library else None)

    def finish_probe(self, run):
        """FindFirstFileExW's result and last error as the probe printed them."""
        out, err = run.communicate(timeout=120)
        self.outputs += [out, err]
        words = out.split()
        return (int(words[1]), int(words[3])) if len(words) == 4 else (None, out + err)

    def last_error(self, folder, environment, hide_library=False):
        return self.finish_probe(self.start_probe(folder, environment, hide_library))


def make_share(server, local, folder):
    """The share's content, made through smbclient as a Windows client makes it."""
    with open(os.path.join(local, "five.txt"), "w") as f:
        f.write("hello")
    with open(os.path.join(local, "big.bin"), "wb") as f:
        f.write(os.urandom(1024) * 5 * 1024 + b"end")
    server.client("mkdir sub", 'mkdir "sub/Caf\u00e9 & 100% #1"', "mkdir Hidden",
                  'put five.txt "sub/a long file name.txt"', "put five.txt sub/SHORT.TXT",
                  'put five.txt "sub/Caf\u00e9 & 100% #1/\u4e2d.txt"', "put big.bin big.bin",
                  "put five.txt ABC.TXT", "put five.txt plain.txt",
                  "setmode ABC.TXT +hrs", "setmode plain.txt -a", "setmode Hidden +h",
                  'utimes ABC.TXT "2001:01:14-10:20:30" -1 -1 -1',
                  'utimes "sub/a long file name.txt" "2001:01:14-10:20:30" -1 -1 -1',
                  cwd=local)
    # Where a guest may not look, and a folder of many entries: made locally, faster.
    os.mkdir(os.path.join(folder, "private"), 0o700)
    many = os.path.join(folder, "many")
    os.mkdir(many)
    for i in range(5000):
        open(os.path.join(many, "entry number %05d.txt" % i), "w").close()
    return many


class Share:
    """The server with its two shares made, the tool, and the environments it runs in."""

    def __init__(self, samba, work, tool_built, probe):
        local, folder = os.path.join(work, "local"), os.path.join(work, "share")
        os.mkdir(local)
        os.mkdir(folder, 0o755)
        self.local = local
        # A share that is a DFS root, beside: its link is the one kind of entry Samba
        # reports as a reparse point, the one whose block shows the tag (dwReserved0).
        dfs_root = os.path.join(work, "dfs")
        os.mkdir(dfs_root, 0o755)
        os.symlink("msdfs:127.0.0.1\\t", os.path.join(dfs_root, "link"))
        self.tool = Tool(tool_built, probe, work)
        self.server = samba({"t": folder, "d": dfs_root}, guest=True, share_options={"mangled names": "yes"},
                            own_options={"d": {"msdfs root": "yes"}})
        self.many = make_share(self.server, local, folder)
        self.user = dict(os.environ, **self.server.credentials())
        self.guest = {k: v for k, v in os.environ.items() if k not in ("USER", "PASSWD")}
        self._allinfo = {}

    def allinfo_all(self, paths):
        """What the server tells of each of `paths`, asked once for the file's tests:
        nothing they do changes what allinfo reports."""
        key = tuple(paths)
        if key not in self._allinfo:
            self._allinfo[key] = self.serving().allinfo_all(paths)
        return self._allinfo[key]

    def serving(self):
        """The server, started again where a test before stopped or killed it."""
        if not self.server.running():
            self.server.start()
        return self.server


def header_only(log, folder):
    return log == dumped(folder) + END


def assert_fails(share, path, environment, error):
    """Status 1, the header alone, the error Windows gives; refused or not, the
    listing's own environment keeps no password after it."""
    # One after the other: run at once, a guest's two connections to the refused folder
    # have had the server drop one of them (the probe told ERROR_NETNAME_DELETED, 3
    # times in some 70 runs on a loaded machine). Each of these answers comes at once.
    status, printed, log = share.tool.finish(share.tool.start(path, environment))
    assert status == 1 and printed == b"" and header_only(log, path), "status %d, printed %r, log %r" % (
        status, printed, log[:200])
    # A helper module: pytest shows no values of a bare comparison here.
    answer = share.tool.finish_probe(share.tool.start_probe(path, environment))
    assert answer == (0, error), "the probe: %r, expected (0, %d)" % (answer, error)
    if environment is not share.guest:
        assert b"a password is still in the environment" not in share.tool.outputs[-1]


def wrong_password(share):
    return dict(share.user, PASSWD="not-" + share.server.password)


def wrong_password_in_user(share):
    environment = {k: v for k, v in share.user.items() if k != "PASSWD"}
    environment["USER"] = "%s%%not-%s" % (share.server.user, share.server.password)
    return environment


def assert_no_credential_anywhere(share):
    """Not printed by any run, not logged, not in the tool's folder."""
    secret = share.server.password.encode()
    assert [output for output in share.tool.outputs if secret in output] == []
    for name in os.listdir(share.tool.dir):
        with open(os.path.join(share.tool.dir, name), "rb") as f:
            assert secret not in f.read(), "the password is in %s" % name
