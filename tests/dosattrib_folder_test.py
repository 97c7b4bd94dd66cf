#!/usr/bin/env python3
"""user.DOSATTRIB on a local folder, end to end: Samba's body and Wine's text change
the record as each writer's clients are told; a malformed value (of each kind, and
one larger than the 256 bytes read) leaves the plain record and the status 0; a read
that fails (an I/O error, a value kept from the reader) ends the run with 1, the
entry's record plain, while a file the reader may not read that has no value is
listed plainly with status 0;
a volume that keeps no user attributes is asked once, not per entry; a kernel
without getxattrat, or a filter that refuses it, reads by path, to the same log; one CPU or several, the same log.
Reads are failed by the preloaded shim (tests/fault_shim.cpp).
Arguments: the Linux tolvane, the fault shim."""
import errno
import glob
import os
import shutil
import subprocess
import sys
import tempfile

TOOL_BUILT, SHIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
END = b"\r\n\r\n"
CREATED_2001 = 126227808000000000
# Enough entries for the listing's workers to start where there are two CPUs.
PLAIN_FILES = 40

VALUES = {
    # name: (value, attribute word, creation time or None for the birth time)
    "samba.txt": (bytes.fromhex("00000500050000001100000022000000" "00c09dc88573c001"), 0x22, CREATED_2001),
    "samba no archive.txt": (bytes.fromhex("00000500050000001100000000000000" "00c09dc88573c001"), 0x80,
                             CREATED_2001),
    "wine.txt": (b"0x6", 0x26, None),
    "samba folder": (bytes.fromhex("00000500050000001100000016000000" "00c09dc88573c001"), 0x16, CREATED_2001),
}
MALFORMED = {
    "copy differs.txt": bytes.fromhex("00000500040000001100000022000000" "00c09dc88573c001"),
    "version 6.txt": bytes.fromhex("00000600060000001100000022000000" "00c09dc88573c001"),
    "cut short.txt": bytes.fromhex("00000500050000001100000022000000" "00c09dc88573c0"),
    "not hex.txt": b"0x2zz",
    "empty.txt": b"",
    "300 bytes.txt": bytes.fromhex("00000500050000001100000022000000" "00c09dc88573c001") + b"z" * 276,
}


def blocks_of(log):
    """{name: block} of a log's whole blocks, and the header."""
    cut = log.find(END)
    header, rest = log[:cut + len(END)], log[cut + len(END):]
    blocks = {}
    for block in rest.split(END):
        if block:
            blocks[block.split(b"\r\n", 1)[0].decode("latin-1")] = block + END
    return header, blocks


def field(block, name):
    for line in block.decode("latin-1").split("\r\n"):
        key, _, value = line.partition("=")
        if key.strip() == name:
            return int(value.split()[0], 16) if name == "dwFileAttributes" else int(value)
    return None


class runner:
    def __init__(self, work):
        self.work = work
        self.runs = 0

    def run(self, folder, faults=(), one_cpu=False, user=None):
        """Status, {name: block} and the calls the shim failed, of a fresh copy's run,
        as `user` (a uid, its group the same) where one is given."""
        self.runs += 1
        home = os.path.join(self.work, "run-%d" % self.runs)
        os.mkdir(home)
        os.chmod(home, 0o777)
        tool = os.path.join(home, "tolvane")
        shutil.copy(TOOL_BUILT, tool)
        env = dict(os.environ)
        seen = os.path.join(home, "seen")
        if faults:
            env.update(LD_PRELOAD=SHIM, TOLVANE_FAULTS="\n".join(faults), TOLVANE_FAULTS_SEEN=seen,
                       ASAN_OPTIONS=env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        def prepare():
            if one_cpu:
                os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
            if user is not None:
                os.setgroups([])
                os.setgid(user)
                os.setuid(user)

        pin = prepare if one_cpu or user is not None else None
        done = subprocess.run([tool, folder], env=env, capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=60, preexec_fn=pin)
        logs = glob.glob(os.path.join(home, "Tolvane-*.log"))
        log = open(logs[0], "rb").read() if len(logs) == 1 else b""
        calls = [line.split(" ", 1)[0] for line in open(seen)] if os.path.exists(seen) else []
        return done.returncode, blocks_of(log)[1] if log else {}, calls


def unreadable_files(fix, work):
    """Listed by a user who may not read the files (mode 000, another owner): the
    kernel keeps their values from them but not the names of their attributes. A file
    with no value is listed plainly (status 0); one whose value is kept from the reader
    ends the run with 1."""
    if os.geteuid() != 0:
        print("unreadable files: skipped, the test needs root to list as another user")
        return []
    nobody = 65534
    os.chmod(work, 0o755)
    failures = []
    cases = (("no value", b"", 0), ("a value kept from the reader", b"0x2", 1))
    for what, value, want_status in cases:
        folder = os.path.join(work, "unreadable", what)
        os.makedirs(folder)
        os.chmod(os.path.dirname(folder), 0o755)
        path = os.path.join(folder, "private.txt")
        with open(path, "w") as f:
            f.write("x")
        # Another attribute, so that the kernel answers by permission, not by having none.
        os.setxattr(path, "user.other", b"1")
        if value:
            os.setxattr(path, "user.DOSATTRIB", value)
        os.chmod(path, 0)
        status, blocks, _ = fix.run(folder, user=nobody)
        attributes = field(blocks.get("private.txt", b""), "dwFileAttributes")
        problem = ""
        if status != want_status or attributes != 0x21:
            problem = "status %d (not %d), attributes %r (not the plain 0x21: no write bit)" % (
                status, want_status, attributes)
            failures.append("unreadable files, %s: %s" % (what, problem))
        print("%-60s %s" % ("unreadable files, " + what, problem or "as expected"))
    return failures


def main():
    work = tempfile.mkdtemp(prefix="tolvane-dosattrib-")
    failures = []
    try:
        # Its parent is changed by nothing the runs do: ".." stays the same.
        folder = os.path.join(work, "parent", "data")
        os.makedirs(folder)
        for i in range(PLAIN_FILES):
            with open(os.path.join(folder, "plain-%02d" % i), "w") as f:
                f.write("x" * i)
        for name in list(VALUES) + list(MALFORMED):
            if name.endswith("folder"):
                os.mkdir(os.path.join(folder, name))
            else:
                with open(os.path.join(folder, name), "w") as f:
                    f.write(name)
        os.symlink("samba.txt", os.path.join(folder, "link"))
        try:
            os.setxattr(os.path.join(folder, "plain-00"), "user.probe", b"1")
            os.removexattr(os.path.join(folder, "plain-00"), "user.probe")
        except OSError as e:
            print("FAILED: this folder's volume keeps no user attributes (%s): the test needs one" % e)
            return 1

        fix = runner(work)
        fix.run(folder)  # the first listing moves the folder's access time; later ones do not
        status, plain, _ = fix.run(folder)
        if status != 0 or len(plain) != PLAIN_FILES + len(VALUES) + len(MALFORMED) + 3:
            print("FAILED: the run without values: status %d, %d blocks" % (status, len(plain)))
            return 1
        for name, (value, _, _) in VALUES.items():
            os.setxattr(os.path.join(folder, name), "user.DOSATTRIB", value)
        for name, value in MALFORMED.items():
            os.setxattr(os.path.join(folder, name), "user.DOSATTRIB", value)
        status, clean, _ = fix.run(folder)
        if status != 0:
            failures.append("the run with values ended with %d" % status)
        for name, (_, word, created) in VALUES.items():
            block = clean.get(name, b"")
            if field(block, "dwFileAttributes") != word:
                failures.append("%s: attributes 0x%X, not 0x%X" % (name, field(block, "dwFileAttributes") or 0, word))
            want = created if created is not None else field(plain[name], "ftCreationTime")
            if field(block, "ftCreationTime") != want:
                failures.append("%s: creation time %r, not %d" % (name, field(block, "ftCreationTime"), want))
        for name in list(MALFORMED) + ["link"] + ["plain-%02d" % i for i in range(PLAIN_FILES)]:
            if clean.get(name) != plain[name]:
                failures.append("%s: %r, not the plain record %r" % (name, clean.get(name), plain[name]))

        def differing(blocks, names_plain=(), left_out=()):
            """What differs from the clean log, the named entries plain or left out."""
            want = {n: plain[n] if n in names_plain else b for n, b in clean.items() if n not in left_out}
            return [n for n in set(want) | set(blocks) if want.get(n) != blocks.get(n)]

        eio, eacces = errno.EIO, errno.EACCES
        rows = [
            # (what, faults, status, entries plain, entries left out, calls that must not be made)
            ("an I/O error reading a file's value", ["getxattrat:%d:0:samba.txt#user.DOSATTRIB" % eio], 1,
             ["samba.txt"], [], []),
            ("an I/O error reading a folder's value", ["getxattrat:%d:0:samba folder#user.DOSATTRIB" % eio], 1,
             ["samba folder"], [], []),
            ("no access to a file's value", ["getxattrat:%d:0:wine.txt#user.DOSATTRIB" % eacces], 1,
             ["wine.txt"], [], []),
            ("no access to a file that has no value", ["getxattrat:%d:0:plain-03#user.DOSATTRIB" % eacces], 0,
             [], [], []),
            ("a file gone before its value is read", ["getxattrat:%d:0:samba.txt#user.DOSATTRIB" % errno.ENOENT],
             0, [], ["samba.txt"], []),
            ("a value on another volume (a mount point)",
             ["getxattrat:%d:0:samba.txt#user.DOSATTRIB" % errno.EOPNOTSUPP], 0, ["samba.txt"], [], []),
            ("no link's value is read", ["getxattrat:%d:0:link#*" % eio], 0, [], [], ["getxattrat"]),
            ("a volume that keeps no user attributes: asked once",
             ["fgetxattr:%d:0:user.DOSATTRIB" % errno.EOPNOTSUPP, "getxattrat:%d:0:*#user.DOSATTRIB" % eio], 0,
             list(VALUES), [], ["getxattrat"]),
            ("an I/O error probing the folder: the entries still read",
             ["fgetxattr:%d:0:user.DOSATTRIB" % eio], 1, [], [], []),
            ("no getxattrat in the kernel: read by path", ["getxattrat:%d:0:*" % errno.ENOSYS], 0, [], [], []),
            ("getxattrat refused by a filter: read by path", ["getxattrat:%d:0:*" % errno.EPERM], 0, [], [], []),
            ("one file's value refused (EPERM), the folder's not: that file alone",
             ["getxattrat:%d:0:wine.txt#user.DOSATTRIB" % errno.EPERM], 1, ["wine.txt"], [], []),
            ("read by path, an I/O error", ["getxattrat:%d:0:*" % errno.ENOSYS,
                                            "lgetxattr:%d:0:*/samba.txt#user.DOSATTRIB" % eio], 1,
             ["samba.txt"], [], []),
            ("one CPU: one query at a time", [], 0, [], [], None),
        ]
        for what, faults, want_status, names_plain, left_out, not_made in rows:
            status, blocks, failed = fix.run(folder, faults, one_cpu=not_made is None)
            problems = []
            for rule in faults:
                call = rule.split(":", 1)[0]
                if call in (not_made or []):
                    if call in failed:
                        problems.append("%s was called" % call)
                elif call not in failed:
                    problems.append("the %s fault was never injected" % call)
            if status != want_status:
                problems.append("status %d, not %d" % (status, want_status))
            diff = differing(blocks, names_plain, left_out)
            if diff:
                problems.append("these entries are not as expected: %s" % ", ".join(sorted(diff)))
            print("%-60s %s" % (what, "; ".join(problems) or "as expected"))
            if problems:
                failures.append(what)
        failures += unreadable_files(fix, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAILED:\n" + "\n".join(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
