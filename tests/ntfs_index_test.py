"""A folder on an NTFS volume mounted with ntfs-3g, where the user who lists it can read
the volume, is dumped from the folder's own $I30 index: for each name readdir gives
but "." and "..", that name's index entry as a Windows directory query returns it
(its times, data size, word, tag, and the short name of its DOS entry). Images are
made with mkntfs and filled through ntfs-3g (tests/ntfs_image.py); the differences a
Windows volume shows between a file's own record and its index entry are made by
editing the entry's bytes, each edit checked with ntfsinfo -v. Where the index
cannot be had (another user's mount, a volume the user cannot open, a folder changed
under the listing, a damaged index) the dump is the driver's view, as ntfs-3g's
system.ntfs_* attributes and lstat give it. Skipped where FUSE or root is missing;
the loop device cases where no loop device can be had."""
import glob
import os
import shutil
import stat
import struct
import subprocess

import pytest

import log_reader
import machine
import ntfs_image
from conftest import NtfsVolume, need
from ntfs_image import DOS, windows_word

UNPRIVILEGED = 65534
BIG, BIG_NAME = 10500, "file number %05d with a long name.txt"
INTERIX_TARGET = "target-of-link.txt"  # 18 characters: a 44-byte Interix file (8 + 2 * 18)
# Values the edits write, each unlike anything ntfs-3g wrote: times with digits below
# the second (ntfsinfo prints seconds), a size above 4 GiB, words with the index's own
# bits and with none.
T_2000, T_2004, T_2008, T_2012 = 125911584001234567, 127180000009876543, 128440000000000001, 129700000005555555
BIG_SIZE = 5000000123
# Names whose order in an index is not their bytes' order: case (names that differ in
# case alone too, which ntfs-3g makes POSIX names), accents, "$" and "_", digits, a
# character beyond the BMP; names the volume's table orders otherwise than ASCII alone
# would (\u00e9a before \u00c9b, \u0100 before \u00ff, whose upcase is U+0178); enough
# of them for the index to grow past its root.
COLLATED = ["$Dollar.txt", "_under.txt", "apple.txt", "Banana.txt", "ABC.txt", "abc.txt", "Abc.txt", "file10.txt",
            "File2.txt", "\u00e9t\u00e9.txt", "\u00c9t\u00e9 2.txt", "Zebra.txt", "z\u00e8bre.txt",
            "\U0001F600 smile.txt", "\ufffd.txt", "\u00e9a.txt", "\u00c9b.txt", "\u00ff.txt", "\u0100 macron.txt"] + \
    ["%s %03d.txt" % (("Item", "item", "ITEM", "\u00cetem", "_item")[i % 5], i) for i in range(400)]


# ---- the volumes ----------------------------------------------------------------------

def fill_main(mnt):
    big = os.path.join(mnt, "big")
    os.mkdir(big)
    for i in range(BIG):
        os.close(os.open(os.path.join(big, BIG_NAME % i), os.O_CREAT | os.O_WRONLY, 0o644))
    mixed = os.path.join(mnt, "mixed")
    os.mkdir(mixed)
    for i, name in enumerate(["Long File Name.txt", "ABC.TXT", "Def.txt", "plain.txt", "caf\u00e9 cr\u00e8me.txt"]):
        with open(os.path.join(mixed, name), "w") as f:
            f.write("x" * (i + 3))
    # A Win32 name and its DOS entry; a name that is its own short name (one entry,
    # Win32 and DOS); the same letters in another case, which ntfs-3g also makes one.
    for name, short in (("Long File Name.txt", "LONGFI~1.TXT"), ("ABC.TXT", "ABC.TXT"), ("Def.txt", "DEF.TXT")):
        ntfs_image.set_dos_name(os.path.join(mixed, name), short)
    ntfs_image.set_attributes(os.path.join(mixed, "plain.txt"), 0x27)
    os.mkdir(os.path.join(mixed, "Hidden Folder"))
    ntfs_image.set_attributes(os.path.join(mixed, "Hidden Folder"), 0x12)
    ntfs_image.make_links(mixed, INTERIX_TARGET)
    collated = os.path.join(mnt, "collated")
    os.mkdir(collated)
    for name in COLLATED:
        open(os.path.join(collated, name), "w").close()
    for folder, names in (("few", ["alpha.txt", "beta.txt", "gamma.txt"]),
                          # Names of several lengths put key fields at every offset of a block.
                          ("edited", ["edited %03d%s.txt" % (i, "x" * (i % 7)) for i in range(100)]),
                          ("deleted", ["entry %03d%s.dat" % (i, "x" * (3 * (i % 7))) for i in range(200)])):
        os.mkdir(os.path.join(mnt, folder))
        for i, name in enumerate(names):
            with open(os.path.join(mnt, folder, name), "w") as f:
                f.write("y" * i)


def delete_some(volume):
    """Deletes entries through ntfs-3g: the last entry of one leaf (its key stays in
    the block's tail), every entry of another (the block is freed holding the last of
    them), and a long entry ahead of a short last one in a third (the tail then holds
    the whole old entry of the last, which an edit changes later); then makes one of
    the freed block's names again with another size. Proves with the image's bytes
    that the keys are there, and returns (the names deleted, the name made again,
    the name whose old entry follows it in its block)."""
    with ntfs_image.Image(volume.image) as image:
        index = image.index("/deleted")
    leaves = {}
    for e in index.entries:
        if e.where[0] == "block" and e.depth == index.depth:
            leaves.setdefault(e.where[1], []).append(e)
    leaves = [entries for entries in leaves.values() if len(entries) > 2]
    pairs = [(max(entries[:-1], key=lambda e: e.length), entries[-1]) for entries in leaves[2:]]
    pairs = [(x, z) for x, z in pairs if x.length >= z.length + 16]
    if len(leaves) < 3 or not pairs:
        raise AssertionError("/deleted: %d leaves of more than two entries, %d with a long entry ahead of a short "
                             "last one" % (len(leaves), len(pairs)))
    ahead, followed = pairs[0]
    in_tail, in_freed = [leaves[0][-1].name], [e.name for e in leaves[1]]
    again = in_freed[len(in_freed) // 2]
    refused = volume.mount()
    if refused:
        raise AssertionError(refused)
    try:
        for name in in_tail + in_freed + [ahead.name]:
            os.unlink(os.path.join(volume.mnt, "deleted", name))
        with open(os.path.join(volume.mnt, "deleted", again), "w") as f:
            f.write("z" * 4000)
    finally:
        volume.unmount()
    deleted = [n for n in in_tail + in_freed + [ahead.name] if n != again]
    with ntfs_image.Image(volume.image) as image:
        index = image.index("/deleted")
        survive = index.where_names_survive(deleted)
        stale_again = [f["size"] for _, f in index.stale_entries(again)]
        stale_followed = [vcn for vcn, f in index.stale_entries(followed.name)]
        live = {e.name: e for e in index.entries}
    for kind in ("slack", "freed"):
        if not any(kind in kinds for kinds in survive.values()):
            raise AssertionError("/deleted: no deleted name's key is left in %s: %s" % (kind, survive))
    if live[again].fields["size"] != 4000 or not stale_again or 4000 in stale_again:
        raise AssertionError("/deleted: %r is live with size %d, whole and stale with %s" % (
            again, live[again].fields["size"], stale_again))
    if live[followed.name].where[1] not in stale_followed:
        raise AssertionError("/deleted: no whole old entry of %r in the tail of its block %s, only in %s" % (
            followed.name, live[followed.name].where, stale_followed))
    return deleted, again, followed.name


class Edit:
    """One index entry changed on the image: where, which field, from what to what."""

    def __init__(self, folder, what, entry, field, new):
        self.folder, self.what, self.name, self.field = folder, what, entry.name, field
        self.old, self.new, self.where, self.depth = entry.fields[field], new, entry.where, entry.depth

    def __repr__(self):
        return "%s: %s" % (self.folder, self.what)


# (folder, what it is, which entries may take it, field, new value)
EDITS = [
    ("big", "a time in a leaf three blocks down", lambda e: e.depth == 3, "write", T_2000),
    ("big", "a size two blocks down", lambda e: e.depth == 2, "size", BIG_SIZE),
    ("big", "a word in the block below the root", lambda e: e.depth == 1, "attributes", 0x20000027),
    ("big", "a time in the root", lambda e: e.depth == 0, "access", T_2004),
    ("big", "a creation time the update sequence holds",
     lambda e: e.depth == 3 and ntfs_image.spans_a_stride_end(e, "creation"), "creation", T_2008),
    ("edited", "a write time in a leaf", lambda e: e.depth == 2, "write", T_2012),
    ("edited", "a size above 4 GiB", lambda e: e.depth == 2, "size", BIG_SIZE),
    ("edited", "a word with the index's bits", lambda e: e.depth == 2, "attributes", 0x20000027),
    ("edited", "a word with no bit", lambda e: e.depth == 2, "attributes", 0),
    ("edited", "a creation time in the block above the leaves", lambda e: e.depth == 1, "creation", T_2000),
    ("edited", "a creation time the update sequence holds",
     lambda e: e.where[0] == "block" and ntfs_image.spans_a_stride_end(e, "creation"), "creation", T_2004),
    ("edited", "a size the update sequence holds",
     lambda e: e.where[0] == "block" and ntfs_image.spans_a_stride_end(e, "size"), "size", 77),
    ("deleted", "an entry whose old entry follows it in its block", "followed", "write", T_2008),
    ("few", "an access time in the root", lambda e: e.name == "alpha.txt", "access", T_2008),
    ("few", "a word in the root", lambda e: e.name == "gamma.txt", "attributes", 0x21),
    ("wide", "a size in a block past the first", lambda e: e.where[0] == "block" and e.where[1] > 0, "size", 4321),
    ("wide", "a write time in a block past the first", lambda e: e.where[0] == "block" and e.where[1] > 0, "write",
     T_2012),
]


def make_edits(image, folder, kinds, named=None):
    """Makes the edits of `kinds` (the EDITS rows of one folder), each on an entry no
    other edit took (or the one `named` names), and proves them: read again here, the
    edited fields hold the new values and every other field of the index is as it
    was; and ntfs-3g's reader sees the same (ntfsinfo -v: of the root alone where it
    reads no blocks, which the fixture proves with ntfscat)."""
    with ntfs_image.Image(image) as read:
        before = read.index("/" + folder)
    taken, edits = set(), []
    for _, what, takes, field, new in kinds:
        if isinstance(takes, str):
            takes = (lambda name: lambda e: e.name == name)(named[takes])
        candidates = sorted((e for e in before.entries if e.namespace != DOS and e.name not in taken and takes(e)),
                            key=lambda e: e.name)
        if not candidates:
            raise AssertionError("/%s has no entry for %r" % (folder, what))
        entry = candidates[len(candidates) // 2]
        taken.add(entry.name)
        ntfs_image.edit(image, "/" + folder, entry.name, {field: new})
        edits.append(Edit(folder, what, entry, field, new))
    with ntfs_image.Image(image) as read:
        after = read.index("/" + folder)
    changed = {(e.name, e.field): e.new for e in edits}
    for old, new in zip(before.entries, after.entries):
        for field, value in new.fields.items():
            want = changed.get((old.name, field), old.fields[field])
            if (old.name, old.namespace, old.where) != (new.name, new.namespace, new.where) or value != want:
                raise AssertionError("/%s: %r's %s is %d after the edits, not %d" % (folder, new.name, field, value,
                                                                                      want))
    proved = ntfs_image.agrees_with_ntfsinfo(image, "/" + folder, after)
    if proved:
        raise AssertionError("/%s after the edits: %s" % (folder, proved))
    return edits


def prove_by_ntfscat(image, folder, index):
    """Where ntfsinfo cannot dump the blocks: ntfs-3g's own read of the folder's
    $INDEX_ALLOCATION and $BITMAP is the bytes read here, and its readdir gives the
    names of the walk from the root."""
    allocation = index.allocation.read(0, index.allocation.data_size)
    if ntfs_image.ntfscat(image, folder, ntfs_image.INDEX_ALLOCATION) != allocation:
        raise AssertionError("%s: ntfscat -r gives other bytes of $INDEX_ALLOCATION" % folder)
    if ntfs_image.ntfscat(image, folder, ntfs_image.BITMAP)[:len(index.bitmap)] != index.bitmap:
        raise AssertionError("%s: ntfscat -r gives another $BITMAP" % folder)
    names = sorted(e.name for e in index.entries if e.namespace != DOS)
    if ntfs_image.ntfsls(image, folder) != names:
        raise AssertionError("%s: ntfsls lists other names than the walk of the index" % folder)


def mount_for_module(volume, request, read_only=False, loop_device=False):
    """Mounts a volume, to be unmounted at the end of the module whatever happens."""
    request.addfinalizer(volume.unmount)
    refused = volume.mount(read_only=read_only, loop_device=loop_device)
    if refused:
        if "fuse:" in refused.lower():
            pytest.skip("FUSE is not available: " + refused)
        pytest.fail(refused, pytrace=False)
    return volume


def make_main(work, request):
    """The main image: its folders filled, some entries deleted, the edits made and
    proved. Returns (the volume, names deleted, the name made again, the edits)."""
    volume = NtfsVolume(work, 256 << 20, image="main.img", mnt="main")
    mount_for_module(volume, request)
    try:
        fill_main(volume.mnt)
        # The first status query of a fresh reparse point fails once on ntfs-3g.
        try:
            os.lstat(os.path.join(volume.mnt, "mixed", "Old Data"))
        except OSError:
            pass
        interix = os.lstat(os.path.join(volume.mnt, "mixed", "interix link"))
        if not stat.S_ISLNK(interix.st_mode) or interix.st_size != len(INTERIX_TARGET):
            pytest.fail("ntfs-3g's link: mode %o, %d bytes" % (interix.st_mode, interix.st_size), pytrace=False)
    finally:
        volume.unmount()
    deleted, again, followed = delete_some(volume)
    edits = {folder: make_edits(volume.image, folder, [row for row in EDITS if row[0] == folder],
                                {"followed": followed})
             for folder in ("big", "edited", "few", "deleted")}
    with ntfs_image.Image(volume.image) as image:
        big = image.index("/big")
        # ntfsinfo showed the big folder's root alone: ntfs-3g's reader proves the rest.
        prove_by_ntfscat(volume.image, "/big", big)
        stale = [f["write"] for _, f in image.index("/deleted").stale_entries(followed)]
    if big.depth != 3 or sorted({e.depth for e in edits["big"]}) != [0, 1, 2, 3]:
        pytest.fail("/big: %d levels of index blocks, edits at depths %s" % (
            big.depth, sorted({e.depth for e in edits["big"]})), pytrace=False)
    if not stale or edits["deleted"][0].new in stale:
        pytest.fail("/deleted: the old entries of %r hold write times %s" % (followed, stale), pytrace=False)
    return volume, deleted, again, edits


def make_wide(work, request, cluster, size):
    """A volume of wide clusters, whose index blocks (4 KiB) count their VCNs in 512
    bytes: one folder of several blocks, a short name, two edits in blocks past the
    first. Returns (the volume, the edits)."""
    volume = NtfsVolume(work, size, image="wide%d.img" % cluster, mnt="wide%d" % cluster, cluster=cluster)
    mount_for_module(volume, request)
    try:
        wide = os.path.join(volume.mnt, "wide")
        os.mkdir(wide)
        for i in range(150):
            with open(os.path.join(wide, "file %03d in a wide cluster.txt" % i), "w") as f:
                f.write("w" * i)
        ntfs_image.set_dos_name(os.path.join(wide, "file 007 in a wide cluster.txt"), "FILE00~1.TXT")
    finally:
        volume.unmount()
    with ntfs_image.Image(volume.image) as image:
        index = image.index("/wide")
        if image.cluster != cluster or index.vcn_size != ntfs_image.STRIDE or len(index.blocks_visited) < 2:
            pytest.fail("%s: clusters of %d, VCNs of %d bytes, %d blocks" % (
                volume.image, image.cluster, index.vcn_size, len(index.blocks_visited)), pytrace=False)
    return volume, make_edits(volume.image, "wide", [row for row in EDITS if row[0] == "wide"])


class Volumes:
    """The module's images, made once and mounted read-only for the tests: main (4 KiB
    clusters) and two of wide clusters; the edits made in each, by folder (the wide
    ones' by their cluster size's label)."""

    def __init__(self, work, request):
        self.main, self.deleted, self.made_again, self.edits = make_main(work, request)
        self.wide = {}
        for label, cluster, size in (("64 KiB", 64 << 10, 256 << 20), ("2 MiB", 2 << 20, 512 << 20)):
            self.wide[label], self.edits[label] = make_wide(work, request, cluster, size)
        for volume in [self.main] + list(self.wide.values()):
            mount_for_module(volume, request, read_only=True)


@pytest.fixture(scope="module")
def volumes(module_work, request):
    for program in ("mkntfs", "ntfs-3g", "ntfsinfo", "ntfsls", "ntfscat"):
        need(program, "ntfs-3g")
    for program in ("setfattr", "getfattr"):
        need(program, "attr")
    need("setpriv", "util-linux")
    refused = machine.not_root("mounting images with ntfs-3g, loop devices, a listing as another user") or \
        machine.fuse()
    if refused:
        pytest.skip(refused)
    return Volumes(module_work, request)


def test_the_folders_inode_is_its_file_record(volumes):
    """The premise of the read: both drivers number inodes by file record."""
    with ntfs_image.Image(volumes.main.image) as image:
        for folder in ("big", "mixed", "few", "edited", "deleted"):
            assert os.stat(os.path.join(volumes.main.mnt, folder)).st_ino == image.lookup("/" + folder), folder


# ---- the tool --------------------------------------------------------------------------

class Tool:
    """The tool copied into a folder every user may write (its log goes beside it),
    run as root or as another user."""

    def __init__(self, built, work):
        self.dir = os.path.join(work, "tool")
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o777)
        self.path = os.path.join(self.dir, "tolvane")
        shutil.copy(built, self.path)
        os.chmod(self.path, 0o755)

    def logs(self):
        return glob.glob(os.path.join(self.dir, "Tolvane-*.log"))

    def run(self, folder, user=None, environment=None, command_prefix=()):
        """(status, the log's bytes) of one run on `folder`."""
        for old in self.logs():
            os.remove(old)
        command = list(command_prefix) + [self.path, folder]
        if user is not None:
            command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
        run = subprocess.run(command, capture_output=True, env=environment, timeout=300)
        logs = self.logs()
        assert len(logs) == 1, "%d logs; status %d %s" % (len(logs), run.returncode,
                                                           run.stderr.decode(errors="replace"))
        text = open(logs[0], "rb").read()
        os.remove(logs[0])
        return run.returncode, text


@pytest.fixture(scope="module")
def tool(tool_built, module_work):
    return Tool(tool_built, module_work)


def mismatches(log, want):
    """What differs between a log's blocks and the blocks wanted (narrowed name:
    bytes): names missing or extra, blocks unlike; empty where the log is exactly
    those blocks."""
    dump = log_reader.read(log)
    assert not dump.tail, "the log ends in a part block: %r" % dump.tail[-200:]
    got = {r.name: r.text for r in dump.records}
    assert len(got) == len(dump.records), "a name listed twice"
    found = []
    if set(got) != set(want):
        found.append("names only in the log: %s; only wanted: %s" % (sorted(set(got) - set(want))[:5],
                                                                      sorted(set(want) - set(got))[:5]))
    for name in sorted(set(got) & set(want)):
        if got[name] != want[name]:
            found.append("%r:\n--- wanted ---\n%s--- the log ---\n%s" % (name, want[name].decode("latin-1"),
                                                                         got[name].decode("latin-1")))
    return found


def index_view(image, mounted_folder, folder):
    """The blocks a listing from the index gives: each name readdir gives, from the
    index read here (proved against ntfsinfo where it is made); "." and ".." the
    driver's."""
    with ntfs_image.Image(image) as read:
        want = ntfs_image.index_records(read.index(folder))
    readdir = {log_reader.narrow(n) for n in os.listdir(mounted_folder)}
    assert set(want) == readdir, "the index and readdir differ: %s" % sorted(set(want) ^ readdir)[:5]
    want.update(ntfs_image.driver_records(mounted_folder, [".", ".."]))
    return want


def assert_view(log, want, view):
    found = mismatches(log, want)
    assert not found, "not the %s (%d records differ):\n%s" % (view, len(found), "\n".join(found[:3]))


# ---- the index's view ------------------------------------------------------------------

FOLDERS = {"10,500 entries, three levels of blocks": ("main", "big"), "short names, links, words": ("main", "mixed"),
           "entries in the root": ("main", "few"), "edited entries in blocks": ("main", "edited"),
           "deleted entries in tails and freed blocks": ("main", "deleted"),
           "64 KiB clusters": ("64 KiB", "wide"), "2 MiB clusters": ("2 MiB", "wide"),
           "names that collate otherwise than their bytes": ("main", "collated")}


def volume_of(volumes, which):
    return volumes.main if which == "main" else volumes.wide[which]


@pytest.fixture(scope="module")
def index_dumps(volumes, tool):
    """(status, log) of the tool on each folder of FOLDERS, as root."""
    return {case: tool.run(os.path.join(volume_of(volumes, which).mnt, folder))
            for case, (which, folder) in FOLDERS.items()}


@pytest.mark.parametrize("case", FOLDERS)
def test_each_record_is_the_folders_index_entry(volumes, index_dumps, case):
    which, folder = FOLDERS[case]
    volume = volume_of(volumes, which)
    status, log = index_dumps[case]
    assert status == 0
    assert_view(log, index_view(volume.image, os.path.join(volume.mnt, folder), "/" + folder), "index's view")


def index_order(image, folder, readdir):
    """The narrowed names `readdir` gives of a folder, in its index's own order: the
    B-tree walked in order from the root (each node's subtree before its entry), as
    read here from the image."""
    with ntfs_image.Image(image) as read:
        walk = [log_reader.narrow(e.name) for e in read.index(folder).entries if e.namespace != DOS]
    return [name for name in walk if name in readdir]


def listed_order(log):
    return [r.name for r in log_reader.read(log).records]


@pytest.mark.parametrize("case", FOLDERS)
def test_the_records_come_in_the_indexs_order(volumes, index_dumps, case):
    """As Windows lists a folder: "." and ".." first, then the index walked in order,
    not the order the driver's readdir gives (the root's entries, then each block's)."""
    which, folder = FOLDERS[case]
    volume = volume_of(volumes, which)
    readdir = [log_reader.narrow(n) for n in os.listdir(os.path.join(volume.mnt, folder))]
    want = [".", ".."] + index_order(volume.image, "/" + folder, set(readdir))
    assert listed_order(index_dumps[case][1]) == want
    if case in ("10,500 entries, three levels of blocks", "names that collate otherwise than their bytes"):
        assert readdir != want[2:], "readdir gives the index's order here: the case proves nothing"


# The folders listed in the driver's view for the order: the deepest index, and names
# whose case, accents and signs collate otherwise than their bytes.
ORDERED = ["10,500 entries, three levels of blocks", "names that collate otherwise than their bytes"]


@pytest.mark.parametrize("case", ORDERED)
def test_the_drivers_view_comes_in_the_indexs_order_too(volumes, tool, case):
    """Another user, who may not read root's mount's image, gets the driver's records
    in the same order: the names sorted by the volume's own $UpCase, which ntfs-3g
    gives anyone at the volume's root."""
    which, folder = FOLDERS[case]
    volume = volume_of(volumes, which)
    path = os.path.join(volume.mnt, folder)
    readdir = [log_reader.narrow(n) for n in os.listdir(path)]
    status, log = tool.run(path, user=UNPRIVILEGED)
    assert status == 0
    assert listed_order(log) == [".", ".."] + index_order(volume.image, "/" + folder, set(readdir))
    assert_view(log, ntfs_image.driver_records(path), "driver's view")


def ascii_order(names):
    """`names` as the driver's view sorts them without the volume's table: units upcased
    by ASCII's case alone, then the names' own units."""
    def key(name):
        raw = name.encode("utf-16-le", "surrogatepass")
        units = list(struct.unpack("<%dH" % (len(raw) // 2), raw))
        return [u - 0x20 if 0x61 <= u <= 0x7A else u for u in units], units
    return sorted(names, key=key)


def test_without_the_volumes_table_the_drivers_view_sorts_by_ascii_case(volumes, tool, module_work):
    """A subfolder bind-mounted elsewhere: above its mount's root ".." leaves the volume,
    so no $UpCase is found at the volume's root, and another user, who may not read the
    image, gets the names sorted by ASCII's case alone, as README says."""
    need("mount", "mount")
    where = os.path.join(module_work, "bound")
    os.makedirs(where, exist_ok=True)
    subprocess.run(["mount", "--bind", os.path.join(volumes.main.mnt, "collated"), where], check=True)
    try:
        readdir = os.listdir(where)
        status, log = tool.run(where, user=UNPRIVILEGED)
    finally:
        subprocess.run(["umount", where], check=True)
    assert status == 0
    want = [".", ".."] + [log_reader.narrow(n) for n in ascii_order(readdir)]
    assert listed_order(log) == want
    narrowed = {log_reader.narrow(n) for n in readdir}
    assert want[2:] != index_order(volumes.main.image, "/collated", narrowed), "ASCII orders these as the table does"


def test_one_cpu_lists_as_many_do(volumes, tool, index_dumps):
    """On one CPU the index is read after the names, not beside them on a thread of its
    own: the same records in the same order ("." and ".." aside, whose access time is
    the folder's and may move between the runs)."""
    one_cpu = str(min(os.sched_getaffinity(0)))
    status, log = tool.run(os.path.join(volumes.main.mnt, "big"), command_prefix=["taskset", "-c", one_cpu])
    assert status == 0
    records = [(r.name, r.text) for r in log_reader.read(log).records if r.name not in (".", "..")]
    many = [(r.name, r.text) for r in log_reader.read(index_dumps["10,500 entries, three levels of blocks"][1]).records
            if r.name not in (".", "..")]
    assert len(records) == BIG and records == many


# Facts set above, spelled out once more: what Windows lists of them.
PIECES = {
    "a Win32 name with its DOS entry's name": b"\r\n\r\nLong File Name.txt (LONGFI~1.TXT)\r\n",
    "a name that is its own short name": b"\r\n\r\nABC.TXT\r\n",
    "a name ntfs-3g made Win32 and DOS at once": b"\r\n\r\nDef.txt\r\n",
    "a folder's word": b"\r\n\r\nHidden Folder\r\n" + log_reader.attribute_line(0x12).encode() + b"\r\n",
    "a junction's word and tag": b"\r\n\r\nOld Data\r\n" + log_reader.attribute_line(0x430).encode() + b"\r\n",
    "a junction's tag": b"  dwReserved0      = -1610612733\r\n",
    "a symbolic link's word": b"\r\n\r\nlink to notepad\r\n" + log_reader.attribute_line(0x420).encode() + b"\r\n",
    "a symbolic link's tag": b"  dwReserved0      = -1610612724\r\n",
    "an Interix link: a 44-byte SYSTEM file": b"\r\n\r\ninterix link\r\n" + log_reader.attribute_line(0x24).encode()
    + b"\r\n  nFileSizeHigh    = 0\r\n  nFileSizeLow     = 44\r\n",
}


@pytest.mark.parametrize("piece", PIECES.values(), ids=PIECES.keys())
def test_the_index_gives_what_windows_lists(index_dumps, piece):
    assert piece in index_dumps["short names, links, words"][1]


EDIT_CASES = [(folder, what) for folder, what, _, _, _ in EDITS if folder != "wide"] + \
    [(label, what) for label in ("64 KiB", "2 MiB") for folder, what, _, _, _ in EDITS if folder == "wide"]


def driver_value(path, field):
    if field == "size":
        return os.lstat(path).st_size
    if field == "attributes":
        return struct.unpack("<I", ntfs_image.xattr(path, "system.ntfs_attrib"))[0]
    creation, write, access = struct.unpack("<QQQ", ntfs_image.xattr(path, "system.ntfs_times")[:24])
    return {"creation": creation, "write": write, "access": access}[field]


@pytest.mark.parametrize("where,what", EDIT_CASES, ids=["%s: %s" % c for c in EDIT_CASES])
def test_an_edited_entry_is_listed_as_the_index_holds_it(volumes, index_dumps, where, what):
    """The dump follows the index, not the file's own record, which the driver's view
    (getfattr, lstat) still shows."""
    edit = [e for e in volumes.edits[where] if e.what == what][0]
    case = {"big": "10,500 entries, three levels of blocks", "edited": "edited entries in blocks",
            "few": "entries in the root", "deleted": "deleted entries in tails and freed blocks"}.get(
        where, where + " clusters")
    which, folder = FOLDERS[case]
    path = os.path.join(volume_of(volumes, which).mnt, folder, edit.name)
    driver = driver_value(path, edit.field)
    shown = windows_word(edit.new) if edit.field == "attributes" else edit.new
    assert driver == edit.old != edit.new and driver != shown, "the file's own record holds %d, the index held %d" % (
        driver, edit.old)
    records = log_reader.read(index_dumps[case][1]).by_name()
    record = records[log_reader.narrow(edit.name)]
    got = {"creation": record.creation, "write": record.write, "access": record.access, "size": record.size,
           "attributes": record.attributes}[edit.field]
    assert got == shown, "%s of %r is %d, the index holds %d, the file's own record %d" % (
        edit.field, edit.name, got, shown, driver)


def test_deleted_entries_are_not_listed(volumes, index_dumps):
    names = {r.name for r in log_reader.read(index_dumps["deleted entries in tails and freed blocks"][1]).records}
    readdir = set(os.listdir(os.path.join(volumes.main.mnt, "deleted"))) | {".", ".."}
    assert names == readdir
    assert not names & set(volumes.deleted)


# ---- routes to the volume --------------------------------------------------------------

@pytest.fixture
def loop_mount(volumes, module_work):
    """The main image mounted read-only a second time, on a read-only loop device."""
    need("losetup", "mount")
    volume = NtfsVolume(module_work, None, image="main.img", mnt="loop")
    refused = volume.mount(read_only=True, loop_device=True)
    if refused:
        pytest.skip("no mount on a loop device here: " + refused)
    yield volume
    volume.unmount()


def mount_line(folder):
    """The fields of /proc/self/mountinfo's line of the mount that holds `folder`."""
    best = None
    for line in open("/proc/self/mountinfo"):
        fields = line.split()
        if (folder + "/").startswith(fields[4].rstrip("/") + "/") and (best is None or len(fields[4]) > len(best[4])):
            best = fields
    return best


def test_a_block_device_mount_is_listed_from_its_device(volumes, tool, loop_mount):
    folder = os.path.join(loop_mount.mnt, "edited")
    line = mount_line(loop_mount.mnt)
    kind, source = line[line.index("-") + 1:line.index("-") + 3]
    assert (kind, source) == ("fuseblk", loop_mount.loop.device)
    assert os.stat(folder).st_dev == os.stat(loop_mount.loop.device).st_rdev
    status, log = tool.run(folder)
    assert status == 0
    assert_view(log, index_view(loop_mount.image, folder, "/edited"), "index's view")


def test_an_image_file_mount_names_its_image(volumes):
    """The image-file route's premise: the mount's source is the image's path and the
    mount is root's own."""
    line = mount_line(volumes.main.mnt)
    dash = line.index("-")
    assert line[dash + 1:dash + 3] == ["fuse", volumes.main.image]
    assert "user_id=0" in line[dash + 3].split(",")


# ---- the driver's view -----------------------------------------------------------------

def readable_by(user, path):
    return subprocess.run(["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", "test", "-r",
                           path]).returncode == 0


# case: (the mount, the image's mode, the user who lists, whether the shim refuses the open)
REFUSED = {
    "another user, the image unreadable to them": ("image", 0o600, UNPRIVILEGED, False),
    "another user, the image readable but root's mount": ("image", 0o644, UNPRIVILEGED, False),
    "another user, the loop device unreadable to them": ("loop", 0o644, UNPRIVILEGED, False),
    "root, the volume's open refused (EACCES through the shim)": ("image", 0o644, None, True),
}


@pytest.mark.parametrize("case", REFUSED)
def test_a_volume_the_user_may_not_read_gives_the_drivers_view(volumes, tool, fault_shim, module_work, request,
                                                               case):
    route, mode, user, shim = REFUSED[case]
    volume = request.getfixturevalue("loop_mount") if route == "loop" else volumes.main
    device = volume.loop.device if route == "loop" else volume.image
    folder = os.path.join(volume.mnt, "edited")
    want = ntfs_image.driver_records(folder)
    assert want != index_view(volume.image, folder, "/edited"), "the folder's two views are alike"
    environment, seen = None, os.path.join(module_work, "faults seen")
    if shim:
        if os.path.exists(seen):
            os.remove(seen)
        environment = dict(os.environ, LD_PRELOAD=fault_shim, TOLVANE_FAULTS_SEEN=seen,
                           TOLVANE_FAULTS="open:13:0:*/%s\nopenat:13:0:*/%s" % ((os.path.basename(device),) * 2),
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    os.chmod(volume.image, mode)
    try:
        if user is not None:
            assert readable_by(user, device) == (route == "image" and mode & 0o004 != 0)
        status, log = tool.run(folder, user=user, environment=environment)
    finally:
        os.chmod(volume.image, 0o644)
    assert status == 0
    if shim:
        assert os.path.exists(seen), "the tool never opened the volume"
    assert_view(log, want, "driver's view")


def test_a_volume_out_of_reach_costs_one_reading_of_the_folder(volumes, tool):
    """Where no volume can be had (another user, root's mount), the folder is read once,
    by the driver's view alone: no pass of its names first and no rewinding after."""
    if subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True).returncode != 0:
        pytest.skip("strace cannot attach here")
    folder = os.path.join(volumes.main.mnt, "big")
    trace = os.path.join(tool.dir, "trace")
    # LeakSanitizer cannot run under ptrace: a sanitized tool leaves it off while traced.
    environment = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    status, log = tool.run(folder, user=UNPRIVILEGED, environment=environment,
                           command_prefix=["strace", "-f", "-qq", "-e", "trace=lseek,openat", "-o", trace])
    lines = open(trace).read().splitlines()
    os.remove(trace)
    assert status == 0 and len(log_reader.read(log).records) == BIG + 2
    assert not [line for line in lines if "SEEK_SET" in line], "the folder was rewound"
    assert not [line for line in lines if volumes.main.image in line], "the volume was opened"


def test_a_file_put_at_the_mounts_source_by_another_user_is_not_read(volumes, tool, copy_mounted):
    """The image route reads the file the mount table names; one that another user put
    there since the mount (the image moved or deleted, in a folder others may write)
    would give records of their making: only the user's own or root's is read."""
    volume = copy_mounted("swapped")
    folder = os.path.join(volume.mnt, "few")
    want = ntfs_image.driver_records(folder)
    assert want != index_view(volume.image, folder, "/few"), "the folder's two views are alike"
    forged = volume.image + ".forged"
    subprocess.run(["cp", "--sparse=always", volume.image, forged], check=True)
    os.chown(forged, UNPRIVILEGED, UNPRIVILEGED)
    os.rename(forged, volume.image)
    status, log = tool.run(folder)
    assert status == 0
    assert_view(log, want, "driver's view")


@pytest.fixture
def copy_mounted(volumes, module_work):
    """copy_mounted(name): a copy of the main image mounted read-only at its own place."""
    made = []

    def mount(name):
        subprocess.run(["cp", "--sparse=always", volumes.main.image, os.path.join(module_work, name + ".img")],
                       check=True)
        volume = NtfsVolume(module_work, None, image=name + ".img", mnt=name)
        refused = volume.mount(read_only=True)
        assert not refused, refused
        made.append(volume)
        return volume

    yield mount
    for volume in made:
        volume.unmount()
        for path in glob.glob(volume.image + "*"):
            os.remove(path)


def test_a_folder_changed_under_the_listing_gives_the_drivers_view(tool, copy_mounted):
    """The name readdir gives is not in the index on the volume: beta.txt's entry in
    the folder's $INDEX_ROOT renamed beto.txt on the image under the mount, whose
    driver keeps the folder's record it read before (ntfsls reads the image's)."""
    volume = copy_mounted("changed")
    folder = os.path.join(volume.mnt, "few")
    assert sorted(os.listdir(folder)) == ["alpha.txt", "beta.txt", "gamma.txt"]
    want = ntfs_image.driver_records(folder)
    with ntfs_image.Image(volume.image, writable=True) as image:
        index = image.index("/few")
        entry = [e for e in index.entries if e.name == "beta.txt"][0]
        assert entry.where[0] == "root"
        record = image.record(entry.where[1])
        name_at = entry.offset + ntfs_image.ENTRY_KEY + ntfs_image.NAME
        record[name_at:name_at + 16] = "beto.txt".encode("utf-16-le")
        image.write_record(entry.where[1], record)
    assert ntfs_image.ntfsls(volume.image, "/few", mounted=True) == ["alpha.txt", "beto.txt", "gamma.txt"]
    assert sorted(os.listdir(folder)) == ["alpha.txt", "beta.txt", "gamma.txt"], "the driver read the change"
    status, log = tool.run(folder)
    assert sorted(os.listdir(folder)) == ["alpha.txt", "beta.txt", "gamma.txt"], "the driver read the change"
    assert status == 0
    assert_view(log, want, "driver's view")


def test_a_damaged_index_gives_the_drivers_view(volumes, tool, copy_mounted):
    """A check value of an index block that does not match: the image at the mount's
    source is replaced by a copy with it broken in the block of an edited entry
    (ntfs-3g keeps reading the image it opened); ntfsinfo and the reader here both
    take that block for damage. The driver's view comes in the index's order all the
    same, sorted by the volume's $UpCase, which the image still holds whole."""
    volume = copy_mounted("damaged")
    folder = os.path.join(volume.mnt, "edited")
    want = ntfs_image.driver_records(folder)
    in_order = [".", ".."] + index_order(volume.image, "/edited", {log_reader.narrow(n) for n in os.listdir(folder)})
    broken = volume.image + ".broken"
    subprocess.run(["cp", "--sparse=always", volume.image, broken], check=True)
    edit = [e for e in volumes.edits["edited"] if e.where[0] == "block"][0]
    ntfs_image.break_check_value(broken, "/edited", edit.where[1], stride=3)
    with pytest.raises(ntfs_image.Damage):
        with ntfs_image.Image(broken) as image:
            image.index("/edited")
    entries, said = ntfs_image.ntfsinfo(broken, "/edited")
    assert "Damaged INDX record" in said and edit.name not in {e.get("name") for e in entries}
    os.rename(broken, volume.image)
    assert len(os.listdir(folder)) == 100
    status, log = tool.run(folder)
    assert status == 0
    assert_view(log, want, "driver's view")
    assert listed_order(log) == in_order


# ---- names the driver lists but cannot find ------------------------------------------------

DAMAGED, DAMAGED_NAME, RENAMED = 20, "entry %02d with a name of some length.txt", 12


@pytest.fixture(scope="module")
def damaged(module_work, request):
    """A folder of 20 entries in one index block whose 13th key is renamed on the image
    to sort after every other ("z" for its "e"), the volume then mounted read-only:
    ntfs-3g's readdir gives all 20 names as the block holds them, and its lookups, which
    walk the keys in order and give up at the first one past the name, find none of the
    7 after the renamed key. Returns (the volume, the folder, the names found, those not)."""
    for program in ("mkntfs", "ntfs-3g"):
        need(program, "ntfs-3g")
    refused = machine.not_root("mounting images with ntfs-3g") or machine.fuse()
    if refused:
        pytest.skip(refused)
    volume = NtfsVolume(module_work, 16 << 20, image="damaged.img", mnt="damaged")
    mount_for_module(volume, request)
    try:
        os.mkdir(os.path.join(volume.mnt, "folder"))
        for i in range(DAMAGED):
            with open(os.path.join(volume.mnt, "folder", DAMAGED_NAME % i), "w") as f:
                f.write("d" * i)
    finally:
        volume.unmount()
    with ntfs_image.Image(volume.image) as image:
        where = {e.where for e in image.index("/folder").entries}
    if len(where) != 1 or next(iter(where))[0] != "block":
        pytest.fail("/folder: its entries in %s, not in one index block" % sorted(where), pytrace=False)
    renamed = DAMAGED_NAME % RENAMED
    ntfs_image.rename(volume.image, "/folder", renamed, "z" + renamed[1:])
    mount_for_module(volume, request, read_only=True)
    folder = os.path.join(volume.mnt, "folder")
    names = os.listdir(folder)
    missing = []
    for name in names:
        try:
            os.lstat(os.path.join(folder, name))
        except FileNotFoundError:
            missing.append(name)
    if len(names) != DAMAGED or sorted(missing) != [DAMAGED_NAME % i for i in range(RENAMED + 1, DAMAGED)]:
        pytest.fail("ntfs-3g lists %d names and finds none of %s" % (len(names), sorted(missing)), pytrace=False)
    return volume, folder, [n for n in names if n not in missing], missing


QUERIES = {"queries in flight": False, "one query at a time (one CPU)": True}


@pytest.mark.parametrize("one_cpu", QUERIES.values(), ids=QUERIES.keys())
def test_names_the_driver_lists_but_cannot_find_leave_the_dump_not_whole(damaged, tool, one_cpu):
    """The driver's view: each name found has its record, the 7 no lookup finds none,
    and the run ends with 1, for readdir still lists them."""
    volume, folder, found, _ = damaged
    prefix = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] if one_cpu else []
    with volume.out_of_reach():
        status, log = tool.run(folder, command_prefix=prefix)
    assert status == 1
    assert_view(log, ntfs_image.driver_records(folder, found + [".", ".."]), "driver's view of the names it finds")


def test_the_index_gives_every_name_of_the_damaged_block(damaged, tool):
    """With the volume readable, the records are the index's own, and it holds all 20:
    none is left out, and the dump is whole."""
    volume, folder, _, missing = damaged
    status, log = tool.run(folder)
    assert status == 0
    assert {log_reader.narrow(n) for n in missing} <= set(log_reader.read(log).by_name())
    assert_view(log, index_view(volume.image, folder, "/folder"), "index's view")
