"""Folders on an SMB share, dumped by the tool from the test's own Samba server
(tests/smb_server.py): each record is what the server tells a Windows client
(smbclient's allinfo: attribute word, short name, size, creation time), for every
form of a share's path, and a DFS link, the reparse point Samba reports, with its
tag 0; and every failure (a wrong password, a missing share or folder, a server
stopped, paused or killed mid-listing) ends with status 1, the header alone and the
error Windows gives, with no credential in any output or file;
without libsmbclient a share fails the same way while a local folder is listed, and
a local listing never loads the library. tests/share_probe prints the listing's
last error. Skipped where the server cannot run: not root, no network namespace."""
import ctypes
import ctypes.util
import glob
import os
import shutil
import subprocess
import time

import pytest

import log_reader
import machine
import smb_server
from log_reader import END, narrow

ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED = 3, 5, 50
ERROR_BAD_NETPATH, ERROR_NETNAME_DELETED, ERROR_BAD_NET_NAME = 53, 64, 67
ERROR_INVALID_NAME, ERROR_DIRECTORY, ERROR_LOGON_FAILURE = 123, 267, 1326
# A Windows client's view of a time set with utimes: 2001-01-14 10:20:30 UTC.
SET_TIME = (979467630 + smb_server.EPOCH_DIFFERENCE) * 10**7
# The wait for a server's answer that the test sets (seconds), far below the tool's
# own 20 s, which a unit test holds; only tests set the variable.
TIMEOUT_VARIABLE, ANSWER_TIMEOUT = "TOLVANE_TEST_SMB_TIMEOUT_S", 2
DEFAULT_ANSWER_TIMEOUT = 20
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

    def start_probe(self, folder, environment):
        return subprocess.Popen([self.probe, folder], stdout=subprocess.PIPE, env=environment)

    def last_error(self, folder, environment, hide_library=False):
        run = subprocess.run([self.probe, folder], capture_output=True, env=environment, timeout=120,
                             preexec_fn=without_libsmbclient if hide_library else None)
        self.outputs += [run.stdout, run.stderr]
        words = run.stdout.split()
        return (int(words[1]), int(words[3])) if len(words) == 4 else (None, run.stdout + run.stderr)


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

    def serving(self):
        """The server, started again where a test before stopped or killed it."""
        if not self.server.running():
            self.server.start()
        return self.server


@pytest.fixture(scope="module")
def share(samba, module_work, tool_built, share_probe):
    return Share(samba, module_work, tool_built, share_probe)


def header_only(log, folder):
    return log == dumped(folder) + END


def mismatched_records(server, log, share_path, names):
    """Every entry's block against what allinfo tells of it: what differs."""
    by_name = log_reader.read(log).by_name()
    if sorted(by_name) != sorted([".", ".."] + [narrow(n) for n in names]):
        return ["the dump lists %r" % sorted(by_name)]
    problems = ["%r is no folder" % dot for dot in (".", "..") if not by_name[dot].attributes & 0x10]
    infos = server.allinfo_all([share_path + n for n in names])
    for name, info in zip(names, infos):
        record = by_name[narrow(name)]
        # allinfo prints the nearest whole second.
        got = (record.attributes, record.short, record.size, (record.creation + 5 * 10**6) // 10**7)
        expected = (info["attributes"], info["short_name"], info["size"], info["create_time"] // 10**7)
        if got != expected:
            problems.append("%s: the dump gives %r, allinfo %r" % (name, got, expected))
        if record.reserved0 is not None:
            problems.append("%s: dwReserved0 shown" % name)
    return problems


ROOT_NAMES = ["sub", "Hidden", "big.bin", "ABC.TXT", "plain.txt", "private", "many"]
SUB_NAMES = ["Caf\u00e9 & 100% #1", "a long file name.txt", "SHORT.TXT"]
# A share's path in each form: (the path, the folder in the share, its entries, who lists it)
FORMS = [
    ("\\\\127.0.0.1\\t\\", "", ROOT_NAMES, "user"),
    ("\\\\127.0.0.1\\t", "", ROOT_NAMES, "user"),
    ("//127.0.0.1/t/sub", "sub/", SUB_NAMES, "user"),
    ("\\\\?\\UNC\\127.0.0.1\\t\\sub", "sub/", SUB_NAMES, "user"),
    ("\\\\127.0.0.1/t\\Hidden\\..\\.\\sub\\\\", "sub/", SUB_NAMES, "user"),
    ("//127.0.0.1/t/../sub", "sub/", SUB_NAMES, "user"),
    ("\\\\127.0.0.1\\t\\sub\\Caf\u00e9 & 100% #1", "sub/Caf\u00e9 & 100% #1/", ["\u4e2d.txt"], "user"),
    ("//127.0.0.1/t/sub", "sub/", SUB_NAMES, "guest"),
]
# Facts the share was made with, spelled out once: (attributes, short name or None
# where it is mangled, size, creation time or None where it is the server's own).
MADE = {
    "ABC.TXT": (0x27, "", 5, SET_TIME), "plain.txt": (0x80, "", 5, None),
    "big.bin": (0x20, "", 5 * 1024 * 1024 + 3, None),
    "a long file name.txt": (0x20, None, 5, SET_TIME), "SHORT.TXT": (0x20, "", 5, None),
    "Hidden": (0x12, "", 0, None)}


@pytest.mark.parametrize("path, share_path, names, who", FORMS, ids=["%s (%s)" % (f[0], f[3]) for f in FORMS])
def test_every_form_of_a_shares_path_lists_the_records_the_server_tells(share, path, share_path, names, who):
    share.serving()
    status, printed, log = share.tool.dump(path, getattr(share, who))
    assert (status, printed) == (0, b"")
    assert log.startswith(dumped(path) + END), "the header is not the folder as typed: %r" % log[:80]
    assert mismatched_records(share.server, log, share_path, names) == []
    records = log_reader.read(log).by_name()
    for name in set(MADE) & set(records):
        attributes, short, size, creation = MADE[name]
        r = records[name]
        assert (r.attributes, r.size) == (attributes, size), name
        if short is not None:
            assert r.short == short, name
        if creation is not None:
            assert r.creation == creation, name
    if "a long file name.txt" in records:
        short = records["a long file name.txt"].short
        assert short.startswith("A") and "~" in short, "the long name has no mangled short name: %r" % short


def test_a_dfs_link_is_a_reparse_point_with_the_tag_0(share):
    """The library does not pass the link's tag on: 0."""
    share.serving()
    status, printed, log = share.tool.dump("\\\\127.0.0.1\\d", share.user)
    assert (status, printed) == (0, b"")
    link = log_reader.read(log).by_name().get("link")
    assert link is not None and link.attributes & FILE_ATTRIBUTE_REPARSE_POINT and link.reserved0 == 0, link


def assert_fails(share, path, environment, error):
    """Status 1, the header alone, the error Windows gives; refused or not, the
    listing's own environment keeps no password after it."""
    status, printed, log = share.tool.dump(path, environment)
    assert status == 1 and printed == b"" and header_only(log, path), "status %d, printed %r, log %r" % (
        status, printed, log[:200])
    assert share.tool.last_error(path, environment) == (0, error)
    if environment is not share.guest:
        assert b"a password is still in the environment" not in share.tool.outputs[-1]


def wrong_password(share):
    return dict(share.user, PASSWD="not-" + share.server.password)


def wrong_password_in_user(share):
    environment = {k: v for k, v in share.user.items() if k != "PASSWD"}
    environment["USER"] = "%s%%not-%s" % (share.server.user, share.server.password)
    return environment


FAILURES = {
    "wrong password": ("\\\\127.0.0.1\\t\\sub", wrong_password, ERROR_LOGON_FAILURE),
    "wrong password in USER": ("//127.0.0.1/t", wrong_password_in_user, ERROR_LOGON_FAILURE),
    "missing share": ("\\\\127.0.0.1\\nosuch", lambda s: s.user, ERROR_BAD_NET_NAME),
    "missing share, folder": ("\\\\127.0.0.1\\nosuch\\sub", lambda s: s.user, ERROR_BAD_NET_NAME),
    "missing folder": ("\\\\127.0.0.1\\t\\nosuch", lambda s: s.user, ERROR_PATH_NOT_FOUND),
    "a file": ("\\\\127.0.0.1\\t\\ABC.TXT", lambda s: s.user, ERROR_DIRECTORY),
    "no access for the guest": ("\\\\127.0.0.1\\t\\private", lambda s: s.guest, ERROR_ACCESS_DENIED),
    "no share named": ("\\\\127.0.0.1", lambda s: s.user, ERROR_INVALID_NAME),
    "no server listening": ("\\\\127.0.0.2\\t", lambda s: s.user, ERROR_BAD_NETPATH),
}


@pytest.mark.parametrize("path, environment, error", FAILURES.values(), ids=FAILURES.keys())
def test_a_failure_ends_with_1_the_header_alone_and_the_error_windows_gives(share, path, environment, error):
    share.serving()
    assert_fails(share, path, environment(share), error)


def test_a_server_that_stops_answering_ends_the_run_after_the_timeout_the_test_sets(share):
    # Until the tool reads the variable, its own timeout is waited out.
    honoured = TIMEOUT_VARIABLE.encode() in open(share.tool.path, "rb").read()
    timeout = ANSWER_TIMEOUT if honoured else DEFAULT_ANSWER_TIMEOUT
    environment = dict(share.user, **{TIMEOUT_VARIABLE: str(ANSWER_TIMEOUT)})
    path = "\\\\127.0.0.1\\t\\sub"
    share.serving().pause()
    try:
        started = time.monotonic()
        runs = [share.tool.start(path, environment), share.tool.start_probe(path, environment)]
        status, printed, log = share.tool.finish(runs[0])
        probe_out = runs[1].communicate(timeout=120)[0]
        took = time.monotonic() - started
    finally:
        share.server.resume()
    assert status == 1 and printed == b"" and header_only(log, path), "status %d, printed %r, log %r" % (
        status, printed, log[:200])
    assert probe_out.split()[3:] == [b"%d" % ERROR_BAD_NETPATH], probe_out
    # A margin for starting both on a loaded machine, far below the default's 20 s.
    assert timeout - 0.5 < took < timeout + 8, "the run ended after %.1f s, not the timeout of %d s" % (took, timeout)


def test_a_server_stopped_before_the_run(share):
    """Nothing listens."""
    share.serving().stop()
    assert_fails(share, "\\\\127.0.0.1\\t\\sub", share.user, ERROR_BAD_NETPATH)


def test_a_server_killed_mid_listing(share):
    """Killed once the server holds the folder open for both clients, the tool and the
    probe. A listing that ends before the poll sees it under way is a miss of the
    test's timing, not a result: tried again, a few times."""
    path = "\\\\127.0.0.1\\t\\many"
    # libsmbclient's opendir, failing once most of the folder has come, does not
    # free the entries it has read, and hands back nothing to free them with: a
    # sanitized build's leak check is off for this case alone.
    killed_env = dict(share.user, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    server = share.serving()
    for attempt in range(5):
        run = share.tool.start(path, killed_env)
        probe_run = share.tool.start_probe(path, killed_env)
        deadline = time.monotonic() + 30
        while (server.holders(share.many) < 2 and time.monotonic() < deadline and run.poll() is None
               and probe_run.poll() is None):
            time.sleep(0.001)
        caught = server.holders(share.many) == 2
        if caught:
            server.kill()
        status, printed, log = share.tool.finish(run)
        probe_out = probe_run.communicate(timeout=120)[0]
        if caught:
            break
    print("killed mid-listing (attempt %d): FindFirstFileExW gave %s" % (attempt + 1, probe_out.decode().strip()))
    assert caught, "the server never held the folder open for both clients"
    assert status == 1 and printed == b"" and header_only(log, path), "status %d, printed %r, log %r" % (
        status, printed, log[:200])
    assert probe_out.split() == [b"entries", b"0", b"error", b"%d" % ERROR_NETNAME_DELETED], probe_out


def test_without_libsmbclient_a_share_fails(share, private_mounts):
    path = "\\\\127.0.0.1\\t"
    status, printed, log = share.tool.dump(path, share.user, hide_library=True)
    assert status == 1 and printed == b"" and header_only(log, path), "status %d, printed %r, log %r" % (
        status, printed, log[:200])
    assert share.tool.last_error(path, share.user, hide_library=True) == (0, ERROR_NOT_SUPPORTED)
    assert b"a password is still in the environment" not in share.tool.outputs[-1]


def test_without_libsmbclient_a_local_folder_is_listed(share, private_mounts):
    status, _, log = share.tool.dump(share.local, share.user, hide_library=True)
    assert status == 0 and b"five.txt" in log, "status %d, log %r" % (status, log[:200])


def test_a_local_listing_never_loads_the_library(share, module_work):
    trace = os.path.join(module_work, "trace")
    traced = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace, share.tool.path,
                             share.local], capture_output=True, timeout=120, env=dict(
                                 share.user, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
    assert traced.returncode == 0
    assert "libsmbclient" not in open(trace).read()


def test_no_credential_is_printed_logged_or_left_in_the_tools_folder(share):
    """Last: what every run above printed and wrote."""
    share.tool.dump("\\\\127.0.0.1\\t\\sub", wrong_password(share))
    secret = share.server.password.encode()
    assert [output for output in share.tool.outputs if secret in output] == []
    for name in os.listdir(share.tool.dir):
        with open(os.path.join(share.tool.dir, name), "rb") as f:
            assert secret not in f.read(), "the password is in %s" % name
