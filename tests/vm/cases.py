"""Runs in the virtual machine (tests/vm/cases.sh): lists folders on the kernel's
vfat, exfat, ntfs3 and cifs drivers and on a share of its SMB server (ksmbd), and
compares every record with what tools no one here wrote say of the same volume:
mtools' mattrib and mdir for FAT, the raw directory entries for exFAT, ntfs-3g's
attributes of the same image for ntfs3, smbclient's allinfo and the UNC path for a
Samba share mounted with cifs, Samba's own reading of user.DOSATTRIB and smbclient's
allinfo for ksmbd. Each case makes its volume in /tmp (a scratch file system) and
prints what differs. The same cases run on each kernel the stage boots; where one
gives less (6.1: no exFAT attribute ioctl, no ntfs3), the case checks what the dump
then shows, or is skipped saying why."""
import glob
import os
import pwd
import re
import secrets
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import log_reader  # noqa: E402 (tests/, beside this folder)
import ntfs_image  # noqa: E402
import smb_server  # noqa: E402

SPARSE, NORMAL, DIRECTORY, ARCHIVE, SYSTEM, HIDDEN, READONLY = 0x200, 0x80, 0x10, 0x20, 0x4, 0x2, 0x1
FAT_MAGIC, EXFAT_MAGIC = 0x4D44, 0x2011BAB0


class Skipped(Exception):
    """A case this kernel cannot run, for a reason README states."""


def kernel_version():
    return tuple(int(n) for n in re.match(r"(\d+)\.(\d+)", os.uname().release).groups())


def lacking(driver):
    """Whether this kernel is one that scripts/vm-test.sh names as built without
    `driver` (any other driver missing fails its case)."""
    return driver in os.environ.get("TOLVANE_VM_LACKS", "").split()


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def dump(tool, folder, environment=None, prefix=()):
    """The tool's exit status and its records of `folder` (dump_text), None where it
    wrote no single log; `prefix` runs it (taskset ...)."""
    for log in glob.glob(os.path.join(os.path.dirname(tool), "Tolvane-*.log")):
        os.remove(log)
    status = subprocess.run([*prefix, tool, folder], capture_output=True, env=environment).returncode
    logs = glob.glob(os.path.join(os.path.dirname(tool), "Tolvane-*.log"))
    if len(logs) != 1:
        return status, None
    return status, dump_text(open(logs[0], "rb").read())[1]


def dump_through_cifs(tool, url, where, server):
    """The tool's exit status and records (dump) of the share `url` mounted with the
    kernel's client at the new folder `where`, signed in as the server's user."""
    os.mkdir(where)
    subprocess.run(["mount", "-t", "cifs", url, where, "-o",
                    "ip=127.0.0.1,username=%s,password=%s" % (server.user, server.password)], check=True)
    try:
        return dump(tool, where)
    finally:
        subprocess.run(["umount", where], check=True)


def dump_text(log):
    """The folder line a log starts with and its records: name -> (short name,
    attribute word, fields), read with the tests' own reader; no records where the
    log does not end with a whole block."""
    dump = log_reader.read(log)
    if dump.header is None or dump.tail:
        return dump.header, None
    return dump.header, {r.name: (r.short, r.attributes, r.fields) for r in dump.records}


def windows_word(bits, directory):
    """The word Windows reports for the bits a FAT or exFAT entry keeps."""
    word = bits & (READONLY | HIDDEN | SYSTEM | ARCHIVE) | (DIRECTORY if directory else 0)
    return word or NORMAL


def table_word(path):
    """The word README's table gives an entry from its status alone (file, folder)."""
    status = os.lstat(path)
    name = os.path.basename(path)
    word = DIRECTORY if stat.S_ISDIR(status.st_mode) else 0
    if stat.S_ISREG(status.st_mode):
        word |= ARCHIVE | (SPARSE if status.st_blocks * 512 < status.st_size else 0)
    if name.startswith(".") and name not in (".", ".."):
        word |= HIDDEN
    if not status.st_mode & 0o222:
        word |= READONLY
    return word


class Mount:
    """An image mounted through a loop device for the life of a with-block."""

    def __init__(self, image, kind, where, options=""):
        self.image, self.kind, self.where, self.options = image, kind, where, options

    def __enter__(self):
        os.makedirs(self.where, exist_ok=True)
        command = ["mount", "-t", self.kind, "-o", "loop" + ("," + self.options if self.options else ""),
                   self.image, self.where]
        subprocess.run(command, check=True)
        return self.where

    def __exit__(self, failed, *_):
        # Where the block failed, a volume still busy does not hide why.
        subprocess.run(["umount", self.where], check=failed is None)


def compare(failures, label, tool, folder, expected, dots):
    """Every entry of `expected` (name -> (short name, word)) as the tool dumps it,
    no other entry but "." and ".." where `dots` says they are listed."""
    status, records = dump(tool, folder)
    if status != 0 or records is None:
        failures.append("%s: the tool ended with status %d, %s" % (label, status,
                        "no log" if records is None else "log kept"))
        return
    names = set(expected) | ({".", ".."} if dots else set())
    if set(records) != names:
        failures.append("%s: entries %s, expected %s" % (label, sorted(records), sorted(names)))
    for name, (short, word) in expected.items():
        if name not in records:
            continue
        got_short, got_word, _ = records[name]
        if (got_short, got_word) != (short, word):
            failures.append("%s: %r is (%r, 0x%X), the image says (%r, 0x%X)"
                            % (label, name, got_short, got_word, short, word))


# --- FAT: made and read with mtools, listed through vfat ----------------------------

FAT_FILES = ["hidden.txt", "system.sys", "allbits.txt", "noarch.txt", "a long file name.txt",
             "MixedCase.htm", ".dotfile", "lower.txt", "UPPER.TXT"]
FAT_ATTRIBUTES = [("+h", "hidden.txt"), ("+s", "system.sys"), ("+r", "allbits.txt"), ("+h", "allbits.txt"),
                  ("+s", "allbits.txt"), ("-a", "allbits.txt"), ("-a", "noarch.txt"), ("+h", "Hidden Folder")]


def mtools_view(image, folder):
    """name -> (short name, word) of every entry of `folder` as mtools reads the image:
    the bits from mattrib, the names and kinds from mdir."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    kinds, shorts = {}, {}
    for line in run("mdir", "-a", "-i", image, "::" + folder, env=env).splitlines():
        # mdir writes an hour before 10 with one digit (" 0:28"): from midnight to ten
        # o'clock a two-digit pattern matched no entry.
        m = re.match(r"(.{8}) (.{3}) +(<DIR>|\d+) +\d{4}-\d\d-\d\d +\d?\d:\d\d ?(?: (.*))?$", line)
        if not m:
            continue
        base, extension = m.group(1).rstrip(), m.group(2).rstrip()
        short = base + ("." + extension if extension else "")
        name = m.group(4) or short
        if name in (".", ".."):
            continue
        kinds[name] = m.group(3) == "<DIR>"
        shorts[name] = short if m.group(4) else ""
    view = {}
    for line in run("mattrib", "-i", image, "::" + folder.rstrip("/") + "/*", env=env).splitlines():
        letters, path = line[:12], line[12:].strip()
        name = path.rsplit("/", 1)[-1]
        if name in (".", ".."):
            continue
        bits = sum(bit for letter, bit in (("A", ARCHIVE), ("S", SYSTEM), ("H", HIDDEN), ("R", READONLY))
                   if letter in letters)
        view[name] = (shorts[name], windows_word(bits, kinds[name]))
    return view


def fat_case(tool, work):
    failures = []
    image = os.path.join(work, "fat.img")
    run("mkfs.fat", "-C", "-F", "16", "-n", "TOLVANE", image, "16384")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    content = os.path.join(work, "content")
    with open(content, "w") as f:
        f.write("some bytes\n")
    for name in FAT_FILES:
        run("mcopy", "-i", image, content, "::/" + name, env=env)
    run("mmd", "-i", image, "::/Hidden Folder", "::/sub", env=env)
    run("mcopy", "-i", image, content, "::/sub/inner file.txt", env=env)
    run("mcopy", "-i", image, content, "::/sub/INNER.TXT", env=env)
    for change, name in FAT_ATTRIBUTES:
        run("mattrib", "-i", image, change, "::/" + name, env=env)
    root, sub = mtools_view(image, "/"), mtools_view(image, "/sub")
    where = os.path.join(work, "fat")
    with Mount(image, "vfat", where, "utf8"):
        compare(failures, "vfat root", tool, where, root, dots=False)
        compare(failures, "vfat subfolder", tool, os.path.join(where, "sub"), sub, dots=True)
        # The volume's root mounted again elsewhere is still the root; a subfolder
        # bind-mounted on its own is not.
        for source, view, dots in ((where, root, False), (os.path.join(where, "sub"), sub, True)):
            bound = os.path.join(work, "bound")
            os.makedirs(bound, exist_ok=True)
            subprocess.run(["mount", "--bind", source, bound], check=True)
            try:
                compare(failures, "vfat %s bind-mounted" % source, tool, bound, view, dots)
            finally:
                subprocess.run(["umount", bound], check=True)
        fat_folder_removed(failures, tool, where)
    return failures


def fat_folder_removed(failures, tool, where):
    """A folder removed while it is listed, just before its second file's query (the
    shim's folder-removed rule): the driver's next read of the dead folder fails with
    ENOENT, which ends the listing as readdir ends it; the run ends 0 with the entries
    before. On one CPU, one entry at a time: no window reads the names ahead."""
    shim = os.path.join(os.path.dirname(tool), "libfault_shim.so")
    if not os.path.exists(shim):
        failures.append("vfat folder removed: no fault shim beside the tool (scripts/vm-test.sh hands in the "
                        "one built beside it: the linux preset's)")
        return
    folder = os.path.join(where, "going")
    os.mkdir(folder)
    for name in ("first.txt", "second.txt", "third.txt"):
        with open(os.path.join(folder, name), "w") as f:
            f.write("x")
    environment = dict(os.environ, LD_PRELOAD=shim, TOLVANE_FAULTS="openat:folder-removed:1:second.txt")
    status, records = dump(tool, folder, environment, prefix=("taskset", "-c", "0"))
    if os.path.exists(folder):
        failures.append("vfat folder removed: the shim did not remove %s" % folder)
    elif status != 0 or records is None or set(records) != {".", "..", "first.txt"}:
        failures.append("vfat folder removed: status %d, entries %s; expected status 0 and ., .., first.txt"
                        % (status, "none (no log)" if records is None else sorted(records)))


def fat_refused_case(tool, work):
    """Under a mount's fmask an unprivileged reader cannot open a file for its byte:
    the record keeps the table's bits and the run ends with status 1."""
    failures = []
    image = os.path.join(work, "refused.img")
    run("mkfs.fat", "-C", "-F", "16", image, "16384")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    content = os.path.join(work, "content")
    with open(content, "w") as f:
        f.write("some bytes\n")
    run("mcopy", "-i", image, content, "::/hidden.txt", env=env)
    run("mattrib", "-i", image, "+h", "::/hidden.txt", env=env)
    run("mmd", "-i", image, "::/folder", env=env)
    run("mattrib", "-i", image, "+h", "::/folder", env=env)
    where = os.path.join(work, "refused")
    own_tool = unprivileged_copy(tool, work)
    tool_dir = os.path.dirname(own_tool)
    with Mount(image, "vfat", where, "fmask=0077,dmask=0022"):
        for log in glob.glob(os.path.join(tool_dir, "Tolvane-*.log")):
            os.remove(log)
        status = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", own_tool, where],
                                capture_output=True).returncode
        logs = glob.glob(os.path.join(tool_dir, "Tolvane-*.log"))
        if status != 1 or len(logs) != 1:
            failures.append("vfat under fmask: status %d and %d logs, expected status 1 and one log" % (status, len(logs)))
            return failures
        _, records = dump_text(open(logs[0], "rb").read())
        records = records or {}
        want = {"hidden.txt": 0x20, "folder": 0x12}  # the table's ARCHIVE; the folder's byte was readable
        for name, word in want.items():
            got = records.get(name, (None, None))[1]
            if got != word:
                failures.append("vfat under fmask: %r has word %s, expected 0x%X" % (name, got, word))
    return failures


# --- exFAT: made with exfatprogs, the bits set through the driver, read raw ----------

def exfat_entries(image, folder_path):
    """name -> (attribute bits, directory) of the entries of a folder, read from the
    image's own directory entries: File (0x85), Stream Extension (0xC0), File Name
    (0xC1), clusters followed through the FAT or, where the stream says so, contiguous."""
    data = open(image, "rb").read()
    fat_offset, = struct.unpack_from("<I", data, 80)
    heap_offset, = struct.unpack_from("<I", data, 88)
    root_cluster, = struct.unpack_from("<I", data, 96)
    sector = 1 << data[108]
    cluster = sector << data[109]

    def clusters(first, contiguous, length):
        if contiguous:
            return [first + i for i in range((length + cluster - 1) // cluster)]
        chain, c = [], first
        while 2 <= c < 0xFFFFFFF7:
            chain.append(c)
            c, = struct.unpack_from("<I", data, fat_offset * sector + 4 * c)
        return chain

    def read(chain):
        return b"".join(data[heap_offset * sector + (c - 2) * cluster:][:cluster] for c in chain)

    def listing(chain):
        raw, entries, i = read(chain), {}, 0
        while i + 32 <= len(raw) and raw[i] != 0:
            if raw[i] == 0x85:
                count, attributes = raw[i + 1], struct.unpack_from("<H", raw, i + 4)[0]
                stream = raw[i + 32:i + 64]
                length, flags = stream[3], stream[1]
                first, size = struct.unpack_from("<IQ", stream, 20)
                name = b"".join(raw[i + 32 * k + 2:i + 32 * k + 32] for k in range(2, count + 1))
                name = name.decode("utf-16-le")[:length]
                entries[name] = (attributes, clusters(first, flags & 2, size))
                i += 32 * (count + 1)
            else:
                i += 32
        return entries

    entries = listing(clusters(root_cluster, False, 0))
    for part in [p for p in folder_path.split("/") if p]:
        entries = listing(entries[part][1])
    return {name: (attributes, bool(attributes & DIRECTORY)) for name, (attributes, _) in entries.items()}


def exfat_case(tool, work):
    """On 6.12 and later each entry's bits as the image holds them; before 6.12, whose
    exfat answers the attribute ioctl with ENOTTY, exactly the table's."""
    failures = []
    ioctl = kernel_version() >= (6, 12)
    image = os.path.join(work, "exfat.img")
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    run("mkfs.exfat", image)
    where = os.path.join(work, "exfat")
    changes = [("+h", "hidden.txt"), ("+s", "system.sys"), ("+r", "allbits.txt"), ("+h", "allbits.txt"),
               ("+s", "allbits.txt"), ("-a", "allbits.txt"), ("-a", "noarch.txt"), ("+h", "Hidden Folder")]
    with Mount(image, "exfat", where):
        for name in ["hidden.txt", "system.sys", "allbits.txt", "noarch.txt", ".dotfile", "plain.txt", "readonly.txt"]:
            with open(os.path.join(where, name), "w") as f:
                f.write("some bytes\n")
        for name in ["Hidden Folder", "sub"]:
            os.mkdir(os.path.join(where, name))
        with open(os.path.join(where, "sub", "inner.txt"), "w") as f:
            f.write("x")
        # READONLY through the mode, which every kernel's exfat keeps in the entry.
        readonly = os.path.join(where, "readonly.txt")
        os.chmod(readonly, stat.S_IMODE(os.stat(readonly).st_mode) & ~0o222)
        for change, name in changes:
            set_bits = subprocess.run(["fatattr", change, os.path.join(where, name)], capture_output=True, text=True)
            refused = set_bits.returncode != 0
            if ioctl and refused:
                failures.append("exfat: fatattr %s %s: %s" % (change, name, set_bits.stderr.strip()))
            elif not ioctl and (not refused or os.strerror(25) not in set_bits.stderr):  # ENOTTY
                failures.append("exfat on %s: fatattr %s %s was not refused with ENOTTY: status %d, %r"
                                % (os.uname().release, change, name, set_bits.returncode, set_bits.stderr.strip()))
    if failures:
        return failures
    views = {folder: {name: ("", windows_word(bits, directory))
                      for name, (bits, directory) in exfat_entries(image, folder).items()}
             for folder in ("/", "/sub")}
    if ioctl and views["/"]["noarch.txt"][1] != NORMAL:
        failures.append("exfat: the image holds no entry without bits: %r" % views["/"])
    with Mount(image, "exfat", where):
        for folder, path, dots in (("/", where, False), ("/sub", os.path.join(where, "sub"), True)):
            view = views[folder]
            if not ioctl:
                view = {name: ("", table_word(os.path.join(path, name))) for name in view}
            compare(failures, "exfat %s%s" % (folder, "" if ioctl else " (no attribute ioctl: the table's bits)"),
                    tool, path, view, dots)
    return failures


# --- ntfs3: an image made and filled with ntfs-3g, then mounted with the kernel's driver

def ntfs3g_view(folder):
    """name -> (word, creation, write, access) of every entry of `folder` as ntfs-3g
    keeps them (system.ntfs_attrib, system.ntfs_times), read with getfattr."""
    view = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        values = []
        for attribute in ("system.ntfs_attrib", "system.ntfs_times"):
            values.append(subprocess.run(["getfattr", "-h", "--only-values", "-n", attribute, path],
                                         capture_output=True, check=True).stdout)
        word, = struct.unpack("<I", values[0])
        view[name] = (word,) + struct.unpack("<QQQ", values[1][:24])
    return view


def log_of(tool, folder, user=None):
    """The tool's exit status and its log of `folder` (b"" where it wrote no single one),
    run as root or as `user`."""
    for log in glob.glob(os.path.join(os.path.dirname(tool), "Tolvane-*.log")):
        os.remove(log)
    command = [tool, folder]
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
    status = subprocess.run(command, capture_output=True).returncode
    logs = glob.glob(os.path.join(os.path.dirname(tool), "Tolvane-*.log"))
    return status, open(logs[0], "rb").read() if len(logs) == 1 else b""


def unprivileged_copy(tool, work):
    """The tool copied where user 65534 may run it and write its log."""
    tool_dir = os.path.join(work, "unprivileged")
    os.makedirs(tool_dir, exist_ok=True)
    os.chmod(tool_dir, 0o777)
    own_tool = os.path.join(tool_dir, "tolvane")
    shutil.copy(tool, own_tool)
    os.chmod(own_tool, 0o755)
    return own_tool


def index_blocks(log, readdir):
    """narrowed name: block of a log's records but "." and "..", and whether the log
    lists exactly the names `readdir` gives (and no more than those two besides)."""
    dump = log_reader.read(log)
    blocks = {r.name: r.text for r in dump.records if r.name not in (".", "..")}
    return blocks, not dump.tail and set(blocks) == readdir


# The folders of the ntfs3 case: the root, one of a single entry, and one whose index
# has grown past its root, of names that collate otherwise than their bytes (case,
# accents, "_"), where readdir's order (the root's entries, then each block's) is not
# the index's.
NTFS_FOLDERS = ("", "sub", "many")
MANY = ["%s %03d.txt" % (("Item", "item", "ITEM", "\u00cetem", "_item")[i % 5], i) for i in range(300)]


def ntfs3_case(tool, work):
    """One image, made and filled through ntfs-3g, mounted with either driver: where the
    volume can be read (root), both dumps are the folders' own index, as read here from
    the image (tests/ntfs_image.py), short names and reparse tags included; ntfs3's own
    view, which an unprivileged user gets, is ntfs-3g's attributes as far as README
    says ntfs3 gives them."""
    if lacking("ntfs3"):
        raise Skipped("%s is built without ntfs3: there ntfs-3g is the NTFS driver" % os.uname().release)
    failures = []
    image = os.path.join(work, "ntfs.img")
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    run("mkntfs", "-F", "-q", "-f", image)
    where = os.path.join(work, "ntfs")
    os.mkdir(where)
    run("ntfs-3g", image, where)
    try:
        for name, word in (("hidden.txt", 0x22), ("system.sys", 0x24), ("allbits.txt", 0x07), ("noarch.txt", 0),
                           ("plain.txt", None), (".dotfile", None), ("a long file name.txt", None)):
            path = os.path.join(where, name)
            with open(path, "w") as f:
                f.write("some bytes\n")
            if word is not None:
                ntfs_image.set_attributes(path, word)
        ntfs_image.set_dos_name(os.path.join(where, "a long file name.txt"), "ALONGF~1.TXT")
        for name, word in (("Hidden Folder", 0x12), ("sub", None)):
            os.mkdir(os.path.join(where, name))
            if word is not None:
                ntfs_image.set_attributes(os.path.join(where, name), word)
        with open(os.path.join(where, "sub", "inner.txt"), "w") as f:
            f.write("x")
        os.mkdir(os.path.join(where, "many"))
        for name in MANY:
            open(os.path.join(where, "many", name), "w").close()
        ntfs_image.make_links(where)
    finally:
        run("umount", where)
    # Read on a mount of its own: a file that has just become a link is another kind of
    # inode than the one the kernel's FUSE cache holds, which answers EIO until its entry
    # times out (a second), so the view taken at once failed or passed by the clock.
    run("ntfs-3g", image, where)
    try:
        # The subfolder first: listing it moves its access time, which the root's view holds.
        views = {folder: ntfs3g_view(os.path.join(where, folder)) for folder in ("sub", "")}
    finally:
        run("umount", where)
    with ntfs_image.Image(image) as read:
        indexes = {folder: ntfs_image.index_records(read.index("/" + folder)) for folder in NTFS_FOLDERS}
        walks = {folder: [log_reader.narrow(e.name) for e in read.index("/" + folder).entries
                          if e.namespace != ntfs_image.DOS] for folder in NTFS_FOLDERS}
    # Read-only from here on: no access time moves between the views.
    dumps = {}
    run("ntfs-3g", "-o", "ro", image, where)
    try:
        for folder in NTFS_FOLDERS:
            dumps["ntfs-3g", folder] = log_of(tool, os.path.join(where, folder))
    finally:
        run("umount", where)
    unprivileged = unprivileged_copy(tool, work)
    with Mount(image, "ntfs3", where, "ro"):
        for folder in NTFS_FOLDERS:
            dumps["ntfs3", folder] = log_of(tool, os.path.join(where, folder))
        listed = {folder: [log_reader.narrow(n) for n in os.listdir(os.path.join(where, folder))]
                  for folder in NTFS_FOLDERS}
        readdir = {folder: set(names) for folder, names in listed.items()}
        own_view = {folder: log_of(unprivileged, os.path.join(where, folder), user=65534) for folder in NTFS_FOLDERS}
        # A link whose target ntfs3 reaches is a folder to it.
        leads_to_folder = {folder: {n for n in os.listdir(os.path.join(where, folder))
                                    if os.path.isdir(os.path.join(where, folder, n))} for folder in ("", "sub")}
    for folder in NTFS_FOLDERS:
        # As Windows lists the folder: "." and ".." first where listed, then its index
        # walked in order, in the index's view and in ntfs3's own view alike.
        in_order = ([".", ".."] if folder else []) + [n for n in walks[folder] if n in readdir[folder]]
        for view, (status, log) in (("ntfs-3g, the index's view", dumps["ntfs-3g", folder]),
                                    ("ntfs3, the index's view", dumps["ntfs3", folder]),
                                    ("ntfs3's own view", own_view[folder])):
            order = [r.name for r in log_reader.read(log).records]
            if order != in_order:
                failures.append("ntfs %s, %s: listed in the order %s, the index's is %s"
                                % (folder or "root", view, order[:8], in_order[:8]))
    if listed["many"] == walks["many"]:
        failures.append("ntfs many: ntfs3's readdir gives the index's order, which the case is to tell apart")
    for folder in NTFS_FOLDERS:
        label = folder or "root"
        want = {name: block for name, block in indexes[folder].items() if name in readdir[folder]}
        for driver in ("ntfs-3g", "ntfs3"):
            status, log = dumps[driver, folder]
            blocks, names_right = index_blocks(log, readdir[folder])
            if status != 0 or not names_right:
                failures.append("%s %s, the index's view: status %d, entries %s, readdir gives %s"
                                % (driver, label, status, sorted(blocks), sorted(readdir[folder])))
            for name in sorted(set(blocks) & set(want)):
                if blocks[name] != want[name]:
                    failures.append("%s %s: %r is\n%sthe index holds\n%s" % (
                        driver, label, name, blocks[name].decode("latin-1"), want[name].decode("latin-1")))
        if index_blocks(dumps["ntfs-3g", folder][1], readdir[folder])[0] != \
                index_blocks(dumps["ntfs3", folder][1], readdir[folder])[0]:
            failures.append("ntfs %s: the two drivers' dumps differ (\".\" and \"..\" aside)" % label)
    for folder, dots in (("", False), ("sub", True)):
        label = "ntfs3's own view, " + (folder or "root")
        status, log = own_view[folder]
        records = dump_text(log)[1] if log else None
        if status != 0 or records is None:
            failures.append("%s: the tool ended with status %d" % (label, status))
            continue
        expected = set(views[folder]) | ({".", ".."} if dots else set())
        if set(records) != expected:
            failures.append("%s: entries %s, ntfs-3g lists %s" % (label, sorted(records), sorted(expected)))
        for name, (word, creation, write, access) in views[folder].items():
            if name not in records:
                continue
            short, got, fields = records[name]
            if word & 0x400:
                # What README names: ntfs3 shows a reparse point as a link, which
                # statx gives no birth time, and one that leads nowhere here no
                # DIRECTORY.
                creation = 0
                if name not in leads_to_folder[folder]:
                    word &= ~DIRECTORY
            told = (word, creation, write, access)
            shown = (got,) + tuple(int(fields[f]) for f in ("ftCreationTime", "ftLastWriteTime", "ftLastAccessTime"))
            if name == "interix link":
                continue  # a regular file to ntfs3, a link to ntfs-3g: README says so
            if shown != told or short:
                failures.append("%s: %r is (0x%X, %d, %d, %d) short %r, ntfs-3g says (0x%X, %d, %d, %d)"
                                % ((label, name) + shown[:1] + shown[1:] + (short,) + told))
    return failures


# --- cifs: a Samba share mounted with the kernel's client, beside its UNC path --------

CIFS_FILES = ["hidden.txt", "system.sys", "allbits.txt", "noarch.txt", "plain.txt", ".dotfile"]
CIFS_CHANGES = ['setmode hidden.txt +h', 'setmode system.sys +s', 'setmode allbits.txt +rhs',
                'setmode allbits.txt -a', 'setmode noarch.txt -a', 'setmode "Hidden Folder" +h']


def ext4_volume(work, name):
    """A scratch ext4 volume at work/name for a with-block: a folder that keeps user
    attributes, as an SMB server's folder does (6.1's tmpfs keeps none)."""
    image = os.path.join(work, name + ".img")
    run("mkfs.ext4", "-q", "-F", image, "32M")
    return Mount(image, "ext4", os.path.join(work, name))


def cifs_case(tool, work):
    with ext4_volume(work, "samba") as volume:
        return samba_through_cifs(tool, work, os.path.join(volume, "share"))


def samba_through_cifs(tool, work, share):
    failures = []
    os.mkdir(share)
    local = os.path.join(work, "local.txt")
    with open(local, "w") as f:
        f.write("some bytes\n")
    with smb_server.SambaServer({"t": share}, start_timeout=180) as server:
        # One smbclient call for all of it: each one costs seconds here.
        server.client(*['put local.txt "%s"' % n for n in CIFS_FILES], 'mkdir "Hidden Folder"', "mkdir sub",
                      *CIFS_CHANGES, cwd=work, timeout=180)
        told = dict(zip(CIFS_FILES + ["Hidden Folder", "sub"],
                        server.allinfo_all(CIFS_FILES + ["Hidden Folder", "sub"])))
        status, mounted = dump_through_cifs(tool, "//127.0.0.1/t", os.path.join(work, "cifs"), server)
        unc_status, unc = dump(tool, "//127.0.0.1/t", dict(os.environ, **server.credentials()))
    if status != 0 or mounted is None or unc_status != 0 or unc is None:
        return ["cifs: the mount's listing ended with %d, the UNC path's with %d" % (status, unc_status)]
    names = {n for n in mounted if n not in (".", "..")}
    if names != {n for n in unc if n not in (".", "..")} or names != set(told):
        failures.append("cifs: the mount lists %s, the UNC path %s" % (sorted(mounted), sorted(unc)))
    for name in sorted(names & set(unc) & set(told)):
        word, unc_word = mounted[name][1], unc[name][1]
        created, unc_created = (int(r[name][2]["ftCreationTime"]) for r in (mounted, unc))
        if word != told[name]["attributes"] or word != unc_word:
            failures.append("cifs: %r has word 0x%X; allinfo says 0x%X, the UNC path 0x%X"
                            % (name, word, told[name]["attributes"], unc_word))
        # allinfo prints whole seconds; the UNC path gives the server's FILETIME itself.
        if created != unc_created or abs(created - told[name]["create_time"]) >= 10**7:
            failures.append("cifs: %r was created at %d; the UNC path says %d, allinfo %d"
                            % (name, created, unc_created, told[name]["create_time"]))
    return failures


# --- ksmbd: the kernel's SMB server, its share on ext4, by three routes ----------------

KSMBD_FILES = CIFS_FILES + ["created.txt"]
KSMBD_FOLDERS = ["Hidden Folder", "sub", "created folder"]
KSMBD_CHANGES = CIFS_CHANGES + ["setmode sub +r", 'utimes created.txt "2001:01:01-00:00:00" -1 -1 -1',
                                'utimes "created folder" "2001:01:01-00:00:00" -1 -1 -1']
# 1969-12-31 23:59:59 UTC, the Unix time -1, and 1901-12-13 20:45:52 UTC, ext4's oldest.
UNIX_MINUS_ONE = (smb_server.EPOCH_DIFFERENCE - 1) * 10**7
EXT4_OLDEST = (smb_server.EPOCH_DIFFERENCE - 2**31) * 10**7


class KsmbdOops(Exception):
    """The kernel's ksmbd oopsed: its report's first lines."""


def ksmbd_oops():
    """What the kernel's log says of an Oops in ksmbd (the fault, where, and ksmbd's
    part of the call trace), None where it holds none."""
    log = run("dmesg")
    at = log.find("BUG: ")
    if at < 0 or "[ksmbd]" not in log[at:]:
        return None
    lines = log[at:].splitlines()[:40]
    return "\n".join(dict.fromkeys(line.split("] ", 1)[-1] for line in lines
                                   if "BUG: " in line or "RIP: " in line or "[ksmbd]" in line))


def port_445_listens():
    return any(line.split()[1].endswith(":01BD") and line.split()[3] == "0A"
               for table in ("/proc/net/tcp", "/proc/net/tcp6") for line in open(table).readlines()[1:])


def stop_smbd(timeout=10):
    """Ends an smbd that runs in this machine: it and ksmbd both want port 445."""
    pids = [int(p) for p in os.listdir("/proc") if p.isdigit() and _comm(p) == "smbd"]
    for pid in pids:
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + timeout
    while any(_comm(str(pid)) == "smbd" for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.1)


def _comm(pid):
    try:
        with open("/proc/%s/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def ksmbd_tools_version(tools):
    """(major, minor) of Debian's ksmbd.tools, from its -V (3.4 prints it on the standard
    output, 3.5 as a log line on the standard error)."""
    said = subprocess.run(["ksmbd.control", "-V"], executable=tools, capture_output=True, text=True)
    found = re.search(r"ksmbd-tools version : (\d+)\.(\d+)", said.stdout + said.stderr)
    if not found:
        raise RuntimeError("ksmbd.control -V named no version: %s%s" % (said.stdout, said.stderr))
    return int(found[1]), int(found[2])


class KsmbdServer:
    """ksmbd sharing `folder` as "share" for the life of a with-block: its user (this
    process's own account, which ksmbd maps by name) and share made with
    ksmbd.adduser and ksmbd.addshare in a folder of the case's own, ksmbd.mountd
    started, and at the end ksmbd and ksmbd.mountd stopped with ksmbd.control.
    `tools` is Debian's ksmbd.tools, which acts as the program its argv[0] names."""

    def __init__(self, folder, work, tools, timeout=120):
        self.tools, self.user, self.password = tools, pwd.getpwuid(os.geteuid()).pw_name, secrets.token_urlsafe(18)
        self.work = os.path.join(work, "ksmbd")
        os.mkdir(self.work, 0o700)
        self.config, users = os.path.join(self.work, "ksmbd.conf"), os.path.join(self.work, "ksmbdpwd.db")
        with open(self.config, "w") as f:
            f.write("[global]\n\tserver string = tolvane test\n")
        # ksmbd opens the share's path in the kernel's own threads, which see the
        # machine's root, not this chroot (tests/vm/init).
        # ksmbd-tools 3.5 (Debian 13) names the files otherwise than 3.4 (Debian 12): the
        # configuration -C (3.4: -c), the user database -P (3.4: adduser's -i, mountd's
        # -u), and takes a share's parameters one to an -o (3.4: one -o of lines).
        newer = ksmbd_tools_version(tools) >= (3, 5)
        config = ["-C" if newer else "-c", self.config]
        share = ["path = %s" % (os.environ.get("TOLVANE_VM_ROOT", "") + folder), "read only = no"]
        share = [o for line in share for o in ("-o", line)] if newer else ["-o", "\n".join(share)]
        self._tool("ksmbd.addshare", *config, "-a", "share", *share)
        self._tool("ksmbd.adduser", *config, "-P" if newer else "-i", users, "-a", self.user, "-p", self.password)
        self.authentication = os.path.join(self.work, "client.auth")
        with open(self.authentication, "w") as f:
            f.write("username = %s\npassword = %s\n" % (self.user, self.password))
        self.client_config = os.path.join(self.work, "smb.conf")
        open(self.client_config, "w").close()
        stop_smbd()
        if port_445_listens():
            raise RuntimeError("port 445 is taken before ksmbd starts")
        self.oopsed = False
        self._log = open(os.path.join(self.work, "mountd.log"), "w")
        self.mountd = subprocess.Popen(["ksmbd.mountd", "-n", *config, "-P" if newer else "-u", users], executable=tools,
                                       stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
        try:
            self._wait_answering(timeout)
        except BaseException:
            self.close()
            raise

    def _tool(self, name, *arguments):
        subprocess.run([name, *arguments], executable=self.tools, check=True, capture_output=True, text=True)

    def _wait_answering(self, timeout):
        """Until a client lists the share; an Oops in ksmbd ends the wait at once."""
        deadline = time.monotonic() + timeout
        while not port_445_listens():
            if self.mountd.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("ksmbd did not listen on port 445 (ksmbd.mountd: %s):\n%s"
                                   % (self.mountd.returncode, self.log()))
            time.sleep(0.1)
        probe = subprocess.Popen(self.smbclient_command("ls"), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, env=dict(os.environ, TZ="UTC"))
        while probe.poll() is None:
            oops = ksmbd_oops()
            if oops or time.monotonic() > deadline:
                probe.kill()
                probe.wait()
                if oops:
                    self.oopsed = True
                    raise KsmbdOops(oops)
                raise RuntimeError("ksmbd did not answer `smbclient -c ls` within %d s" % timeout)
            time.sleep(0.5)
        said = probe.stdout.read()
        if probe.returncode != 0 or "NT_STATUS_" in said:
            raise smb_server.SmbClientError("ksmbd refused `smbclient -c ls`: %s\n%s" % (said, self.log()))

    def smbclient_command(self, commands):
        return ["smbclient", "//127.0.0.1/share", "-s", self.client_config, "-A", self.authentication, "-c", commands]

    def client(self, *commands, cwd=None, timeout=180, allowing=()):
        """smbclient's `commands` in one connection, from `cwd` (for put); what it printed.
        `allowing`: whole lines that name a status and are no failure."""
        done = subprocess.run(self.smbclient_command("; ".join(commands)), capture_output=True, text=True,
                              cwd=cwd, timeout=timeout, env=dict(os.environ, TZ="UTC"), errors="surrogateescape")
        if smb_server.failed(done, allowing):
            raise smb_server.SmbClientError("smbclient %r: status %d\n%s%s"
                                            % (commands, done.returncode, done.stdout, done.stderr))
        return done.stdout

    def credentials(self):
        return {"USER": self.user, "PASSWD": self.password}

    def log(self):
        with open(os.path.join(self.work, "mountd.log"), errors="replace") as f:
            return f.read()

    def close(self):
        # After an Oops the kernel's shutdown waits for the connection its dead worker
        # held, for ever (ksmbd.control then never returns): ksmbd.mountd alone ends.
        if not self.oopsed:
            control = subprocess.Popen(["ksmbd.control", "-s"], executable=self.tools,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not ended(control, 30):
                control.kill()
        if self.oopsed or not ended(self.mountd, 30):
            self.mountd.kill()
            ended(self.mountd, 10)
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def ended(process, timeout):
    """Whether `process` ends within `timeout` seconds (one stuck in the kernel may not)."""
    try:
        process.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def ksmbd_kept(path):
    """What ksmbd keeps of `path` in user.DOSATTRIB, read by Samba's own bindings:
    the value's version, its attribute word and its creation time (signed, None where
    the value flags none)."""
    from samba.dcerpc import xattr
    from samba.ndr import ndr_unpack
    value = ndr_unpack(xattr.DOSATTRIB, os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False))
    info = value.info
    created = None
    if value.version in (3, 4, 5) and info.valid_flags & 0x10 and info.create_time:
        created = log_reader.signed(info.create_time, 64)
    return value.version, info.attrib, created


def ksmbd_case(tool, work, tools):
    """A folder on ext4 that ksmbd shares, filled by smbclient as a Windows client
    would: listed locally, each record is what ksmbd keeps in user.DOSATTRIB (Samba's
    version 4); by UNC path and through a cifs mount, what ksmbd tells its clients.
    Each against smbclient's allinfo, with the differences README's ksmbd section
    names."""
    failures = []
    local = os.path.join(work, "local.txt")
    with open(local, "w") as f:
        f.write("some bytes\n")
    names = KSMBD_FILES + KSMBD_FOLDERS
    with ext4_volume(work, "ksmbd-volume") as volume:
        share = os.path.join(volume, "share")
        os.mkdir(share)
        os.chmod(share, 0o777)
        try:
            server = KsmbdServer(share, work, tools)
        except KsmbdOops as oops:
            if "RIP: 0010:opinfo_put" in str(oops) and kernel_version()[:2] == (6, 1):
                raise Skipped("ksmbd of %s oopses at its first open, a NULL oplock in opinfo_put from smb2_open "
                              "(README: ksmbd, the kernel's SMB server):\n%s" % (os.uname().release, oops))
            raise
        with server:
            server.client(*['put local.txt "%s"' % n for n in KSMBD_FILES],
                          *['mkdir "%s"' % n for n in KSMBD_FOLDERS], *KSMBD_CHANGES, cwd=work)
            told = dict(zip(names, smb_server.allinfo_through(server.client, names, refusal="NT_STATUS_NOT_SUPPORTED")))
            kept = {name: ksmbd_kept(os.path.join(share, name)) for name in names}
            local_status, listed = dump(tool, share)
            unc_status, unc = dump(tool, "//127.0.0.1/share", dict(os.environ, **server.credentials()))
            cifs_status, mounted = dump_through_cifs(tool, "//127.0.0.1/share", os.path.join(work, "ksmbd-cifs"), server)
        routes = {"locally": (local_status, listed), "by UNC path": (unc_status, unc),
                  "through cifs": (cifs_status, mounted)}
        for route, (status, records) in routes.items():
            if status != 0 or records is None:
                failures.append("ksmbd %s: the tool ended with status %d, %s"
                                % (route, status, "no log" if records is None else "log kept"))
            elif set(records) != set(names) | {".", ".."}:
                failures.append("ksmbd %s: entries %s, expected %s" % (route, sorted(records), sorted(names)))
        if failures:
            return failures
        for name in names:
            directory = os.path.isdir(os.path.join(share, name))
            version, word, created = kept[name]
            info = told[name]
            dot = HIDDEN if name.startswith(".") else 0
            if version != 4 or created is None:
                failures.append("ksmbd: %r keeps version %d, creation time %s" % (name, version, created))
                continue
            if info["attributes"] != word:
                failures.append("ksmbd: %r keeps 0x%X, allinfo tells 0x%X" % (name, word, info["attributes"]))
            if not directory and not word & SPARSE:
                failures.append("ksmbd: %r keeps 0x%X, no SPARSE_FILE" % (name, word))
            # name: (word, creation time) by each route, as README says each of them.
            shown = {"locally": (windows_word(word | dot, directory), created),
                     "by UNC path": (info["attributes"] | dot, UNIX_MINUS_ONE if created == -1 else created),
                     "through cifs": (info["attributes"] | dot, created)}
            for route, (expected_word, expected_created) in shown.items():
                _, got_word, fields = routes[route][1][name]
                size = (fields["nFileSizeHigh"] & 0xFFFFFFFF) << 32 | fields["nFileSizeLow"] & 0xFFFFFFFF
                got = (got_word, fields["ftCreationTime"], size)
                expected = (expected_word, expected_created, info["size"])
                if got != expected:
                    failures.append("ksmbd %s: %r is (0x%X, %d, %d), expected (0x%X, %d, %d)"
                                    % ((route, name) + got + expected))
            if abs(shown["by UNC path"][1] - info["create_time"]) >= 10**7:
                failures.append("ksmbd: allinfo tells %r created at %d, the UNC path %d"
                                % (name, info["create_time"], shown["by UNC path"][1]))
            # The access time ksmbd set from setmode's -1; the cifs client raises it.
            if created == -1:
                accessed = tuple(records[name][2]["ftLastAccessTime"] for records in (listed, unc, mounted))
                raised = mounted[name][2]["ftLastWriteTime"]
                if accessed != (EXT4_OLDEST, EXT4_OLDEST, raised):
                    failures.append("ksmbd: %r keeps creation time -1; accessed %s locally, by UNC path, through "
                                    "cifs, not ext4's oldest twice and the write time" % (name, accessed))
            if unc[name][0]:
                failures.append("ksmbd by UNC path: %r has the short name %r" % (name, unc[name][0]))
        if not any(told[n]["short_name"] for n in names):
            failures.append("ksmbd: allinfo gives no short name of %s" % names)
    return failures


def main():
    tool_built, out = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="cases.")
    os.chmod(work, 0o755)  # the unprivileged run's tool lies inside
    tool_dir = os.path.join(work, "tool")
    os.mkdir(tool_dir)
    tool = os.path.join(tool_dir, "tolvane")
    shutil.copy(tool_built, tool)
    # The fault shim built beside the tool, where scripts/vm-test.sh handed one in.
    if os.path.exists(os.path.join(out, "libfault_shim.so")):
        shutil.copy(os.path.join(out, "libfault_shim.so"), tool_dir)
    failures = []
    # ksmbd's programs, which scripts/vm-test.sh put into the results folder.
    ksmbd_tools = os.path.join(work, "ksmbd.tools")
    shutil.copy(os.path.join(out, "ksmbd.tools"), ksmbd_tools)
    cases = {case.__name__: case for case in (fat_case, fat_refused_case, exfat_case, ntfs3_case, cifs_case)}
    cases["ksmbd_case"] = lambda tool, work: ksmbd_case(tool, work, ksmbd_tools)
    # The cases named after the tool and the results folder; every case where none is.
    for name in sys.argv[3:] or cases:
        started = time.monotonic()
        try:
            found = cases[name](tool, work)
        except Skipped as e:
            print("%s: skipped (%.0f s): %s" % (name, time.monotonic() - started, e))
            continue
        except Exception as e:  # reported as the case's failure; the other cases still run
            stderr = getattr(e, "stderr", None) or ""
            if isinstance(stderr, bytes):  # a run that captured bytes
                stderr = stderr.decode(errors="replace")
            found = ["%s: %s%s" % (name, e, (": " + stderr) if stderr else "")]
        print("%s: %s (%.0f s)" % (name, "passed" if not found else "FAILED", time.monotonic() - started))
        failures += found
    for failure in failures:
        print("  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
