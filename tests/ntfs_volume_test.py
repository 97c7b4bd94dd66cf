"""The driver's view of a folder on an NTFS volume mounted with ntfs-3g, where the
volume itself cannot be read (tests/ntfs_index_test.py has the folder's own index,
where it can): the record as ntfs-3g keeps it in its attributes, attribute bits,
short names, raw times, reparse tags. Makes a small NTFS image, mounts it through
FUSE, sets attributes with setfattr and compares blocks byte for byte; lists the
volume's root and a subfolder also through bind mounts elsewhere, and the folder
without /proc. The image is out of the tool's reach throughout, as for a user who may
not read it. With the fault shim it also makes the status read of one entry fail and
checks what the volume's own attributes still give, and reads them by path as a kernel
without getxattrat would. Skipped where FUSE is missing; the cases
without /proc where no private mount namespace can be had."""
import errno
import glob
import os
import re
import shutil
import struct
import subprocess

import pytest

from conftest import need
from log_reader import END
from ntfs_image import expected, xattr

CREATED = 131599296000000000
# Names of 255 UTF-16 units, the most NTFS holds: 510, 765 and 509 bytes of UTF-8.
LONG_NAMES = ["\u00e9" * 255, "\u4e2d" * 255, "\U0001F600" * 127 + "z"]


class Volume:
    """The folder `data` on the volume, made as the cases need it, and the tool."""

    def __init__(self, built, work, mnt, fault_shim):
        self.work, self.mnt, self.fault_shim = work, mnt, fault_shim
        self.tool_dir = os.path.join(work, "tool")
        os.mkdir(self.tool_dir)
        self.tool = os.path.join(self.tool_dir, "tolvane")
        shutil.copy(built, self.tool)
        self.statuses = {}  # path: the status of its dump
        folder = self.folder = os.path.join(mnt, "data")
        os.mkdir(folder)
        long_file = os.path.join(folder, "long name file.txt")
        with open(long_file, "w") as f:
            f.write("hello")
        subprocess.run(["setfattr", "-n", "system.ntfs_attrib_be", "-v", "0x00000026", long_file], check=True)
        subprocess.run(["setfattr", "-n", "system.ntfs_dos_name", "-v", "LONGNA~1.TXT", long_file], check=True)
        subprocess.run(["setfattr", "-n", "system.ntfs_times", "-v",
                        "0x" + struct.pack("<Q", CREATED).hex(), long_file], check=True)
        hidden_dir = os.path.join(folder, "Hidden Folder")
        os.mkdir(hidden_dir)
        subprocess.run(["setfattr", "-n", "system.ntfs_attrib_be", "-v", "0x00000012", hidden_dir], check=True)
        os.mkdir(os.path.join(folder, "plain"))
        # A junction to C:\, as Windows makes them: tag 0xA0000003 and its buffer.
        junction = os.path.join(folder, "Old Data")
        os.mkdir(junction)
        subst, printed = "\\??\\C:\\".encode("utf-16-le"), "C:\\".encode("utf-16-le")
        body = struct.pack("<HHHH", 0, len(subst), len(subst) + 2, len(printed)) + subst + b"\0\0" + printed + b"\0\0"
        reparse = struct.pack("<IHH", 0xA0000003, len(body), 0) + body
        subprocess.run(["setfattr", "-n", "system.ntfs_reparse_data", "-v", "0x" + reparse.hex(), junction],
                       check=True)
        for name in LONG_NAMES:
            open(os.path.join(folder, name), "w").close()
        # A name that is its own short name: one name record, Win32 and DOS at once.
        # ntfs-3g makes POSIX names, so until it is set there is no short name at all.
        own_short = os.path.join(folder, "ABC.TXT")
        open(own_short, "w").close()
        self.short_name_before_set = subprocess.run(["getfattr", "-h", "-n", "system.ntfs_dos_name", own_short],
                                                    capture_output=True).returncode == 0
        subprocess.run(["setfattr", "-n", "system.ntfs_dos_name", "-v", "ABC.TXT", own_short], check=True)
        self.own_short_name = xattr(own_short, "system.ntfs_dos_name")
        # A Wine text in user.DOSATTRIB (a named stream to ntfs-3g): the volume's own
        # record holds, so ABC.TXT's block stays the one its NTFS attributes give.
        os.setxattr(own_short, "user.DOSATTRIB", b"0x6", follow_symlinks=False)
        # The same letters in another case make a separate DOS name record.
        other_case = os.path.join(folder, "Def.txt")
        open(other_case, "w").close()
        subprocess.run(["setfattr", "-n", "system.ntfs_dos_name", "-v", "DEF.TXT", other_case], check=True)

    def logs(self):
        return glob.glob(os.path.join(self.tool_dir, "Tolvane-*.log"))

    def environment(self, faults=None, traced=False):
        """The tool's environment: `faults` injected through the shim, where given."""
        environment = dict(os.environ)
        if faults:
            environment.update(LD_PRELOAD=self.fault_shim, TOLVANE_FAULTS=faults,
                               ASAN_OPTIONS=environment.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        if traced:
            # LeakSanitizer cannot run under ptrace: a sanitized tool leaves it off while traced.
            environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        return environment

    def dump(self, path, trace_to=None, traced_calls="statx,newfstatat"):
        command = [self.tool, path]
        if trace_to:
            command = ["strace", "-qq", "-f", "-e", "trace=" + traced_calls, "-o", trace_to] + command
        run = subprocess.run(command, capture_output=True, cwd=self.work, env=self.environment(traced=bool(trace_to)),
                             timeout=120)
        self.statuses[path] = run.returncode
        logs = self.logs()
        text = open(logs[0], "rb").read() if len(logs) == 1 else b""
        for old_log in logs:
            os.remove(old_log)
        return text


@pytest.fixture(scope="module")
def volume(tool_built, module_work, ntfs_volume, fault_shim):
    for program in ("setfattr", "getfattr"):
        need(program, "attr")
    with ntfs_volume.out_of_reach():
        yield Volume(tool_built, module_work, ntfs_volume.mnt, fault_shim)


@pytest.fixture(scope="module")
def log(volume):
    """The folder's dump. The first status query of a freshly made junction fails
    with EIO on ntfs-3g: the first dump is traced where the machine lets strace
    attach, to show it."""
    trace = os.path.join(volume.work, "trace")
    traced = subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True).returncode == 0
    text = volume.dump(volume.folder, trace if traced else None)
    if traced:
        junction_eio = [line for line in open(trace) if '"Old Data"' in line and "EIO" in line]
        print("the junction's status query failed with EIO: %s" % ("yes" if junction_eio else "no"))
    assert volume.statuses[volume.folder] == 0
    return text


@pytest.fixture(scope="module")
def bound(volume, log):
    """The logs of the volume's root, and of it and the folder bind-mounted elsewhere:
    a subfolder bind-mounted elsewhere is the root of a mount, not of the volume; the
    volume's root bind-mounted elsewhere is still the volume's root."""
    logs = {"the volume's root": volume.dump(volume.mnt)}
    binds = []
    try:
        for what, source, target in (("data bound elsewhere", volume.folder, "bound data"),
                                     ("the volume's root bound elsewhere", volume.mnt, "bound root")):
            target = os.path.join(volume.work, target)
            os.mkdir(target)
            subprocess.run(["mount", "--bind", source, target], check=True)
            binds.append(target)
            logs[what] = volume.dump(target)
    finally:
        for target in binds:
            subprocess.run(["umount", target], check=False)
    assert all(status == 0 for status in volume.statuses.values()), volume.statuses
    logs["data"] = log
    return logs


def test_ntfs_3g_makes_a_short_name_only_when_one_is_set(volume):
    assert not volume.short_name_before_set, "ABC.TXT has a short name before one is set"
    assert volume.own_short_name == b"ABC.TXT", "ntfs-3g does not report ABC.TXT as the short name of ABC.TXT"


# name: (the attribute word set, or None where the volume's own is taken; the size)
CHECKS = {
    "long name file.txt": (0x26, 5),
    "Hidden Folder": (0x12, 0),
    "plain": (None, 0),
    "Old Data": (None, 0),
    "ABC.TXT": (None, 0),
    "Def.txt": (None, 0),
}
CHECKS.update({name: (None, 0) for name in LONG_NAMES})


@pytest.mark.parametrize("name", CHECKS, ids=[n if len(n) < 40 else "a name of 255 units, %r" % n[0] for n in CHECKS])
def test_each_block_is_the_volumes_own_record(volume, log, name):
    attributes_set, size = CHECKS[name]
    attributes, text = expected(name, size, volume.folder)
    if attributes_set is not None:
        assert attributes == attributes_set, "the volume holds 0x%X" % attributes
    assert END + text in log, "block not found in the log; expected\n%s" % text.decode("latin-1")


# Facts set above, spelled out once more.
PIECES = [b"long name file.txt (LONGNA~1.TXT)\r\n",
          b"\r\n\r\n" + b"\xe9" * 255 + b"\r\n",
          b"\r\n\r\n" + b"?" * 255 + b"\r\n",
          b"\r\n\r\n" + b"?" * 254 + b"z\r\n",
          b"\r\n\r\nABC.TXT\r\n",
          b"\r\n\r\nDef.txt (DEF.TXT)\r\n",
          b"  ftCreationTime   = %d\r\n" % CREATED,
          b"FILE_ATTRIBUTE_DIRECTORY FILE_ATTRIBUTE_REPARSE_POINT \r\n",
          b"  dwReserved0      = -1610612733\r\n",
          b"Hidden Folder\r\n  dwFileAttributes = 0x00000012  FILE_ATTRIBUTE_DIRECTORY FILE_ATTRIBUTE_HIDDEN \r\n"]


PIECE_IDS = ["the long name's short name", "255 times \u00e9", "255 times \u4e2d", "127 times \U0001F600 and z",
             "ABC.TXT without a short name", "Def.txt's DEF.TXT", "the creation time set", "a junction's attributes",
             "a junction's tag", "Hidden Folder's attributes"]


@pytest.mark.parametrize("piece", PIECES, ids=PIECE_IDS)
def test_the_log_spells_out_what_was_set(log, piece):
    assert piece in log


# The volume's root lists neither "." nor "..", as Windows does, wherever it is
# mounted; a folder below it does, also where it is the root of a bind mount.
DOTS = {"the volume's root": False, "the volume's root bound elsewhere": False, "data": True,
        "data bound elsewhere": True}


@pytest.mark.parametrize("dot", [b".", b".."])
@pytest.mark.parametrize("where", DOTS)
def test_dots_only_below_the_volumes_root(bound, where, dot):
    assert (END + dot + b"\r\n" in bound[where]) == DOTS[where]


def test_a_folder_bound_elsewhere_is_listed_from_the_volume(volume, bound):
    assert expected("long name file.txt", 5, volume.folder)[1] in bound["data bound elsewhere"]


def test_the_volumes_root_gives_its_folders_record(volume, bound):
    root_data = expected("data", parent=volume.mnt)[1]
    assert END + root_data in bound["the volume's root"], "expected\n" + root_data.decode("latin-1")


WAYS = {"through the folder": None, "by path": "getxattrat:%d:0:*" % errno.ENOSYS}


@pytest.mark.parametrize("faults", WAYS.values(), ids=WAYS.keys())
def test_without_proc_the_same_log(volume, log, private_mounts, fault_shim, faults):
    """Without /proc (a chroot, a small container), in a mount namespace of its own:
    the attributes are read through the open folder, or by path where the kernel
    cannot (getxattrat refused with ENOSYS through the shim). Without /proc the
    executable's path is unknown, so the log goes into the current directory. A
    sanitized tool needs /proc for its own options and threads: there only the
    process's descriptors (/proc/<pid>/fd) are hidden, with an empty tmpfs."""
    with_proc = volume.dump(volume.folder)
    assert volume.statuses[volume.folder] == 0
    sanitized = b"libasan.so" in open(volume.tool, "rb").read()
    hide_proc = 'mount -t tmpfs none "/proc/$$/fd"' if sanitized else "umount -R /proc"
    no_proc = os.path.join(volume.work, "no proc")
    os.makedirs(no_proc, exist_ok=True)
    run = subprocess.run(["unshare", "--mount", "sh", "-c", hide_proc + ' && exec "$0" "$1"', volume.tool,
                          volume.folder], cwd=no_proc, capture_output=True, env=volume.environment(faults),
                         timeout=120)
    logs = glob.glob(os.path.join(no_proc, "Tolvane-*.log")) + volume.logs()
    without_proc = open(logs[0], "rb").read() if len(logs) == 1 else b""
    for old_log in logs:
        os.remove(old_log)
    assert run.returncode == 0, run.stderr.decode(errors="replace").strip()
    assert without_proc == with_proc, "a log of %d bytes, not the %d with /proc" % (len(without_proc), len(with_proc))


# With statx failing for one entry: a folder's record is whole from the volume's
# attributes (status 0); a file's size is unread (status 1, size 0).
FAILED_STATUS_READS = {"Hidden Folder": 0, "long name file.txt": 1}


@pytest.mark.parametrize("name", FAILED_STATUS_READS)
def test_a_failed_status_read(volume, log, fault_shim, name):
    environment = volume.environment("statx:5:0:%s\nfstatat:5:0:%s" % (name, name))
    for old_log in volume.logs():
        os.remove(old_log)
    run = subprocess.run([volume.tool, volume.folder], capture_output=True, env=environment, timeout=120)
    assert run.returncode == FAILED_STATUS_READS[name]
    logs = volume.logs()
    text = open(logs[0], "rb").read() if len(logs) == 1 else b""
    want = expected(name, 0, volume.folder)[1]
    assert END + want in text, "block not found; expected\n%s\n--- log ---\n%s" % (
        want.decode("latin-1"), text.decode("latin-1"))


def test_the_roots_entries_are_read_through_the_folder(volume, log):
    """ntfs-3g refuses the volume root's own short name with EPERM by either call:
    that is the attribute's refusal, not the call's, so the root's entries are still
    read through the open folder (getxattrat), none by its path (lgetxattr). A kernel
    without getxattrat reads them all by path, and the case says so."""
    if subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True).returncode != 0:
        pytest.skip("strace cannot attach here")
    trace = os.path.join(volume.work, "root trace")
    volume.dump(volume.mnt, trace, "lgetxattr,getxattr")
    assert volume.statuses[volume.mnt] == 0
    by_path = [line for line in open(trace) if "lgetxattr(" in line]
    release = tuple(int(n) for n in re.findall(r"\d+", os.uname().release)[:2])
    if by_path and release < (6, 13):
        pytest.skip("this kernel (%s) has no getxattrat" % os.uname().release)
    assert not by_path, "%d reads by path, the first: %s" % (len(by_path), by_path[0].strip())
