"""Each system call of a run failed in turn, on the real binary, with the errors the
world produces; per row the exit status and the state of the log against a clean
run of the same folder. Calls reached inside glibc (getdents64, write, close) are
failed by strace's fault injection; calls the tool makes through glibc's wrappers
are failed by the preloaded shim (tests/fault_shim.cpp), picked by their argument.
The rows on an NTFS volume need ntfs-3g and FUSE and are skipped, saying so, where
FUSE is missing."""
import collections
import errno
import os
import re
import shutil
import stat
import subprocess

import pytest

import log_reader
from conftest import need
from log_reader import attribute_line, block_name

SYMLINK_TAG = 0xA000000C
# Enough entries for two getdents64 batches of glibc's 32 KiB and several log writes
# of the 64 KiB buffer.
FILES = 1500


def bare_block(name, attributes):
    """The block of an entry whose status could not be read: the name, the kind from
    the listing, sizes and times 0."""
    return log_reader.block(name, attributes, tag=SYMLINK_TAG)


class Runner:
    def __init__(self, built, shim, work):
        self.built, self.shim, self.work = built, shim, work
        self.rows = 0
        self.injected = False

    def scratch(self):
        self.rows += 1
        path = os.path.join(self.work, "rows", str(self.rows))
        os.makedirs(os.path.join(path, "tool"))
        os.makedirs(os.path.join(path, "cwd"))
        tool = os.path.join(path, "tool", "tolvane")
        shutil.copy(self.built, tool)
        return path, tool

    def run(self, folder, faults=None, strace=None, trace_file=None):
        """Runs a fresh copy of the tool on `folder`: the status, the log's bytes (None
        where there is no log) and where the log lay."""
        path, tool = self.scratch()
        env = dict(os.environ)
        command = [tool, folder]
        seen = os.path.join(path, "seen")
        if faults is not None:
            env["LD_PRELOAD"] = self.shim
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


class Clean:
    """The folder's clean run, and what its trace shows of the calls it made."""

    def __init__(self, runner, folder):
        self.folder, self.folder_open = folder, folder + "/"
        runner.run(folder)  # the first read of the folder moves its access time; later ones do not
        trace_path = os.path.join(runner.work, "clean.trace")
        _, traced, _ = runner.run(folder, trace_file=trace_path)
        status, self.clean, where = runner.run(folder)
        self.header, self.clean_blocks, tail = log_reader.split(self.clean or b"")
        assert status == 0 and where == "tool" and not tail and len(self.clean_blocks) == FILES + 5 \
            and traced == self.clean, "the clean run (status %d, %d blocks) is not whole and stable" % (
                status, len(self.clean_blocks))
        self.by_name = {block_name(b): b for b in self.clean_blocks}
        self.batches, self.writes, self.writes_before, self.log_close, self.lock_close = read_trace(trace_path)
        assert len(self.batches) >= 2 and len(self.writes) >= 4 and self.log_close is not None \
            and self.lock_close is not None, "the clean trace shows %r batches, %r writes, close #%r and #%r" % (
                self.batches, self.writes, self.log_close, self.lock_close)
        self.no_birth = re.sub(rb"(\r\n  ftCreationTime   = )-?\d+", rb"\g<1>0", self.clean)

    def nth_write(self, n, every_later=False):
        """strace's `when` for the log's n-th write (and all later ones)."""
        return str(self.writes_before + n) + ("+" if every_later else "")

    def clean_without(self, name):
        return self.header + b"".join(b for b in self.clean_blocks if block_name(b) != name)

    def clean_with(self, name, block):
        return self.header + b"".join(block if block_name(b) == name else b for b in self.clean_blocks)


@pytest.fixture(scope="module")
def runner(tool_built, fault_shim, module_work):
    return Runner(tool_built, fault_shim, module_work)


@pytest.fixture(scope="module")
def clean(runner, module_work):
    need("strace", "strace")
    return Clean(runner, make_folder(module_work))


# A row: what fails, its errno, and from the clean run: how it is picked, the status,
# the log's state in words, how the run is made to fail, the log expected and where.
Row = collections.namedtuple("Row", "what error row")
ROWS = [
    Row("open /proc/self/maps", "EACCES", lambda m: (
        "shim", 0, "clean, in the current directory",
        dict(faults=["open:%d:0:/proc/self/maps" % errno.EACCES]),
        m.clean, "cwd")),
    Row("readlink the program's mapping", "EACCES", lambda m: (
        "shim, /proc/self/map_files/*", 0, "clean, in the current directory",
        dict(faults=["readlink:%d:0:/proc/self/map_files/*" % errno.EACCES]),
        m.clean, "cwd")),
    Row("open the folder", "EACCES", lambda m: (
        "shim, by path", 1, "header alone",
        dict(faults=["open:%d:0:%s" % (errno.EACCES, m.folder_open)]),
        m.header, "tool")),
    Row("open the folder", "EMFILE", lambda m: (
        "shim, by path", 1, "header alone",
        dict(faults=["open:%d:0:%s" % (errno.EMFILE, m.folder_open)]),
        m.header, "tool")),
    Row("getdents64, first call", "EIO", lambda m: (
        "strace when=1", 1, "header alone",
        dict(strace=("getdents64", "EIO", "1")),
        m.header, "tool")),
    Row("getdents64, second call", "EIO", lambda m: (
        "strace when=2", 1, "header + first batch (%d blocks)" % m.batches[0],
        dict(strace=("getdents64", "EIO", "2")),
        m.header + b"".join(m.clean_blocks[:m.batches[0]]), "tool")),
    # glibc reads ENOENT (the folder removed) as the end; a removed folder was
    # empty, so the entries not listed had vanished: a race, not a fault.
    Row("getdents64, second call (folder removed)", "ENOENT", lambda m: (
        "strace when=2", 0, "header + first batch (%d blocks)" % m.batches[0],
        dict(strace=("getdents64", "ENOENT", "2")),
        m.header + b"".join(m.clean_blocks[:m.batches[0]]), "tool")),
    Row("getdents64, the call that ends the listing", "EIO", lambda m: (
        "strace when=%d" % (len(m.batches) + 1), 1, "every block",
        dict(strace=("getdents64", "EIO", str(len(m.batches) + 1))),
        m.clean, "tool")),
    Row("statx of a file", "EIO", lambda m: (
        "shim, name f-0002", 1, "f-0002 bare, the rest clean",
        dict(faults=["statx:%d:0:f-0002" % errno.EIO]),
        m.clean_with("f-0002", bare_block("f-0002", 0x20)), "tool")),
    Row("statx of a folder", "EACCES", lambda m: (
        "shim, name sub", 1, "sub bare, the rest clean",
        dict(faults=["statx:%d:0:sub" % errno.EACCES]),
        m.clean_with("sub", bare_block("sub", 0x10)), "tool")),
    Row("statx of a link", "EIO", lambda m: (
        "shim, name lnk", 1, "lnk bare (a link, to a file), the rest clean",
        dict(faults=["statx:%d:0:lnk" % errno.EIO]),
        m.clean_with("lnk", bare_block("lnk", 0x400)), "tool")),
    Row("statx of a hidden file", "EIO", lambda m: (
        "shim, name .hidden", 1, ".hidden bare (HIDDEN), the rest clean",
        dict(faults=["statx:%d:0:.hidden" % errno.EIO]),
        m.clean_with(".hidden", bare_block(".hidden", 0x22)), "tool")),
    Row("statx of a file (refused for it alone)", "EPERM", lambda m: (
        "shim, name f-0002", 0, "f-0002 by fstatat (creation time 0), the rest clean",
        dict(faults=["statx:%d:0:f-0002" % errno.EPERM]),
        m.clean_with("f-0002", re.sub(rb"(\r\n  ftCreationTime   = )-?\d+", rb"\g<1>0", m.by_name["f-0002"])), "tool")),
    # Not found, yet listed again at the end (a driver that lists a name no lookup finds):
    # left out, and the dump is not whole. One removed for real stays silent
    # (end_to_end_posix_test.cpp), but would take f-0002 from the rows after this one.
    Row("statx of a file (not found, still listed)", "ENOENT", lambda m: (
        "shim, name f-0002", 1, "f-0002 left out, the rest clean",
        dict(faults=["statx:%d:0:f-0002" % errno.ENOENT]),
        m.clean_without("f-0002"), "tool")),
    Row("statx, every call", "ENOSYS", lambda m: (
        "shim", 0, "clean, creation times 0 (fstatat has none)",
        dict(faults=["statx:%d:0:*" % errno.ENOSYS]),
        m.no_birth, "tool")),
    Row("statx, every call", "EPERM", lambda m: (
        "shim", 0, "clean, creation times 0 (fstatat has none)",
        dict(faults=["statx:%d:0:*" % errno.EPERM]),
        m.no_birth, "tool")),
    Row("fstatat after the fallback", "EIO", lambda m: (
        "shim, statx ENOSYS, fstatat f-0002", 1, "f-0002 bare, the rest as the fallback's",
        dict(faults=["statx:%d:0:*" % errno.ENOSYS, "fstatat:%d:0:f-0002" % errno.EIO]),
        re.sub(rb"(\r\n  ftCreationTime   = )-?\d+", rb"\g<1>0", m.clean_with("f-0002", bare_block("f-0002", 0x20))), "tool")),
    Row("open the lock file", "EACCES", lambda m: (
        "shim, 1st open of the log's path", 0, "clean (unlocked)",
        dict(faults=["open:%d:1:*/Tolvane-*.log" % errno.EACCES]),
        m.clean, "tool")),
    Row("open the log", "EMFILE", lambda m: (
        "shim, 2nd open of the log's path", 1, "empty (the lock made the file)",
        dict(faults=["open:%d:2:*/Tolvane-*.log" % errno.EMFILE]),
        b"", "tool")),
    Row("open the log", "EACCES", lambda m: (
        "shim, 2nd open of the log's path", 1, "empty (the lock made the file)",
        dict(faults=["open:%d:2:*/Tolvane-*.log" % errno.EACCES]),
        b"", "tool")),
    Row("open the lock file and the log", "EROFS", lambda m: (
        "shim, every open of the log's path", 1, "no log",
        dict(faults=["open:%d:0:*/Tolvane-*.log" % errno.EROFS]),
        None, None)),
    Row("flock the log", "ENOLCK", lambda m: (
        "shim", 0, "clean (unlocked)",
        dict(faults=["flock:%d:0:" % errno.ENOLCK]),
        m.clean, "tool")),
    Row("flock the log, once", "EINTR", lambda m: (
        "shim", 0, "clean (retried)",
        dict(faults=["flock:%d:1:" % errno.EINTR]),
        m.clean, "tool")),
    Row("write the log, first write", "EIO", lambda m: (
        "strace when=1", 1, "empty",
        dict(strace=("write", "EIO", m.nth_write(1))),
        b"", "tool")),
    Row("write the log, every write", "ENOSPC", lambda m: (
        "strace when=1+", 1, "empty",
        dict(strace=("write", "ENOSPC", m.nth_write(1, True))),
        b"", "tool")),
    Row("write the log, third write", "EIO", lambda m: (
        "strace when=3", 1, "the first two writes (%d bytes)" % sum(m.writes[:2]),
        dict(strace=("write", "EIO", m.nth_write(3))),
        m.clean[:sum(m.writes[:2])], "tool")),
    Row("write the log, third and later", "ENOSPC", lambda m: (
        "strace when=3+", 1, "the first two writes (%d bytes)" % sum(m.writes[:2]),
        dict(strace=("write", "ENOSPC", m.nth_write(3, True))),
        m.clean[:sum(m.writes[:2])], "tool")),
    Row("write the log, second write", "EINTR", lambda m: (
        "strace when=2", 0, "clean (retried)",
        dict(strace=("write", "EINTR", m.nth_write(2))),
        m.clean, "tool")),
    Row("close the log", "EIO", lambda m: (
        "strace, close #%d" % m.log_close, 1, "clean",
        dict(strace=("close", "EIO", str(m.log_close))),
        m.clean, "tool")),
    Row("close the lock file", "EIO", lambda m: (
        "strace, close #%d" % m.lock_close, 0, "clean",
        dict(strace=("close", "EIO", str(m.lock_close))),
        m.clean, "tool")),
]

@pytest.mark.parametrize("row", ROWS, ids=["%s, %s" % (r.what, r.error) for r in ROWS])
def test_a_failed_call(runner, clean, row):
    how, want_status, state, args, want_log, want_where = row.row(clean)
    status, log, where = runner.run(clean.folder, **args)
    assert runner.injected, "the fault was never injected (%s)" % how
    assert status == want_status
    if want_log is None:
        assert log is None, "a log of %d bytes, expected none" % len(log)
        return
    assert log is not None, "no log"
    if want_log != b"":
        assert where == want_where, "the log in %s" % where
    assert log == want_log, "expected %s: %s" % (state, describe(log, want_log))


def describe(log, want):
    """How a log differs from the one expected, in terms of blocks."""
    got_header, got_blocks, got_tail = log_reader.split(log)
    want_header, want_blocks, _ = log_reader.split(want)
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


class Ntfs:
    """A folder on an NTFS volume and its clean run, and what the volume's record
    gives each kind of failure."""

    def __init__(self, runner, volume):
        self.runner = runner
        folder = self.folder = os.path.join(volume.mnt, "data")
        os.mkdir(folder)
        named = os.path.join(folder, "long name file.txt")
        with open(named, "w") as f:
            f.write("hello")
        for name, value in (("system.ntfs_attrib_be", "0x00000026"), ("system.ntfs_dos_name", "LONGNA~1.TXT")):
            subprocess.run(["setfattr", "-n", name, "-v", value, named], check=True)
        os.mkdir(os.path.join(folder, "plain"))
        runner.run(folder)
        status, self.clean, _ = runner.run(folder)
        self.header, self.blocks, _ = log_reader.split(self.clean or b"")
        by_name = {block_name(b): b for b in self.blocks}
        target = by_name.get("long name file.txt", b"")
        assert status == 0 and b"long name file.txt (LONGNA~1.TXT)\r\n  dwFileAttributes = 0x00000026" in target, \
            "the clean NTFS run (status %d) lacks the volume's record" % status
        self.no_short = self.with_block(target.replace(b" (LONGNA~1.TXT)", b"", 1))
        self.ordinary_attributes = self.with_block(re.sub(rb"  dwFileAttributes = [^\r]*", attribute_line(
            ordinary_word(named)).encode(), target, count=1))
        # An entry's attributes are read through the open folder (getxattrat); where the
        # kernel has no such call (ENOSYS), by the entry's path (lgetxattr).
        self.entry, self.by_path = "long name file.txt#", "*/long name file.txt#"
        self.no_getxattrat = "getxattrat:%d:0:*" % errno.ENOSYS
        self._probe = None

    def with_block(self, block):
        return self.header + b"".join(block if block_name(b) == "long name file.txt" else b for b in self.blocks)

    def ordinary(self, b):
        """A clean NTFS block as the ordinary listing has it, the creation time aside
        (whether FUSE reports a birth time is the kernel's affair)."""
        name = block_name(b)
        b = re.sub(rb"^[^\r]*", name.encode("latin-1"), b, count=1)
        b = re.sub(rb"  dwFileAttributes = [^\r]*", attribute_line(
            ordinary_word(os.path.join(self.folder, name))).encode(), b, count=1)
        return birth_masked(b)

    def probe(self):
        """The run whose probe of the folder finds no NTFS attribute (ENODATA): its
        status, its log, whether the fault was injected."""
        if self._probe is None:
            status, log, _ = self.runner.run(self.folder, faults=["fgetxattr:%d:0:system.ntfs_attrib" % errno.ENODATA])
            self._probe = status, log, self.runner.injected
        return self._probe

    @property
    def probe_log(self):
        return self.probe()[1]


def birth_masked(b):
    return re.sub(rb"(\r\n  ftCreationTime   = )-?\d+", rb"\g<1>*", b)


@pytest.fixture(scope="module")
def ntfs(runner, ntfs_volume):
    """The driver's view: the rows fail the calls that read ntfs-3g's attributes, which
    a listing from the folder's own index (tests/ntfs_index_test.py) does not make."""
    need("setfattr", "attr")
    with ntfs_volume.out_of_reach():
        yield Ntfs(runner, ntfs_volume)


def test_ntfs_a_probe_that_finds_no_ntfs_attribute_gives_the_ordinary_listing(ntfs):
    status, log, injected = ntfs.probe()
    assert injected, "the fault was never injected"
    assert [birth_masked(b) for b in log_reader.split(log or b"")[1]] == [ntfs.ordinary(b) for b in ntfs.blocks], \
        "the listing is not the ordinary one"
    assert status == 0


# The xattr calls on a small NTFS volume mounted with ntfs-3g: what fails, its errno,
# and from the volume's clean run: how it is picked, the status, the log's state in
# words, the faults, the log expected.
NTFS_ROWS = [
    Row("NTFS probe (fgetxattr of the folder)", "EIO", lambda n: (
        "shim, system.ntfs_attrib", 1, "the ordinary listing (as with ENODATA)",
        ["fgetxattr:%d:0:system.ntfs_attrib" % errno.EIO],
        n.probe_log)),
    Row("NTFS getxattrat of an entry's ntfs_attrib", "ENODATA", lambda n: (
        "shim, ntfs_attrib of long name file.txt", 0, "its ordinary attribute word, the rest clean",
        ["getxattrat:%d:0:%ssystem.ntfs_attrib" % (errno.ENODATA, n.entry)],
        n.ordinary_attributes)),
    Row("NTFS getxattrat of an entry's ntfs_attrib", "EIO", lambda n: (
        "shim, ntfs_attrib of long name file.txt", 1, "its ordinary attribute word, the rest clean",
        ["getxattrat:%d:0:%ssystem.ntfs_attrib" % (errno.EIO, n.entry)],
        n.ordinary_attributes)),
    Row("NTFS getxattrat of an entry's ntfs_dos_name", "ENODATA", lambda n: (
        "shim, ntfs_dos_name of long name file.txt", 0, "no short name, the rest clean",
        ["getxattrat:%d:0:%ssystem.ntfs_dos_name" % (errno.ENODATA, n.entry)],
        n.no_short)),
    Row("NTFS getxattrat of an entry's ntfs_dos_name", "EIO", lambda n: (
        "shim, ntfs_dos_name of long name file.txt", 1, "no short name, the rest clean",
        ["getxattrat:%d:0:%ssystem.ntfs_dos_name" % (errno.EIO, n.entry)],
        n.no_short)),
    Row("NTFS getxattrat, every call", "ENOSYS", lambda n: (
        "shim", 0, "clean (read by path)",
        [n.no_getxattrat],
        n.clean)),
    Row("NTFS lgetxattr of an entry's ntfs_attrib (no getxattrat)", "ENODATA", lambda n: (
        "shim, ntfs_attrib of long name file.txt", 0, "its ordinary attribute word, the rest clean",
        [n.no_getxattrat, "lgetxattr:%d:0:%ssystem.ntfs_attrib" % (errno.ENODATA, n.by_path)],
        n.ordinary_attributes)),
    Row("NTFS lgetxattr of an entry's ntfs_attrib (no getxattrat)", "EIO", lambda n: (
        "shim, ntfs_attrib of long name file.txt", 1, "its ordinary attribute word, the rest clean",
        [n.no_getxattrat, "lgetxattr:%d:0:%ssystem.ntfs_attrib" % (errno.EIO, n.by_path)],
        n.ordinary_attributes)),
    Row("NTFS lgetxattr of an entry's ntfs_dos_name (no getxattrat)", "EIO", lambda n: (
        "shim, ntfs_dos_name of long name file.txt", 1, "no short name, the rest clean",
        [n.no_getxattrat, "lgetxattr:%d:0:%ssystem.ntfs_dos_name" % (errno.EIO, n.by_path)],
        n.no_short)),
]

@pytest.mark.parametrize("row", NTFS_ROWS, ids=["%s, %s" % (r.what, r.error) for r in NTFS_ROWS])
def test_ntfs_a_failed_read(runner, ntfs, row):
    how, want_status, state, faults, want_log = row.row(ntfs)
    status, log, _ = runner.run(ntfs.folder, faults=faults)
    assert runner.injected, "the fault was never injected (%s)" % how
    assert status == want_status
    assert log == want_log, "expected %s: %s" % (state, describe(log or b"", want_log or b""))
