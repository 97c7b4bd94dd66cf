"""user.DOSATTRIB on a local folder, end to end: Samba's body and Wine's text change
the record as each writer's clients are told; a malformed value (of each kind, and
one larger than the 256 bytes read) leaves the plain record and the status 0; a read
that fails (an I/O error, a value kept from the reader) ends the run with 1, the
entry's record plain, while a file the reader may not read that has no value is
listed plainly with status 0;
a volume that keeps no user attributes is asked once, not per entry; a kernel
without getxattrat, or a filter that refuses it, reads by path, to the same log; one CPU or several, the same log.
Reads are failed by the preloaded shim (tests/fault_shim.cpp)."""
import errno
import glob
import os
import shutil
import subprocess

import pytest

import log_reader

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



class Runner:
    def __init__(self, built, shim, work):
        self.built, self.shim, self.work = built, shim, work
        self.runs = 0

    def run(self, folder, faults=(), one_cpu=False, user=None):
        """Status, {name: block} and the calls the shim failed, of a fresh copy's run,
        as `user` (a uid, its group the same) where one is given."""
        self.runs += 1
        home = os.path.join(self.work, "run-%d" % self.runs)
        os.mkdir(home)
        os.chmod(home, 0o777)
        tool = os.path.join(home, "tolvane")
        shutil.copy(self.built, tool)
        env = dict(os.environ)
        seen = os.path.join(home, "seen")
        if faults:
            env.update(LD_PRELOAD=self.shim, TOLVANE_FAULTS="\n".join(faults), TOLVANE_FAULTS_SEEN=seen,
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
        blocks = {r.name: r.text for r in log_reader.read(log).records} if log else {}
        return done.returncode, blocks, calls


def field(block, name):
    """A field of a block's bytes; None where there is no such block or field."""
    return log_reader.Record(block).fields.get(name) if block else None


class Listing:
    """The folder, listed once before its values are set and once after."""

    def __init__(self, runner, folder):
        self.runner, self.folder = runner, folder
        runner.run(folder)  # the first listing moves the folder's access time; later ones do not
        status, self.plain, _ = runner.run(folder)
        assert status == 0 and len(self.plain) == PLAIN_FILES + len(VALUES) + len(MALFORMED) + 3, \
            "the run without values: status %d, %d blocks" % (status, len(self.plain))
        for name, (value, _, _) in VALUES.items():
            os.setxattr(os.path.join(folder, name), "user.DOSATTRIB", value)
        for name, value in MALFORMED.items():
            os.setxattr(os.path.join(folder, name), "user.DOSATTRIB", value)
        self.status, self.clean, _ = runner.run(folder)

    def differing(self, blocks, names_plain=(), left_out=()):
        """What differs from the clean log, the named entries plain or left out."""
        want = {n: self.plain[n] if n in names_plain else b for n, b in self.clean.items() if n not in left_out}
        return [n for n in set(want) | set(blocks) if want.get(n) != blocks.get(n)]


@pytest.fixture(scope="module")
def runner(tool_built, fault_shim, module_work):
    return Runner(tool_built, fault_shim, module_work)


@pytest.fixture(scope="module")
def listing(runner, module_work):
    # Its parent is changed by nothing the runs do: ".." stays the same.
    folder = os.path.join(module_work, "parent", "data")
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
        pytest.fail("this folder's volume keeps no user attributes (%s): the test needs one" % e, pytrace=False)
    return Listing(runner, folder)


def test_the_run_with_values_ends_with_0(listing):
    assert listing.status == 0


@pytest.mark.parametrize("name", VALUES)
def test_a_value_gives_the_word_and_creation_time_its_writer_tells(listing, name):
    _, word, created = VALUES[name]
    block = listing.clean.get(name, b"")
    assert field(block, "dwFileAttributes") == word
    want = created if created is not None else field(listing.plain[name], "ftCreationTime")
    assert field(block, "ftCreationTime") == want


@pytest.mark.parametrize("name", list(MALFORMED) + ["link"] + ["plain-%02d" % i for i in range(PLAIN_FILES)])
def test_a_malformed_value_a_link_and_a_file_without_one_keep_the_plain_record(listing, name):
    assert listing.clean.get(name) == listing.plain[name]


EIO, EACCES = errno.EIO, errno.EACCES
# (faults, status, entries plain, entries left out, calls that must not be made)
ROWS = {
    "an I/O error reading a file's value": (["getxattrat:%d:0:samba.txt#user.DOSATTRIB" % EIO], 1,
                                            ["samba.txt"], [], []),
    "an I/O error reading a folder's value": (["getxattrat:%d:0:samba folder#user.DOSATTRIB" % EIO], 1,
                                              ["samba folder"], [], []),
    "no access to a file's value": (["getxattrat:%d:0:wine.txt#user.DOSATTRIB" % EACCES], 1, ["wine.txt"], [], []),
    "no access to a file that has no value": (["getxattrat:%d:0:plain-03#user.DOSATTRIB" % EACCES], 0, [], [], []),
    # Left out as gone; still listed at the end, so the dump is not whole.
    "a file not found when its value is read, still listed": (
        ["getxattrat:%d:0:samba.txt#user.DOSATTRIB" % errno.ENOENT], 1, [], ["samba.txt"], []),
    "a value on another volume (a mount point)": (["getxattrat:%d:0:samba.txt#user.DOSATTRIB" % errno.EOPNOTSUPP],
                                                  0, ["samba.txt"], [], []),
    "no link's value is read": (["getxattrat:%d:0:link#*" % EIO], 0, [], [], ["getxattrat"]),
    "a volume that keeps no user attributes: asked once": (
        ["fgetxattr:%d:0:user.DOSATTRIB" % errno.EOPNOTSUPP, "getxattrat:%d:0:*#user.DOSATTRIB" % EIO], 0,
        list(VALUES), [], ["getxattrat"]),
    "an I/O error probing the folder: the entries still read": (["fgetxattr:%d:0:user.DOSATTRIB" % EIO], 1,
                                                                [], [], []),
    "no getxattrat in the kernel: read by path": (["getxattrat:%d:0:*" % errno.ENOSYS], 0, [], [], []),
    "getxattrat refused by a filter: read by path": (["getxattrat:%d:0:*" % errno.EPERM], 0, [], [], []),
    "one file's value refused (EPERM), the folder's not: that file alone": (
        ["getxattrat:%d:0:wine.txt#user.DOSATTRIB" % errno.EPERM], 1, ["wine.txt"], [], []),
    "read by path, an I/O error": (["getxattrat:%d:0:*" % errno.ENOSYS,
                                    "lgetxattr:%d:0:*/samba.txt#user.DOSATTRIB" % EIO], 1, ["samba.txt"], [], []),
    "one CPU: one query at a time": ([], 0, [], [], None),
}


@pytest.mark.parametrize("faults, want_status, names_plain, left_out, not_made", ROWS.values(), ids=ROWS.keys())
def test_a_failed_read(listing, runner, faults, want_status, names_plain, left_out, not_made):
    status, blocks, failed = runner.run(listing.folder, faults, one_cpu=not_made is None)
    for rule in faults:
        call = rule.split(":", 1)[0]
        if call in (not_made or []):
            assert call not in failed, "%s was called" % call
        else:
            assert call in failed, "the %s fault was never injected" % call
    assert status == want_status
    assert sorted(listing.differing(blocks, names_plain, left_out)) == [], "these entries are not as expected"


UNREADABLE = {"no value": (b"", 0), "a value kept from the reader": (b"0x2", 1)}


@pytest.mark.parametrize("value, want_status", UNREADABLE.values(), ids=UNREADABLE.keys())
def test_unreadable_files(runner, module_work, value, want_status, request):
    """Listed by a user who may not read the files (mode 000, another owner): the
    kernel keeps their values from them but not the names of their attributes. A file
    with no value is listed plainly (status 0); one whose value is kept from the reader
    ends the run with 1."""
    if os.geteuid() != 0:
        pytest.skip("the test needs root to list as another user")
    nobody = 65534
    folder = os.path.join(module_work, "unreadable", request.node.callspec.id)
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
    status, blocks, _ = runner.run(folder, user=nobody)
    assert status == want_status
    # The plain record: no write bit, so READONLY beside ARCHIVE.
    assert field(blocks.get("private.txt", b""), "dwFileAttributes") == 0x21
