#!/usr/bin/env python3
"""The dump of a folder on an NTFS volume mounted with ntfs-3g shows the record as
Windows keeps it: attribute bits, short names, raw times, reparse tags. Makes a
small NTFS image, mounts it through FUSE, sets attributes with setfattr and
compares blocks byte for byte; lists the volume's root and a subfolder also through
bind mounts elsewhere, and the folder without /proc. With the fault shim (second
argument, tests/fault_shim.cpp) it also makes the status read of one entry fail and
checks what the volume's own attributes still give, and reads them by path as a
kernel without getxattrat would. Exits 77 (skipped) only where FUSE is missing."""
import errno
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
NAMES = [(0x20, "ARCHIVE"), (0x800, "COMPRESSED"), (0x40, "DEVICE"), (0x10, "DIRECTORY"),
         (0x4000, "ENCRYPTED"), (0x2, "HIDDEN"), (0x80, "NORMAL"), (0x2000, "NOT_CONTENT_INDEXED"),
         (0x1000, "OFFLINE"), (0x1, "READONLY"), (0x400, "REPARSE_POINT"), (0x200, "SPARSE_FILE"),
         (0x4, "SYSTEM"), (0x100, "TEMPORARY"), (0x10000, "VIRTUAL")]


def signed(value, bits):
    return value - (1 << bits) if value >= 1 << (bits - 1) else value


def narrow(name):
    """The name as the dump writes it: one byte per UTF-16 code unit, "?" above 0xFF."""
    units = struct.unpack("<%dH" % (len(name.encode("utf-16-le")) // 2), name.encode("utf-16-le"))
    return "".join(chr(u) if u <= 0xFF else "?" for u in units)


def block(name, short, attributes, size, creation, access, write, tag=None):
    text = narrow(name) + (" (%s)" % short if short else "") + "\n"
    text += "  dwFileAttributes = 0x%08X  " % attributes
    text += "".join("FILE_ATTRIBUTE_%s " % n for bit, n in NAMES if attributes & bit) + "\n"
    text += "  nFileSizeHigh    = %d\n" % signed(size >> 32, 32)
    text += "  nFileSizeLow     = %d\n" % signed(size & 0xFFFFFFFF, 32)
    text += "  ftCreationTime   = %d\n" % signed(creation, 64)
    text += "  ftLastAccessTime = %d\n" % signed(access, 64)
    text += "  ftLastWriteTime  = %d\n" % signed(write, 64)
    if attributes & 0x400:
        text += "  dwReserved0      = %d\n" % signed(tag, 32)
    return (text + "\n").replace("\n", "\r\n").encode("latin-1")


def xattr(path, name):
    out = subprocess.run(["getfattr", "-h", "--only-values", "-n", name, path],
                         capture_output=True, check=True).stdout
    return out


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def failed_status_reads(shim, tool, tool_dir, folder, expected):
    """With statx failing for one entry: a folder's record is whole from the volume's
    attributes (status 0); a file's size is unread (status 1, size 0)."""
    failures = []
    environment = dict(os.environ, LD_PRELOAD=shim,
                       ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    for name, size, status in (("Hidden Folder", 0, 0), ("long name file.txt", 0, 1)):
        for log in glob.glob(os.path.join(tool_dir, "Tolvane-*.log")):
            os.remove(log)
        run = subprocess.run([tool, folder], capture_output=True,
                             env=dict(environment, TOLVANE_FAULTS="statx:5:0:%s\nfstatat:5:0:%s" % (name, name)))
        if run.returncode != status:
            failures.append("statx failing for %s: status %d, not %d" % (name, run.returncode, status))
        logs = glob.glob(os.path.join(tool_dir, "Tolvane-*.log"))
        log = open(logs[0], "rb").read() if len(logs) == 1 else b""
        text = expected(name, size)[1]
        if b"\r\n\r\n" + text not in log:
            failures.append("statx failing for %s: block not found; expected\n%s\n--- log ---\n%s"
                            % (name, text.decode("latin-1"), log.decode("latin-1")))
    return failures


def main():
    tool_built = sys.argv[1]
    for command in ("mkntfs", "ntfs-3g", "setfattr", "getfattr"):
        if shutil.which(command) is None:
            print("FAILED: %s is missing (scripts/install-deps.sh installs it)" % command)
            return 1
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse on this machine: FUSE is not available")

    work = tempfile.mkdtemp(prefix="tolvane-ntfs-")
    image, mnt, tool_dir = (os.path.join(work, n) for n in ("ntfs.img", "mnt", "tool"))
    os.mkdir(mnt)
    os.mkdir(tool_dir)
    tool = os.path.join(tool_dir, "tolvane")
    shutil.copy(tool_built, tool)
    mounted = False
    binds = []
    try:
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkntfs", "-F", "-q", "-f", image], check=True, capture_output=True)
        m = subprocess.run(["ntfs-3g", image, mnt], capture_output=True, text=True)
        if m.returncode != 0:
            if "fuse" in (m.stderr + m.stdout).lower():
                skip("FUSE is not available: " + m.stderr.strip())
            print("FAILED: ntfs-3g: " + m.stderr)
            return 1
        mounted = True

        folder = os.path.join(mnt, "data")
        os.mkdir(folder)
        long_file = os.path.join(folder, "long name file.txt")
        with open(long_file, "w") as f:
            f.write("hello")
        subprocess.run(["setfattr", "-n", "system.ntfs_attrib_be", "-v", "0x00000026", long_file], check=True)
        subprocess.run(["setfattr", "-n", "system.ntfs_dos_name", "-v", "LONGNA~1.TXT", long_file], check=True)
        created = 131599296000000000
        subprocess.run(["setfattr", "-n", "system.ntfs_times", "-v",
                        "0x" + struct.pack("<Q", created).hex(), long_file], check=True)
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

        # Names of 255 UTF-16 units, the most NTFS holds: 510, 765 and 509 bytes of UTF-8.
        long_names = ["\u00e9" * 255, "\u4e2d" * 255, "\U0001F600" * 127 + "z"]
        for name in long_names:
            open(os.path.join(folder, name), "w").close()
        # A name that is its own short name: one name record, Win32 and DOS at once.
        # ntfs-3g makes POSIX names, so until it is set there is no short name at all.
        own_short = os.path.join(folder, "ABC.TXT")
        open(own_short, "w").close()
        failures = []
        if subprocess.run(["getfattr", "-h", "-n", "system.ntfs_dos_name", own_short],
                          capture_output=True).returncode == 0:
            failures.append("ABC.TXT has a short name before one is set")
        subprocess.run(["setfattr", "-n", "system.ntfs_dos_name", "-v", "ABC.TXT", own_short], check=True)
        if xattr(own_short, "system.ntfs_dos_name") != b"ABC.TXT":
            failures.append("ntfs-3g does not report ABC.TXT as the short name of ABC.TXT")
        # A Wine text in user.DOSATTRIB (a named stream to ntfs-3g): the volume's own
        # record holds, so ABC.TXT's block stays the one its NTFS attributes give.
        os.setxattr(own_short, "user.DOSATTRIB", b"0x6", follow_symlinks=False)
        # The same letters in another case make a separate DOS name record.
        other_case = os.path.join(folder, "Def.txt")
        open(other_case, "w").close()
        subprocess.run(["setfattr", "-n", "system.ntfs_dos_name", "-v", "DEF.TXT", other_case], check=True)

        # The first status query of a freshly made junction fails with EIO on ntfs-3g:
        # the first dump is traced where the machine lets strace attach, to show it.
        trace = os.path.join(work, "trace")
        traced = subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True).returncode == 0
        # LeakSanitizer cannot run under ptrace: a sanitized tool leaves it off while traced.
        leaks_off = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")

        def dump(path, where, trace_to=None):
            command = [tool, path]
            if trace_to:
                command = ["strace", "-qq", "-e", "trace=statx,newfstatat", "-o", trace_to] + command
            run = subprocess.run(command, capture_output=True, cwd=where, env=leaks_off if trace_to else None)
            if run.returncode != 0:
                failures.append("%s: status %d" % (path, run.returncode))
            logs = glob.glob(os.path.join(tool_dir, "Tolvane-*.log"))
            text = open(logs[0], "rb").read() if len(logs) == 1 else b""
            for old_log in logs:
                os.remove(old_log)
            return text

        log = dump(folder, work, trace if traced else None)
        if traced:
            junction_eio = [line for line in open(trace) if '"Old Data"' in line and "EIO" in line]
            print("the junction's status query failed with EIO: %s" % ("yes" if junction_eio else "no"))
        root_log = dump(mnt, work)
        # A subfolder bind-mounted elsewhere is the root of a mount, not of the volume;
        # the volume's root bind-mounted elsewhere is still the volume's root.
        bound_data, bound_root = os.path.join(work, "bound data"), os.path.join(work, "bound root")
        for source, target in ((folder, bound_data), (mnt, bound_root)):
            os.mkdir(target)
            subprocess.run(["mount", "--bind", source, target], check=True)
            binds.append(target)
        bound_data_log = dump(bound_data, work)
        bound_root_log = dump(bound_root, work)
        # Without /proc (a chroot, a small container), in a mount namespace of its own:
        # the attributes are read through the open folder, or by path where the kernel
        # cannot (getxattrat refused with ENOSYS through the shim). Without /proc the
        # executable's path is unknown, so the log goes into the current directory.
        # A sanitized tool needs /proc for its own options and threads: there only the
        # process's descriptors (/proc/<pid>/fd) are hidden, with an empty tmpfs.
        with_proc = dump(folder, work)
        sanitized = b"libasan.so" in open(tool, "rb").read()
        hide_proc = 'mount -t tmpfs none "/proc/$$/fd"' if sanitized else "umount -R /proc"
        no_proc = os.path.join(work, "no proc")
        os.mkdir(no_proc)
        without_proc = {}
        ways = [("through the folder", None)]
        if len(sys.argv) > 2:
            ways.append(("by path", "getxattrat:%d:0:*" % errno.ENOSYS))
        for way, faults in ways:
            environment = dict(os.environ)
            if faults:
                environment.update(LD_PRELOAD=os.path.abspath(sys.argv[2]), TOLVANE_FAULTS=faults,
                                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
            run = subprocess.run(["unshare", "--mount", "sh", "-c", hide_proc + ' && exec "$0" "$1"', tool, folder],
                                 cwd=no_proc, capture_output=True, env=environment)
            logs = glob.glob(os.path.join(no_proc, "Tolvane-*.log")) + glob.glob(os.path.join(tool_dir, "Tolvane-*.log"))
            without_proc[way] = open(logs[0], "rb").read() if len(logs) == 1 else b""
            for old_log in logs:
                os.remove(old_log)
            if run.returncode != 0 or without_proc[way] != with_proc:
                failures.append("/proc hidden, read %s: status %d (%s), %s" % (
                    way, run.returncode, run.stderr.decode(errors="replace").strip(),
                    "the same log" if without_proc[way] == with_proc else
                    "a log of %d bytes, not the %d with /proc" % (len(without_proc[way]), len(with_proc))))

        def expected(name, size=0, parent=folder):
            path = os.path.join(parent, name)
            attributes = struct.unpack("<I", xattr(path, "system.ntfs_attrib"))[0]
            creation, write, access = struct.unpack("<QQQ", xattr(path, "system.ntfs_times")[:24])
            short = None
            try:
                short = xattr(path, "system.ntfs_dos_name").decode()
            except subprocess.CalledProcessError:
                pass
            if short == name:
                short = None  # no separate short name: Windows leaves cAlternateFileName empty
            tag = struct.unpack("<I", xattr(path, "system.ntfs_reparse_data")[:4])[0] if attributes & 0x400 else None
            return attributes, block(name, short, attributes, size, creation, access, write, tag)

        checks = {
            "long name file.txt": (0x26, 5),
            "Hidden Folder": (0x12, 0),
            "plain": (None, 0),
            "Old Data": (None, 0),
            "ABC.TXT": (None, 0),
            "Def.txt": (None, 0),
        }
        checks.update({name: (None, 0) for name in long_names})
        for name, (attributes_set, size) in checks.items():
            attributes, text = expected(name, size)
            if attributes_set is not None and attributes != attributes_set:
                failures.append("%s: the volume holds 0x%X, not 0x%X" % (name, attributes, attributes_set))
            if b"\r\n\r\n" + text not in log:
                failures.append("%s: block not found in the log; expected\n%s" % (name, text.decode("latin-1")))
        # Facts set above, spelled out once more.
        for piece in (b"long name file.txt (LONGNA~1.TXT)\r\n",
                      b"\r\n\r\n" + b"\xe9" * 255 + b"\r\n",
                      b"\r\n\r\n" + b"?" * 255 + b"\r\n",
                      b"\r\n\r\n" + b"?" * 254 + b"z\r\n",
                      b"\r\n\r\nABC.TXT\r\n",
                      b"\r\n\r\nDef.txt (DEF.TXT)\r\n",
                      b"  ftCreationTime   = %d\r\n" % created,
                      b"FILE_ATTRIBUTE_DIRECTORY FILE_ATTRIBUTE_REPARSE_POINT \r\n",
                      b"  dwReserved0      = -1610612733\r\n",
                      b"Hidden Folder\r\n  dwFileAttributes = 0x00000012  FILE_ATTRIBUTE_DIRECTORY FILE_ATTRIBUTE_HIDDEN \r\n"):
            if piece not in log:
                failures.append("missing from the log: %r" % piece)
        # The volume's root lists neither "." nor "..", as Windows does, wherever it is
        # mounted; a folder below it does, also where it is the root of a bind mount.
        for dot in (b".", b".."):
            for where, listing in (("the volume's root", root_log), ("the volume's root bound elsewhere",
                                                                    bound_root_log)):
                if b"\r\n\r\n" + dot + b"\r\n" in listing:
                    failures.append("%s lists %r" % (where, dot))
            for where, listing in (("data", log), ("data bound elsewhere", bound_data_log)):
                if b"\r\n\r\n" + dot + b"\r\n" not in listing:
                    failures.append("%s lists no %r" % (where, dot))
        if expected("long name file.txt", 5)[1] not in bound_data_log:
            failures.append("data bound elsewhere: the block of long name file.txt is not the volume's")
        root_data = expected("data", parent=mnt)[1]
        if b"\r\n\r\n" + root_data not in root_log:
            failures.append("the volume's root: block of data not found; expected\n" + root_data.decode("latin-1"))
        if len(sys.argv) > 2:
            failures += failed_status_reads(sys.argv[2], tool, tool_dir, folder, expected)
        if failures:
            print("FAILED:\n" + "\n".join(failures) + "\n--- log ---\n" + log.decode("latin-1") +
                  "\n--- log of the root ---\n" + root_log.decode("latin-1"))
            return 1
        print("passed: the NTFS dump matches the volume's own record")
        return 0
    finally:
        for target in binds:
            subprocess.run(["umount", target], check=False)
        if mounted:
            subprocess.run(["umount", mnt], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
