#!/usr/bin/env python3
"""Folders on an SMB share, dumped by the tool from the test's own Samba server
(tests/smb_server.py): each record is what the server tells a Windows client
(smbclient's allinfo: attribute word, short name, size, creation time), for every
form of a share's path, and a DFS link, the reparse point Samba reports, with its
tag 0; and every failure (a wrong password, a missing share or folder, a server
stopped, paused or killed mid-listing) ends with status 1, the header alone and the
error Windows gives, with no credential in any output or file;
without libsmbclient a share fails the same way while a local folder is listed, and
a local listing never loads the library.
Arguments: the tool, and tests/share_probe (which prints the listing's last error).
Exits 77 (skipped) where the server cannot run: not root, no network namespace."""
import ctypes
import ctypes.util
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smb_server  # noqa: E402

ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED = 3, 5, 50
ERROR_BAD_NETPATH, ERROR_NETNAME_DELETED, ERROR_BAD_NET_NAME = 53, 64, 67
ERROR_INVALID_NAME, ERROR_DIRECTORY, ERROR_LOGON_FAILURE = 123, 267, 1326
# A Windows client's view of a time set with utimes: 2001-01-14 10:20:30 UTC.
SET_TIME = (979467630 + smb_server.EPOCH_DIFFERENCE) * 10**7
ANSWER_TIMEOUT = 20  # seconds: the tool's wait for a server's answer
END = b"\r\n\r\n"
FILE_ATTRIBUTE_REPARSE_POINT = 0x400
CLONE_NEWNS, MS_BIND, MS_REC, MS_PRIVATE = 0x00020000, 4096, 16384, 1 << 18


def narrow(name):
    """The name as the dump writes it: one byte per UTF-16 code unit, "?" above 0xFF."""
    data = name.encode("utf-16-le")
    units = struct.unpack("<%dH" % (len(data) // 2), data)
    return "".join(chr(u) if u <= 0xFF else "?" for u in units).encode("latin-1")


def parse_dump(log):
    """The header and each block as {name, short, attributes, size, creation, ...}."""
    header, _, rest = log.partition(END)
    blocks = []
    while rest:
        text, _, rest = rest.partition(END)
        lines = text.split(b"\r\n")
        title, short = lines[0], b""
        if title.endswith(b")") and b" (" in title:
            title, short = title[:-1].rsplit(b" (", 1)
        if len(lines) < 7:
            raise ValueError("not a block: %r" % text)
        fields = {}
        for line in lines[1:]:
            key, _, value = line.strip().partition(b" = ")
            fields[key.strip().decode()] = value.split()[0]
        blocks.append({"name": title, "short": short, "attributes": int(fields["dwFileAttributes"], 16),
                       "size": (int(fields["nFileSizeHigh"]) << 32) | (int(fields["nFileSizeLow"]) & 0xFFFFFFFF),
                       "creation": int(fields["ftCreationTime"]), "write": int(fields["ftLastWriteTime"]),
                       "reserved0": int(fields["dwReserved0"]) if "dwReserved0" in fields else None})
    return header, blocks


def without_libsmbclient():
    """In the child, before it runs: a mount namespace of its own where the library
    is an empty file, as on a machine without the package."""
    libc = ctypes.CDLL(None, use_errno=True)
    library = ctypes.util.find_library("smbclient") or "libsmbclient.so.0"
    path = next(p for p in glob.glob("/usr/lib/*/" + library) + glob.glob("/usr/lib/" + library))
    if libc.unshare(CLONE_NEWNS) != 0 or libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0 or \
            libc.mount(b"/dev/null", path.encode(), None, MS_BIND, None) != 0:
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


def check_records(server, log, share_path, names, failures, where):
    """Every entry's block against what allinfo tells of it."""
    header, blocks = parse_dump(log)
    by_name = {b["name"]: b for b in blocks}
    if sorted(by_name) != sorted([b".", b".."] + [narrow(n) for n in names]):
        failures.append("%s: the dump lists %r" % (where, sorted(by_name)))
        return by_name
    for dot in (b".", b".."):
        if not by_name[dot]["attributes"] & 0x10:
            failures.append("%s: %r is no folder" % (where, dot))
    infos = server.allinfo_all([share_path + n for n in names])
    for name, info in zip(names, infos):
        block = by_name[narrow(name)]
        # allinfo prints the nearest whole second.
        got = (block["attributes"], block["short"].decode("latin-1"), block["size"],
               (block["creation"] + 5 * 10**6) // 10**7)
        expected = (info["attributes"], info["short_name"], info["size"], info["create_time"] // 10**7)
        if got != expected:
            failures.append("%s %s: the dump gives %r, allinfo %r" % (where, name, got, expected))
        if block["reserved0"] is not None:
            failures.append("%s %s: dwReserved0 shown" % (where, name))
    return by_name


def header_only(log, folder):
    return log == narrow(folder) + END


def main():
    tool_built, probe = sys.argv[1], sys.argv[2]
    smb_server.enter_private_network()
    work = tempfile.mkdtemp(prefix="tolvane-share-")
    os.chmod(work, 0o755)
    failures = []
    try:
        local, folder = os.path.join(work, "local"), os.path.join(work, "share")
        os.mkdir(local)
        os.mkdir(folder, 0o755)
        # A share that is a DFS root, beside: its link is the one kind of entry Samba
        # reports as a reparse point, the one whose block shows the tag (dwReserved0).
        dfs_root = os.path.join(work, "dfs")
        os.mkdir(dfs_root, 0o755)
        os.symlink("msdfs:127.0.0.1\\t", os.path.join(dfs_root, "link"))
        tool = Tool(tool_built, probe, work)
        with smb_server.SambaServer({"t": folder, "d": dfs_root}, guest=True, share_options={"mangled names": "yes"},
                                    own_options={"d": {"msdfs root": "yes"}}) as server:
            many = make_share(server, local, folder)
            user = dict(os.environ, **server.credentials())
            guest = {k: v for k, v in os.environ.items() if k not in ("USER", "PASSWD")}

            # Every form of a share's path, each record as the server tells it.
            root_names = ["sub", "Hidden", "big.bin", "ABC.TXT", "plain.txt", "private", "many"]
            sub_names = ["Caf\u00e9 & 100% #1", "a long file name.txt", "SHORT.TXT"]
            for path, share_path, names, environment in (
                    ("\\\\127.0.0.1\\t\\", "", root_names, user),
                    ("\\\\127.0.0.1\\t", "", root_names, user),
                    ("//127.0.0.1/t/sub", "sub/", sub_names, user),
                    ("\\\\?\\UNC\\127.0.0.1\\t\\sub", "sub/", sub_names, user),
                    ("\\\\127.0.0.1/t\\Hidden\\..\\.\\sub\\\\", "sub/", sub_names, user),
                    ("//127.0.0.1/t/../sub", "sub/", sub_names, user),
                    ("\\\\127.0.0.1\\t\\sub\\Caf\u00e9 & 100% #1", "sub/Caf\u00e9 & 100% #1/", ["\u4e2d.txt"], user),
                    ("//127.0.0.1/t/sub", "sub/", sub_names, guest)):
                status, printed, log = tool.dump(path, environment)
                where = "%s (%s)" % (path, "guest" if environment is guest else "user")
                if status != 0 or printed:
                    failures.append("%s: status %d, printed %r" % (where, status, printed))
                if not log.startswith(narrow(path) + END):
                    failures.append("%s: the header is not the folder as typed: %r" % (where, log[:80]))
                blocks = check_records(server, log, share_path, names, failures, where)
                # Facts the share was made with, spelled out once.
                expected = {
                    b"ABC.TXT": (0x27, b"", 5, SET_TIME), b"plain.txt": (0x80, b"", 5, None),
                    b"big.bin": (0x20, b"", 5 * 1024 * 1024 + 3, None),
                    b"a long file name.txt": (0x20, None, 5, SET_TIME), b"SHORT.TXT": (0x20, b"", 5, None),
                    b"Hidden": (0x12, b"", 0, None)}
                for name, (attributes, short, size, creation) in expected.items():
                    b = blocks.get(name)
                    if b is None:
                        continue
                    if (b["attributes"], b["size"]) != (attributes, size) or (short is not None and b["short"] != short) \
                            or (creation is not None and b["creation"] != creation):
                        failures.append("%s %s: %r" % (where, name, b))
                long_name = blocks.get(b"a long file name.txt")
                if long_name is not None and not (long_name["short"].startswith(b"A") and b"~" in long_name["short"]):
                    failures.append("%s: the long name has no mangled short name: %r" % (where, long_name))

            # A DFS link: a reparse point, whose tag the library does not pass on: 0.
            status, printed, log = tool.dump("\\\\127.0.0.1\\d", user)
            link = {b["name"]: b for b in parse_dump(log)[1]}.get(b"link")
            if status != 0 or printed or link is None or not link["attributes"] & FILE_ATTRIBUTE_REPARSE_POINT \
                    or link["reserved0"] != 0:
                failures.append("a DFS link: status %d, printed %r, the link's block %r" % (status, printed, link))

            # Failures: status 1, the header alone, the error Windows gives.
            wrong = dict(user, PASSWD="not-" + server.password)
            wrong_in_user = {k: v for k, v in user.items() if k != "PASSWD"}
            wrong_in_user["USER"] = "%s%%not-%s" % (server.user, server.password)
            cases = [
                ("wrong password", "\\\\127.0.0.1\\t\\sub", wrong, ERROR_LOGON_FAILURE),
                ("wrong password in USER", "//127.0.0.1/t", wrong_in_user, ERROR_LOGON_FAILURE),
                ("missing share", "\\\\127.0.0.1\\nosuch", user, ERROR_BAD_NET_NAME),
                ("missing share, folder", "\\\\127.0.0.1\\nosuch\\sub", user, ERROR_BAD_NET_NAME),
                ("missing folder", "\\\\127.0.0.1\\t\\nosuch", user, ERROR_PATH_NOT_FOUND),
                ("a file", "\\\\127.0.0.1\\t\\ABC.TXT", user, ERROR_DIRECTORY),
                ("no access for the guest", "\\\\127.0.0.1\\t\\private", guest, ERROR_ACCESS_DENIED),
                ("no share named", "\\\\127.0.0.1", user, ERROR_INVALID_NAME),
                ("no server listening", "\\\\127.0.0.2\\t", user, ERROR_BAD_NETPATH),
            ]

            def failed(what, path, environment, error):
                status, printed, log = tool.dump(path, environment)
                if status != 1 or printed or not header_only(log, path):
                    failures.append("%s: status %d, printed %r, log %r" % (what, status, printed, log[:200]))
                got = tool.last_error(path, environment)
                if got != (0, error):
                    failures.append("%s: FindFirstFileExW gave %r, not error %d" % (what, got, error))
                # Refused or not, the listing's own environment keeps no password after it.
                if environment is not guest and b"a password is still in the environment" in tool.outputs[-1]:
                    failures.append("%s: the password stayed in the process's environment" % what)

            for what, path, environment, error in cases:
                failed(what, path, environment, error)

            # A server that stops answering: the run ends after the library's timeout.
            server.pause()
            started = time.monotonic()
            runs = [tool.start("\\\\127.0.0.1\\t\\sub", user),
                    subprocess.Popen([probe, "\\\\127.0.0.1\\t\\sub"], stdout=subprocess.PIPE, env=user)]
            status, printed, log = tool.finish(runs[0])
            probe_out = runs[1].communicate(timeout=120)[0]
            took = time.monotonic() - started
            server.resume()
            if status != 1 or printed or not header_only(log, "\\\\127.0.0.1\\t\\sub"):
                failures.append("paused server: status %d, printed %r, log %r" % (status, printed, log[:200]))
            if probe_out.split()[3:] != [b"%d" % ERROR_BAD_NETPATH]:
                failures.append("paused server: FindFirstFileExW gave %r" % probe_out)
            if not ANSWER_TIMEOUT - 1 < took < 30:
                failures.append("paused server: the run ended after %.1f s, not the timeout of %d s"
                                % (took, ANSWER_TIMEOUT))

            # A server stopped before the run: nothing listens.
            server.stop()
            failed("server stopped", "\\\\127.0.0.1\\t\\sub", user, ERROR_BAD_NETPATH)
            server.start()

            # Killed mid-listing of 5000 entries: once the server holds the folder open
            # for both clients, the tool and the probe. A listing that ends before the
            # poll sees it under way is a miss of the test's timing, not a result: tried
            # again, a few times.
            path = "\\\\127.0.0.1\\t\\many"
            # libsmbclient's opendir, failing once most of the folder has come, does not
            # free the entries it has read, and hands back nothing to free them with: a
            # sanitized build's leak check is off for this case alone.
            killed_env = dict(user, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
            for attempt in range(5):
                run = tool.start(path, killed_env)
                probe_run = subprocess.Popen([probe, path], stdout=subprocess.PIPE, env=killed_env)
                deadline = time.monotonic() + 30
                while (server.holders(many) < 2 and time.monotonic() < deadline and run.poll() is None
                       and probe_run.poll() is None):
                    time.sleep(0.001)
                caught = server.holders(many) == 2
                if caught:
                    server.kill()
                status, printed, log = tool.finish(run)
                probe_out = probe_run.communicate(timeout=120)[0]
                if caught:
                    break
            else:
                failures.append("killed mid-listing: the server never held the folder open for both clients")
            if status != 1 or printed or not header_only(log, path):
                failures.append("killed mid-listing: status %d, printed %r, log %r" % (status, printed, log[:200]))
            if probe_out.split() != [b"entries", b"0", b"error", b"%d" % ERROR_NETNAME_DELETED]:
                failures.append("killed mid-listing: FindFirstFileExW gave %r" % probe_out)
            print("killed mid-listing (attempt %d): FindFirstFileExW gave %s" % (attempt + 1, probe_out.decode().strip()))

            # Without the library: a share's path fails, a local folder is listed as
            # before; a local listing never loads it.
            status, printed, log = tool.dump("\\\\127.0.0.1\\t", user, hide_library=True)
            if status != 1 or printed or not header_only(log, "\\\\127.0.0.1\\t"):
                failures.append("without libsmbclient: status %d, printed %r, log %r" % (status, printed, log[:200]))
            got = tool.last_error("\\\\127.0.0.1\\t", user, hide_library=True)
            if got != (0, ERROR_NOT_SUPPORTED):
                failures.append("without libsmbclient: FindFirstFileExW gave %r" % (got,))
            if b"a password is still in the environment" in tool.outputs[-1]:
                failures.append("without libsmbclient: the password stayed in the process's environment")
            status, printed, log = tool.dump(local, user, hide_library=True)
            if status != 0 or b"five.txt" not in log:
                failures.append("a local folder without libsmbclient: status %d, log %r" % (status, log[:200]))
            trace = os.path.join(work, "trace")
            traced = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace, tool.path, local],
                                    capture_output=True, env=dict(user, ASAN_OPTIONS=os.environ.get(
                                        "ASAN_OPTIONS", "") + ":detect_leaks=0"))
            if traced.returncode != 0 or "libsmbclient" in open(trace).read():
                failures.append("a local listing: status %d, libsmbclient opened: %s" % (
                    traced.returncode, "libsmbclient" in open(trace).read()))

            # No credential anywhere: not printed, not logged, not in the tool's folder.
            leaked = [server.password.encode()]
            for output in tool.outputs:
                if any(secret in output for secret in leaked):
                    failures.append("a run printed the password: %r" % output)
            for name in os.listdir(tool.dir):
                with open(os.path.join(tool.dir, name), "rb") as f:
                    if any(secret in f.read() for secret in leaked):
                        failures.append("the password is in %s" % name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAILED:\n" + "\n".join(failures))
        return 1
    print("passed: folders on a share dumped as the server tells them; every failure ends with 1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
