#!/usr/bin/env python3
"""Each system call of a run failed in turn, on the real binary, with the errors the
world produces; per row the exit status and the state of the log against a clean
run of the same folder. Calls reached inside glibc (getdents64, write, close) are
failed by strace's fault injection; calls the tool makes through glibc's wrappers
are failed by the preloaded shim (tests/fault_shim.cpp), picked by their argument.
The rows on an NTFS volume need ntfs-3g and FUSE and are skipped, saying so, where
FUSE is missing."""
import errno
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

TOOL_BUILT, SHIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
END = b"\r\n\r\n"
SYMLINK_TAG = 0xA000000C
NAMES = [(0x20, "ARCHIVE"), (0x10, "DIRECTORY"), (0x2, "HIDDEN"), (0x1, "READONLY"),
         (0x400, "REPARSE_POINT")]
# Enough entries for two getdents64 batches of glibc's 32 KiB and several log writes
# of the 64 KiB buffer.
FILES = 1500


def signed(value, bits):
    return value - (1 << bits) if value >= 1 << (bits - 1) else value


def attribute_line(attributes):
    return ("  dwFileAttributes = 0x%08X  " % attributes +
            "".join("FILE_ATTRIBUTE_%s " % n for bit, n in sorted(NAMES, key=lambda p: p[1]) if attributes & bit))


def bare_block(name, attributes):
    """The block of an entry whose status could not be read: the name, the kind from
    the listing, sizes and times 0."""
    lines = [name, attribute_line(attributes)] + ["  %s = 0" % f for f in (
        "nFileSizeHigh   ", "nFileSizeLow    ", "ftCreationTime  ", "ftLastAccessTime", "ftLastWriteTime ")]
    if attributes & 0x400:
        lines.append("  dwReserved0      = %d" % signed(SYMLINK_TAG, 32))
    return "\r\n".join(lines).encode("latin-1") + END


def split_log(log):
    """The header, the whole blocks, and what follows the last whole block."""
    cut = log.find(END)
    if cut < 0:
        return None, [], log
    header, rest = log[:cut + len(END)], log[cut + len(END):]
    blocks = []
    while True:
        cut = rest.find(END)
        if cut < 0:
            return header, blocks, rest
        blocks.append(rest[:cut + len(END)])
        rest = rest[cut + len(END):]


def block_name(block):
    return block.split(b"\r\n", 1)[0].split(b" (", 1)[0].decode("latin-1")


class fixture:
    def __init__(self, work):
        self.work = work
        self.rows = 0
        self.injected = False
        self.mounted = None

    def scratch(self):
        self.rows += 1
        path = os.path.join(self.work, "rows", str(self.rows))
        os.makedirs(os.path.join(path, "tool"))
        os.makedirs(os.path.join(path, "cwd"))
        tool = os.path.join(path, "tool", "tolvane")
        shutil.copy(TOOL_BUILT, tool)
        return path, tool

    def run(self, folder, faults=None, strace=None, trace_file=None):
        """Runs a fresh copy of the tool on `folder`: the status, the log's bytes (None
        where there is no log) and where the log lay."""
        path, tool = self.scratch()
        env = dict(os.environ)
        command = [tool, folder]
        seen = os.path.join(path, "seen")
        if faults is not None:
            env["LD_PRELOAD"] = SHIM
            env["TOLVANE_FAULTS"] = "\n".join(faults)
            env["TOLVANE_FAULTS_SEEN"] = seen
            # The shim comes before the sanitizer's runtime in a sanitized build.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        if strace is not None or trace_file is not None:
            # LeakSanitizer cannot run under ptrace: a sanitized tool leaves it off while traced.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        if strace is not None:
            call, error, when = strace
            command = ["strace", "-f", "-qq", "--seccomp-bpf", "-o", seen, "-e", "trace=" + call,
                       "-e", "inject=%s:error=%s:when=%s" % (call, error, when), "--"] + command
        if trace_file is not None:
            command = ["strace", "-f", "-qq", "-o", trace_file,
                       "-e", "trace=getdents64,write,close,open,openat", "--"] + command
        done = subprocess.run(command, env=env, cwd=os.path.join(path, "cwd"),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.injected = os.path.exists(seen) and (faults is not None or "(INJECTED)" in open(seen).read())
        if faults is not None and self.injected:
            calls = [line.split(" ", 1)[0] for line in open(seen).read().splitlines()]
            self.injected = all(rule.split(":", 1)[0] in calls for rule in faults)
        logs = []
        for where in ("tool", "cwd"):
            logs += [(where, os.path.join(path, where, n)) for n in os.listdir(os.path.join(path, where))
                     if n.startswith("Tolvane-")]
        if len(logs) > 1:
            return done.returncode, b"<%d logs>" % len(logs), "both"
        if not logs:
            return done.returncode, None, None
        with open(logs[0][1], "rb") as f:
            return done.returncode, f.read(), logs[0][0]


def make_folder(work):
    folder = os.path.join(work, "data")
    os.mkdir(folder)
    for i in range(FILES):
        with open(os.path.join(folder, "f-%04d" % i), "w") as f:
            f.write("x" * (i % 7))
    os.mkdir(os.path.join(folder, "sub"))
    os.symlink("f-0001", os.path.join(folder, "lnk"))
    with open(os.path.join(folder, ".hidden"), "w") as f:
        f.write("h")
    return folder


def whole_calls(lines):
    """A trace's lines, each call whole: strace splits a call that another thread's
    interrupts ("<unfinished ...>", then "<... resumed>"), and prints the calls it
    has no name for (getxattrat, to this strace) whatever the filter says."""
    pending, whole = {}, []
    for line in lines:
        pid, call = line.split(None, 1)
        if call.startswith("syscall_"):
            continue
        if call.endswith(" <unfinished ...>"):
            pending[pid] = call[:-len(" <unfinished ...>")]
            continue
        m = re.match(r"<\.\.\. \w+ resumed>(.*)", call)
        if m:
            call = pending.pop(pid, "") + m.group(1)
        whole.append("%s %s" % (pid, call))
    return whole


def read_trace(path):
    """From a clean run's trace: the entries of each getdents64 batch, the sizes of
    the log's writes, how many writes of its thread come before the first of them (a
    sanitizer's runtime may write first), and which close of its thread closes the log
    and the lock."""
    lines = whole_calls(open(path).read().splitlines())
    batches, writes = [], []
    log_fd = lock_fd = None
    closes, write_counts = {}, {}
    log_close = lock_close = None
    writes_before = None
    for line in lines:
        pid, call = line.split(None, 1)
        m = re.match(r'(open|openat)\((?:AT_FDCWD, )?"[^"]*Tolvane-\d+\.log", ([A-Z_|]+).*= (\d+)$', call)
        if m:
            if "O_APPEND" in m.group(2):
                log_fd = m.group(3)
            else:
                lock_fd = m.group(3)
        m = re.match(r"getdents64\(\d+, \S+ /\* (\d+) entries \*/, \d+\) = \d+", call)
        if m and m.group(1) != "0":
            batches.append(int(m.group(1)))
        m = re.match(r"write\((\d+), .* = (\d+)$", call)
        if m and m.group(1) == log_fd:
            if writes_before is None:
                writes_before = write_counts.get(pid, 0)
            writes.append(int(m.group(2)))
        if m:
            write_counts[pid] = write_counts.get(pid, 0) + 1
        m = re.match(r"close\((\d+)\)", call)
        if m:
            closes[pid] = closes.get(pid, 0) + 1
            if m.group(1) == log_fd and log_close is None:
                log_close = closes[pid]
            elif m.group(1) == lock_fd and lock_close is None:
                lock_close = closes[pid]
    return batches, writes, writes_before or 0, log_close, lock_close


def main():
    if shutil.which("strace") is None:
        print("FAILED: strace is missing (scripts/install-deps.sh installs it)")
        return 1
    work = tempfile.mkdtemp(prefix="tolvane-faults-")
    fix = fixture(work)
    failures, table = [], []
    try:
        folder = make_folder(work)
        fix.run(folder)  # the first read of the folder moves its access time; later ones do not
        trace_path = os.path.join(work, "clean.trace")
        status, traced, _ = fix.run(folder, trace_file=trace_path)
        clean_status, clean, clean_where = fix.run(folder)
        header, clean_blocks, tail = split_log(clean or b"")
        if clean_status != 0 or clean_where != "tool" or tail or len(clean_blocks) != FILES + 5 or traced != clean:
            print("FAILED: the clean run (status %d, %d blocks) is not whole and stable" % (
                clean_status, len(clean_blocks)))
            return 1
        by_name = {block_name(b): b for b in clean_blocks}
        batches, writes, writes_before, log_close, lock_close = read_trace(trace_path)

        def nth_write(n, every_later=False):
            """strace's `when` for the log's n-th write (and all later ones)."""
            return str(writes_before + n) + ("+" if every_later else "")

        if len(batches) < 2 or len(writes) < 4 or log_close is None or lock_close is None:
            print("FAILED: the clean trace shows %r batches, %r writes, close #%r and #%r" % (
                batches, writes, log_close, lock_close))
            return 1

        def clean_without(name):
            return header + b"".join(b for b in clean_blocks if block_name(b) != name)

        def clean_with(name, block):
            return header + b"".join(block if block_name(b) == name else b for b in clean_blocks)

        no_birth = re.sub(rb"(\r\n  ftCreationTime   = )-?\d+", rb"\g<1>0", clean)
        folder_open = folder + "/"
        # (what fails, how it is picked, errno, status, log state, the log expected, where)
        rows = [
            ("open /proc/self/maps", "shim", "EACCES", 0, "clean, in the current directory",
             dict(faults=["open:%d:0:/proc/self/maps" % errno.EACCES]), clean, "cwd"),
            ("readlink the program's mapping", "shim, /proc/self/map_files/*", "EACCES", 0,
             "clean, in the current directory",
             dict(faults=["readlink:%d:0:/proc/self/map_files/*" % errno.EACCES]), clean, "cwd"),
            ("open the folder", "shim, by path", "EACCES", 1, "header alone",
             dict(faults=["open:%d:0:%s" % (errno.EACCES, folder_open)]), header, "tool"),
            ("open the folder", "shim, by path", "EMFILE", 1, "header alone",
             dict(faults=["open:%d:0:%s" % (errno.EMFILE, folder_open)]), header, "tool"),
            ("getdents64, first call", "strace when=1", "EIO", 1, "header alone",
             dict(strace=("getdents64", "EIO", "1")), header, "tool"),
            ("getdents64, second call", "strace when=2", "EIO", 1, "header + first batch (%d blocks)" % batches[0],
             dict(strace=("getdents64", "EIO", "2")), header + b"".join(clean_blocks[:batches[0]]), "tool"),
            # glibc reads ENOENT (the folder removed) as the end; a removed folder was
            # empty, so the entries not listed had vanished: a race, not a fault.
            ("getdents64, second call (folder removed)", "strace when=2", "ENOENT", 0,
             "header + first batch (%d blocks)" % batches[0],
             dict(strace=("getdents64", "ENOENT", "2")), header + b"".join(clean_blocks[:batches[0]]), "tool"),
            ("getdents64, the call that ends the listing", "strace when=%d" % (len(batches) + 1), "EIO", 1,
             "every block", dict(strace=("getdents64", "EIO", str(len(batches) + 1))), clean, "tool"),
            ("statx of a file", "shim, name f-0002", "EIO", 1, "f-0002 bare, the rest clean",
             dict(faults=["statx:%d:0:f-0002" % errno.EIO]), clean_with("f-0002", bare_block("f-0002", 0x20)),
             "tool"),
            ("statx of a folder", "shim, name sub", "EACCES", 1, "sub bare, the rest clean",
             dict(faults=["statx:%d:0:sub" % errno.EACCES]), clean_with("sub", bare_block("sub", 0x10)), "tool"),
            ("statx of a link", "shim, name lnk", "EIO", 1, "lnk bare (a link, to a file), the rest clean",
             dict(faults=["statx:%d:0:lnk" % errno.EIO]), clean_with("lnk", bare_block("lnk", 0x400)), "tool"),
            ("statx of a hidden file", "shim, name .hidden", "EIO", 1, ".hidden bare (HIDDEN), the rest clean",
             dict(faults=["statx:%d:0:.hidden" % errno.EIO]), clean_with(".hidden", bare_block(".hidden", 0x22)),
             "tool"),
            ("statx of a file (refused for it alone)", "shim, name f-0002", "EPERM", 0,
             "f-0002 by fstatat (creation time 0), the rest clean",
             dict(faults=["statx:%d:0:f-0002" % errno.EPERM]),
             clean_with("f-0002", re.sub(rb"(\r\n  ftCreationTime   = )-?\d+", rb"\g<1>0", by_name["f-0002"])), "tool"),
            ("statx of a file (vanished)", "shim, name f-0002", "ENOENT", 0, "f-0002 left out, the rest clean",
             dict(faults=["statx:%d:0:f-0002" % errno.ENOENT]), clean_without("f-0002"), "tool"),
            ("statx, every call", "shim", "ENOSYS", 0, "clean, creation times 0 (fstatat has none)",
             dict(faults=["statx:%d:0:*" % errno.ENOSYS]), no_birth, "tool"),
            ("statx, every call", "shim", "EPERM", 0, "clean, creation times 0 (fstatat has none)",
             dict(faults=["statx:%d:0:*" % errno.EPERM]), no_birth, "tool"),
            ("fstatat after the fallback", "shim, statx ENOSYS, fstatat f-0002", "EIO", 1,
             "f-0002 bare, the rest as the fallback's",
             dict(faults=["statx:%d:0:*" % errno.ENOSYS, "fstatat:%d:0:f-0002" % errno.EIO]),
             re.sub(rb"(\r\n  ftCreationTime   = )-?\d+", rb"\g<1>0", clean_with("f-0002", bare_block("f-0002", 0x20))),
             "tool"),
            ("open the lock file", "shim, 1st open of the log's path", "EACCES", 0, "clean (unlocked)",
             dict(faults=["open:%d:1:*/Tolvane-*.log" % errno.EACCES]), clean, "tool"),
            ("open the log", "shim, 2nd open of the log's path", "EMFILE", 1, "empty (the lock made the file)",
             dict(faults=["open:%d:2:*/Tolvane-*.log" % errno.EMFILE]), b"", "tool"),
            ("open the log", "shim, 2nd open of the log's path", "EACCES", 1, "empty (the lock made the file)",
             dict(faults=["open:%d:2:*/Tolvane-*.log" % errno.EACCES]), b"", "tool"),
            ("open the lock file and the log", "shim, every open of the log's path", "EROFS", 1, "no log",
             dict(faults=["open:%d:0:*/Tolvane-*.log" % errno.EROFS]), None, None),
            ("flock the log", "shim", "ENOLCK", 0, "clean (unlocked)",
             dict(faults=["flock:%d:0:" % errno.ENOLCK]), clean, "tool"),
            ("flock the log, once", "shim", "EINTR", 0, "clean (retried)",
             dict(faults=["flock:%d:1:" % errno.EINTR]), clean, "tool"),
            ("write the log, first write", "strace when=1", "EIO", 1, "empty",
             dict(strace=("write", "EIO", nth_write(1))), b"", "tool"),
            ("write the log, every write", "strace when=1+", "ENOSPC", 1, "empty",
             dict(strace=("write", "ENOSPC", nth_write(1, True))), b"", "tool"),
            ("write the log, third write", "strace when=3", "EIO", 1, "the first two writes (%d bytes)" % sum(writes[:2]),
             dict(strace=("write", "EIO", nth_write(3))), clean[:sum(writes[:2])], "tool"),
            ("write the log, third and later", "strace when=3+", "ENOSPC", 1,
             "the first two writes (%d bytes)" % sum(writes[:2]),
             dict(strace=("write", "ENOSPC", nth_write(3, True))), clean[:sum(writes[:2])], "tool"),
            ("write the log, second write", "strace when=2", "EINTR", 0, "clean (retried)",
             dict(strace=("write", "EINTR", nth_write(2))), clean, "tool"),
            ("close the log", "strace, close #%d" % log_close, "EIO", 1, "clean",
             dict(strace=("close", "EIO", str(log_close))), clean, "tool"),
            ("close the lock file", "strace, close #%d" % lock_close, "EIO", 0, "clean",
             dict(strace=("close", "EIO", str(lock_close))), clean, "tool"),
        ]
        for what, how, error, want_status, state, args, want_log, want_where in rows:
            status, log, where = fix.run(folder, **args)
            problems = [] if fix.injected else ["the fault was never injected"]
            if status != want_status:
                problems.append("status %d" % status)
            if want_log is None:
                if log is not None:
                    problems.append("a log of %d bytes" % len(log))
            elif log is None:
                problems.append("no log")
            elif where != want_where and want_log != b"":
                problems.append("the log in %s" % where)
            elif log != want_log:
                problems.append(describe(log, want_log, header, clean_blocks))
            table.append((what, how, error, want_status, state, status, "; ".join(problems) or "as expected"))

        ntfs_rows(fix, work, table)
    finally:
        if fix.mounted:
            subprocess.run(["umount", fix.mounted], check=False)
        shutil.rmtree(work, ignore_errors=True)

    widths = [max(len(str(r[i])) for r in table) for i in range(6)]
    print("%-*s  %-*s  %-*s  %s  %-*s  %s  %s" % (widths[0], "call", widths[1], "picked by", widths[2], "errno",
                                                "want", widths[4], "log expected", "got", "result"))
    for r in table:
        mark = "" if r[6] in ("as expected",) or r[6].startswith("skipped") else "FAIL "
        print("%-*s  %-*s  %-*s  %4s  %-*s  %3s  %s%s" % (widths[0], r[0], widths[1], r[1], widths[2], r[2],
                                                        r[3], widths[4], r[4], r[5], mark, r[6]))
        if mark:
            failures.append(r[0])
    if failures:
        print("FAILED: %d rows" % len(failures))
        return 1
    print("passed")
    return 0


def describe(log, want, header, clean_blocks):
    """How a log differs from the one expected, in terms of blocks."""
    got_header, got_blocks, got_tail = split_log(log)
    want_header, want_blocks, _ = split_log(want)
    if got_header != want_header:
        return "header %r" % (got_header or log[:80])
    for i, (g, w) in enumerate(zip(got_blocks, want_blocks)):
        if g != w:
            return "block %d is %r, expected %r" % (i, g.decode("latin-1"), w.decode("latin-1"))
    if len(got_blocks) != len(want_blocks):
        return "%d whole blocks, expected %d" % (len(got_blocks), len(want_blocks))
    return "%d bytes after the last whole block (%r), expected %d" % (
        len(got_tail), got_tail[:60], len(want) - len(want_header) - sum(map(len, want_blocks)))


def ordinary_word(path):
    """The attribute word the ordinary mapping gives an entry, from its mode and name."""
    mode = os.lstat(path).st_mode
    word = 0x10 if stat.S_ISDIR(mode) else 0x20
    if mode & 0o222 == 0:
        word |= 0x1
    name = os.path.basename(path)
    if name.startswith(".") and name not in (".", ".."):
        word |= 0x2
    return word


def ntfs_rows(fix, work, table):
    """The xattr calls on a small NTFS volume mounted with ntfs-3g."""
    what = ("probe (fgetxattr), xattr reads (getxattrat, lgetxattr) on NTFS", "shim", "-", "-", "-", "-")
    for command in ("mkntfs", "ntfs-3g", "setfattr"):
        if shutil.which(command) is None:
            table.append(what + ("FAIL %s is missing (scripts/install-deps.sh installs it)" % command,))
            return
    if not os.path.exists("/dev/fuse"):
        table.append(what + ("skipped: no /dev/fuse on this machine: FUSE is not available",))
        return
    image, mnt = os.path.join(work, "ntfs.img"), os.path.join(work, "mnt")
    os.mkdir(mnt)
    with open(image, "wb") as f:
        f.truncate(8 << 20)
    subprocess.run(["mkntfs", "-F", "-q", "-f", image], check=True, capture_output=True)
    m = subprocess.run(["ntfs-3g", image, mnt], capture_output=True, text=True)
    if m.returncode != 0:
        table.append(what + ("skipped: ntfs-3g cannot mount, FUSE is not available: " + m.stderr.strip(),))
        return
    fix.mounted = mnt
    folder = os.path.join(mnt, "data")
    os.mkdir(folder)
    named = os.path.join(folder, "long name file.txt")
    with open(named, "w") as f:
        f.write("hello")
    for name, value in (("system.ntfs_attrib_be", "0x00000026"), ("system.ntfs_dos_name", "LONGNA~1.TXT")):
        subprocess.run(["setfattr", "-n", name, "-v", value, named], check=True)
    os.mkdir(os.path.join(folder, "plain"))
    fix.run(folder)
    status, clean, _ = fix.run(folder)
    header, blocks, _ = split_log(clean or b"")
    by_name = {block_name(b): b for b in blocks}
    target = by_name.get("long name file.txt", b"")
    if status != 0 or b"long name file.txt (LONGNA~1.TXT)\r\n  dwFileAttributes = 0x00000026" not in target:
        table.append(what + ("FAIL the clean NTFS run (status %d) lacks the volume's record" % status,))
        return

    def with_block(block):
        return header + b"".join(block if block_name(b) == "long name file.txt" else b for b in blocks)

    no_short = with_block(target.replace(b" (LONGNA~1.TXT)", b"", 1))
    ordinary_attributes = with_block(re.sub(rb"  dwFileAttributes = [^\r]*", attribute_line(
        ordinary_word(named)).encode(), target, count=1))

    def ordinary(b):
        """A clean NTFS block as the ordinary listing has it, the creation time aside
        (whether FUSE reports a birth time is the kernel's affair)."""
        name = block_name(b)
        b = re.sub(rb"^[^\r]*", name.encode("latin-1"), b, count=1)
        b = re.sub(rb"  dwFileAttributes = [^\r]*", attribute_line(
            ordinary_word(os.path.join(folder, name))).encode(), b, count=1)
        return birth_masked(b)

    def birth_masked(b):
        return re.sub(rb"(\r\n  ftCreationTime   = )-?\d+", rb"\g<1>*", b)

    probe_status, probe_log, _ = fix.run(folder, faults=["fgetxattr:%d:0:system.ntfs_attrib" % errno.ENODATA])
    probe_blocks = split_log(probe_log or b"")[1]
    probe_problem = "" if fix.injected else "the fault was never injected"
    if [birth_masked(b) for b in probe_blocks] != [ordinary(b) for b in blocks]:
        probe_problem = probe_problem or "the listing is not the ordinary one"
    if probe_status != 0:
        probe_problem = (probe_problem + "; " if probe_problem else "") + "status %d" % probe_status
    table.append(("NTFS probe (fgetxattr of the folder)", "shim, system.ntfs_attrib", "ENODATA", 0,
                  "the ordinary listing", probe_status, probe_problem or "as expected"))

    # An entry's attributes are read through the open folder (getxattrat); where the
    # kernel has no such call (ENOSYS), by the entry's path (lgetxattr).
    entry, by_path = "long name file.txt#", "*/long name file.txt#"
    no_getxattrat = "getxattrat:%d:0:*" % errno.ENOSYS
    rows = [
        ("NTFS probe (fgetxattr of the folder)", "shim, system.ntfs_attrib", "EIO", 1,
         "the ordinary listing (as with ENODATA)", ["fgetxattr:%d:0:system.ntfs_attrib" % errno.EIO], probe_log),
        ("NTFS getxattrat of an entry", "shim, ntfs_attrib of long name file.txt", "ENODATA", 0,
         "its ordinary attribute word, the rest clean",
         ["getxattrat:%d:0:%ssystem.ntfs_attrib" % (errno.ENODATA, entry)], ordinary_attributes),
        ("NTFS getxattrat of an entry", "shim, ntfs_attrib of long name file.txt", "EIO", 1,
         "its ordinary attribute word, the rest clean",
         ["getxattrat:%d:0:%ssystem.ntfs_attrib" % (errno.EIO, entry)], ordinary_attributes),
        ("NTFS getxattrat of an entry", "shim, ntfs_dos_name of long name file.txt", "ENODATA", 0,
         "no short name, the rest clean",
         ["getxattrat:%d:0:%ssystem.ntfs_dos_name" % (errno.ENODATA, entry)], no_short),
        ("NTFS getxattrat of an entry", "shim, ntfs_dos_name of long name file.txt", "EIO", 1,
         "no short name, the rest clean",
         ["getxattrat:%d:0:%ssystem.ntfs_dos_name" % (errno.EIO, entry)], no_short),
        ("NTFS getxattrat, every call", "shim", "ENOSYS", 0, "clean (read by path)", [no_getxattrat], clean),
        ("NTFS lgetxattr of an entry (no getxattrat)", "shim, ntfs_attrib of long name file.txt", "ENODATA", 0,
         "its ordinary attribute word, the rest clean",
         [no_getxattrat, "lgetxattr:%d:0:%ssystem.ntfs_attrib" % (errno.ENODATA, by_path)], ordinary_attributes),
        ("NTFS lgetxattr of an entry (no getxattrat)", "shim, ntfs_attrib of long name file.txt", "EIO", 1,
         "its ordinary attribute word, the rest clean",
         [no_getxattrat, "lgetxattr:%d:0:%ssystem.ntfs_attrib" % (errno.EIO, by_path)], ordinary_attributes),
        ("NTFS lgetxattr of an entry (no getxattrat)", "shim, ntfs_dos_name of long name file.txt", "EIO", 1,
         "no short name, the rest clean",
         [no_getxattrat, "lgetxattr:%d:0:%ssystem.ntfs_dos_name" % (errno.EIO, by_path)], no_short),
    ]
    for what_row, how, error, want_status, state, faults, want_log in rows:
        status, log, _ = fix.run(folder, faults=faults)
        problems = [] if fix.injected else ["the fault was never injected"]
        if status != want_status:
            problems.append("status %d" % status)
        if log != want_log:
            problems.append(describe(log or b"", want_log or b"", header, blocks))
        table.append((what_row, how, error, want_status, state, status, "; ".join(problems) or "as expected"))


if __name__ == "__main__":
    sys.exit(main())
