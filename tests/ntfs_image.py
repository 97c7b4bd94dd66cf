"""NTFS images for the tests, and a reader and editor of a folder's $I30 index in them.

Images are made with mkntfs (sparse, quick format), mounted with ntfs-3g on the image
file or on a loop device, and filled through the mount. With the volume unmounted,
the index of a folder is read here from the image's bytes (boot sector, $MFT's own
runlist, the folder's file record and its attributes, the runlists of its
$INDEX_ALLOCATION and $BITMAP) and an entry of it can be edited, update-sequence
aware. What is read is checked against ntfs-3g's own programs: `ntfsinfo -v` (the
index entries ntfs-3g's reader sees), `ntfscat` (an attribute's bytes) and `ntfsls`
(the names its readdir gives).

Layouts relied on (offsets in bytes, little-endian):
  boot sector: bytes per sector u16 @0x0B, sectors per cluster u8 @0x0D (above 0x80:
    2 ** (256 - value)), $MFT's first cluster u64 @0x30, file record size i8 @0x40 and
    index block size i8 @0x44 (positive: clusters; negative n: 2 ** -n bytes).
  file record ("FILE") and index block ("INDX"): update sequence offset u16 @0x04 and
    count u16 @0x06; the sequence number, then one saved u16 per 512 bytes, whose last
    two bytes on disk hold the sequence number. File record: first attribute u16 @0x14,
    flags u16 @0x16, base record u64 @0x20. Index block: its VCN i64 @0x10, its index
    header @0x18.
  attribute record: type u32 @0, length u32 @4, non-resident u8 @8, name length u8 @9
    (UTF-16 units), name offset u16 @0x0A; resident: value length u32 @0x10, value
    offset u16 @0x14; non-resident: lowest VCN i64 @0x10, mapping pairs offset u16
    @0x20, data size i64 @0x30, initialized size i64 @0x38. Type 0xFFFFFFFF ends them.
  $ATTRIBUTE_LIST entry: type u32 @0, length u16 @4, lowest VCN u64 @8, file reference
    u64 @0x10.
  $INDEX_ROOT value: indexed type u32 @0, collation u32 @4, index block size u32 @8,
    clusters (or 512-byte units) per block u8 @0x0C, index header @0x10.
  index header: entries offset u32 @0, index length u32 @4, allocated size u32 @8 (all
    from the header's start), flags u8 @0x0C (1: the entries have subnodes).
  index entry: file reference u64 @0 (record number: low 48 bits), length u16 @8, key
    length u16 @0x0A, flags u16 @0x0C (1: subnode, its VCN i64 in the entry's last 8
    bytes; 2: the last entry, no key), $FILE_NAME key @0x10.
  $FILE_NAME key: parent reference u64 @0, creation, modification, MFT change and
    access times u64 @0x08, 0x10, 0x18, 0x20, allocated size u64 @0x28, data size u64
    @0x30, attribute word u32 @0x38, reparse tag u32 @0x3C, name length u8 @0x40,
    namespace u8 @0x41 (0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS), name UTF-16 @0x42.
  An index block's VCN counts clusters where a block is at least a cluster, else 512
  bytes; bit i of $BITMAP marks the block at i * block size in use.
"""
import os
import re
import stat
import struct
import subprocess
import tempfile
import time

import log_reader

STRIDE = 512  # the update sequence protects the last two bytes of every 512
ENTRY_KEY = 0x10
ENTRY_NODE, ENTRY_END = 1, 2
# A $FILE_NAME key's fields: offset in the key, format.
KEY_FIELDS = {
    "parent": (0x00, "<Q"), "creation": (0x08, "<Q"), "write": (0x10, "<Q"), "change": (0x18, "<Q"),
    "access": (0x20, "<Q"), "allocated": (0x28, "<Q"), "size": (0x30, "<Q"), "attributes": (0x38, "<I"),
    "tag": (0x3C, "<I"),
}
NAME_LENGTH, NAMESPACE, NAME = 0x40, 0x41, 0x42
POSIX, WIN32, DOS, WIN32_AND_DOS = 0, 1, 2, 3
INDEX_ROOT, INDEX_ALLOCATION, BITMAP, ATTRIBUTE_LIST, DATA = 0x90, 0xA0, 0xB0, 0x20, 0x80
I30 = "$I30"
RECORD_NUMBER = (1 << 48) - 1
ROOT_FOLDER = 5


class Damage(Exception):
    """Bytes that are not what the format allows: the reader stops at them."""


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def i64(data, at):
    return struct.unpack_from("<q", data, at)[0]


def u64(data, at):
    return struct.unpack_from("<Q", data, at)[0]


def unprotect(raw, what):
    """A record or block as written, with each 512 bytes' last two restored from the
    update sequence array; a check value that does not match is damage."""
    at, count = u16(raw, 4), u16(raw, 6)
    if count < 2 or (count - 1) * STRIDE > len(raw) or at + 2 * count > STRIDE - 2:
        raise Damage("%s: update sequence of %d at %d" % (what, count, at))
    check = raw[at:at + 2]
    fixed = bytearray(raw)
    for i in range(1, count):
        end = i * STRIDE
        if raw[end - 2:end] != check:
            raise Damage("%s: the check value at %d is %s, not %s" % (what, end - 2, raw[end - 2:end].hex(),
                                                                        check.hex()))
        fixed[end - 2:end] = raw[at + 2 * i:at + 2 * i + 2]
    return fixed


def protect(fixed):
    """The bytes to write for a record or block: each 512 bytes' last two saved in the
    update sequence array, the check value put in their place."""
    at, count = u16(fixed, 4), u16(fixed, 6)
    check = fixed[at:at + 2]
    raw = bytearray(fixed)
    for i in range(1, count):
        end = i * STRIDE
        raw[at + 2 * i:at + 2 * i + 2] = fixed[end - 2:end]
        raw[end - 2:end] = check
    return bytes(raw)


def runlist(pairs, what):
    """Mapping pairs as (first VCN, first LCN or None for a hole, clusters)."""
    runs, at, vcn, lcn = [], 0, 0, 0
    while at < len(pairs) and pairs[at]:
        lengths, offsets = pairs[at] & 0xF, pairs[at] >> 4
        if not 1 <= lengths <= 8 or offsets > 8 or at + 1 + lengths + offsets > len(pairs):
            raise Damage("%s: mapping pair header 0x%02X" % (what, pairs[at]))
        count = int.from_bytes(pairs[at + 1:at + 1 + lengths], "little")
        if offsets:
            lcn += int.from_bytes(pairs[at + 1 + lengths:at + 1 + lengths + offsets], "little", signed=True)
            runs.append((vcn, lcn, count))
        else:
            runs.append((vcn, None, count))
        vcn += count
        at += 1 + lengths + offsets
    return runs


class Attribute:
    """One attribute record of a file record: resident with its value (and where that
    value lies in the record), or non-resident with its runs from its lowest VCN."""

    def __init__(self, record, number, at):
        self.record_number, self.offset = number, at
        self.type, length = u32(record, at), u32(record, at + 4)
        if length < 0x18 or at + length > len(record):
            raise Damage("record %d: attribute 0x%X of length %d at %d" % (number, self.type, length, at))
        self.length = length
        self.resident = record[at + 8] == 0
        name_length, name_at = record[at + 9], u16(record, at + 0x0A)
        self.name = bytes(record[at + name_at:at + name_at + 2 * name_length]).decode("utf-16-le")
        if self.resident:
            size, value_at = u32(record, at + 0x10), u16(record, at + 0x14)
            if value_at + size > length:
                raise Damage("record %d: a value of %d at %d past its attribute" % (number, size, value_at))
            self.value_offset = at + value_at  # from the record's start
            self.value = bytes(record[self.value_offset:self.value_offset + size])
        else:
            self.lowest_vcn = i64(record, at + 0x10)
            self.data_size, self.initialized_size = i64(record, at + 0x30), i64(record, at + 0x38)
            pairs = bytes(record[at + u16(record, at + 0x20):at + length])
            self.runs = [(vcn + self.lowest_vcn, lcn, count)
                         for vcn, lcn, count in runlist(pairs, "record %d attribute 0x%X" % (number, self.type))]


class Stream:
    """A non-resident attribute's bytes in the image, by offset in the attribute."""

    def __init__(self, image, pieces):
        pieces = sorted(pieces, key=lambda a: a.lowest_vcn)
        self.image, self.runs = image, [run for piece in pieces for run in piece.runs]
        self.data_size, self.initialized_size = pieces[0].data_size, pieces[0].initialized_size

    def extents(self, offset, length):
        """(image offset, bytes) pieces of [offset, offset + length) of the attribute."""
        cluster = self.image.cluster
        out = []
        while length > 0:
            vcn = offset // cluster
            for first, lcn, count in self.runs:
                if first <= vcn < first + count:
                    break
            else:
                raise Damage("VCN %d is in no run" % vcn)
            if lcn is None:
                raise Damage("VCN %d is a hole" % vcn)
            within = offset - first * cluster
            n = min(length, count * cluster - within)
            out.append((lcn * cluster + within, n))
            offset, length = offset + n, length - n
        return out

    def read(self, offset, length):
        return b"".join(self.image.read(at, n) for at, n in self.extents(offset, length))

    def write(self, offset, data):
        done = 0
        for at, n in self.extents(offset, len(data)):
            self.image.write(at, data[done:done + n])
            done += n


class Entry:
    """One live entry of a folder's index, where it lies and its key's fields."""

    def __init__(self, data, at, where, depth):
        self.where, self.offset, self.depth = where, at, depth  # where: ("root", record) or ("block", VCN)
        self.reference, self.length = u64(data, at), u16(data, at + 8)
        self.record = self.reference & RECORD_NUMBER
        key = at + ENTRY_KEY
        self.fields = {f: struct.unpack_from(fmt, data, key + o)[0] for f, (o, fmt) in KEY_FIELDS.items()}
        self.namespace = data[key + NAMESPACE]
        self.name = bytes(data[key + NAME:key + NAME + 2 * data[key + NAME_LENGTH]]).decode(
            "utf-16-le", "surrogatepass")

    def field_span(self, field):
        """Where a key field lies in its record or block: [start, end)."""
        o, fmt = KEY_FIELDS[field]
        start = self.offset + ENTRY_KEY + o
        return start, start + struct.calcsize(fmt)

    def __repr__(self):
        return "Entry(%r, ns %d, record %d, %s)" % (self.name, self.namespace, self.record, self.where)


class Index:
    """A folder's $I30 index as the volume holds it: its entries in order from the
    root, the depth of its blocks, which blocks are in use and their unused tails."""

    def __init__(self, image, record_number):
        self.image, self.record_number = image, record_number
        attributes = image.attributes(record_number)
        root = [a for a in attributes if a.type == INDEX_ROOT and a.name == I30]
        if len(root) != 1 or not root[0].resident:
            raise Damage("record %d has no resident $INDEX_ROOT $I30" % record_number)
        self.root = root[0]
        value = self.root.value
        self.block_size = u32(value, 8)
        self.vcn_size = image.cluster if self.block_size >= image.cluster else STRIDE
        allocation = [a for a in attributes if a.type == INDEX_ALLOCATION and a.name == I30]
        self.allocation = Stream(image, allocation) if allocation else None
        bitmap = [a for a in attributes if a.type == BITMAP and a.name == I30]
        if not bitmap:
            self.bitmap = b""
        elif bitmap[0].resident:
            self.bitmap = bitmap[0].value
        else:
            stream = Stream(image, bitmap)
            self.bitmap = stream.read(0, stream.initialized_size)
        self.entries, self.blocks_visited, self.depth = [], [], 0
        # Offsets of root entries count from the start of the file record that holds
        # the root, as those of block entries count from their block's: where to edit.
        holder = image.record(self.root.record_number)
        self._walk(holder, self.root.value_offset + 0x10, self.root.value_offset + len(value),
                   ("root", self.root.record_number), 0)

    def in_use(self, vcn):
        bit = vcn * self.vcn_size // self.block_size
        return bit // 8 < len(self.bitmap) and self.bitmap[bit // 8] >> (bit % 8) & 1

    def block_count(self):
        return self.allocation.data_size // self.block_size if self.allocation else 0

    def block(self, vcn):
        """An index block with its update sequence undone; damage raises."""
        raw = self.allocation.read(vcn * self.vcn_size, self.block_size)
        if raw[:4] != b"INDX":
            raise Damage("the block at VCN %d is not an index block: %r" % (vcn, raw[:4]))
        fixed = unprotect(raw, "the block at VCN %d" % vcn)
        if i64(fixed, 0x10) != vcn:
            raise Damage("the block at VCN %d says VCN %d" % (vcn, i64(fixed, 0x10)))
        return fixed

    def _walk(self, data, header, limit, where, depth):
        start = header + u32(data, header)
        end = header + u32(data, header + 4)
        if not header < start <= end <= limit:
            raise Damage("%s: entries [%d, %d) in %d bytes" % (where, start, end, len(data)))
        at = start
        while True:
            if at + ENTRY_KEY > end:
                raise Damage("%s: no last entry before %d" % (where, end))
            length, key_length, flags = u16(data, at + 8), u16(data, at + 0x0A), u16(data, at + 0x0C)
            if length < ENTRY_KEY or at + length > end:
                raise Damage("%s: an entry of %d bytes at %d" % (where, length, at))
            if not flags & ENTRY_END and (ENTRY_KEY + key_length + (8 if flags & ENTRY_NODE else 0) > length
                                          or key_length < NAME
                                          or key_length < NAME + 2 * data[at + ENTRY_KEY + NAME_LENGTH]):
                raise Damage("%s: a key of %d bytes in an entry of %d at %d" % (where, key_length, length, at))
            if flags & ENTRY_NODE:
                vcn = i64(data, at + length - 8)
                if vcn in self.blocks_visited or not self.in_use(vcn):
                    raise Damage("%s: subnode VCN %d seen before or free" % (where, vcn))
                self.blocks_visited.append(vcn)
                self.depth = max(self.depth, depth + 1)
                self._walk(self.block(vcn), 0x18, self.block_size, ("block", vcn), depth + 1)
            if flags & ENTRY_END:
                return
            self.entries.append(Entry(data, at, where, depth))
            at += length

    def slack(self):
        """(VCN, bytes) of the tail past the last entry of each block in use."""
        out = []
        for vcn in self.blocks_visited:
            block = self.block(vcn)
            out.append((vcn, bytes(block[0x18 + u32(block, 0x1C):0x18 + u32(block, 0x20)])))
        return out

    def freed(self):
        """(VCN, bytes as written) of each block the bitmap marks free that holds an
        index block's bytes."""
        out = []
        for bit in range(self.block_count()):
            vcn = bit * self.block_size // self.vcn_size
            if not self.in_use(vcn):
                raw = self.allocation.read(vcn * self.vcn_size, self.block_size)
                if raw[:4] == b"INDX":
                    try:
                        out.append((vcn, bytes(unprotect(raw, "free block"))))
                    except Damage:
                        out.append((vcn, raw))
        return out

    def stale_entries(self, name):
        """(VCN, key fields) of each whole entry of `name` (its header's length and
        key length as a live one's) found in a block's tail or in a free block."""
        out = []
        for vcn, data in self.slack() + self.freed():
            for m in key_name_pattern(name).finditer(data):
                key = m.start() - NAME_LENGTH
                at = key - ENTRY_KEY
                if at < 0 or u16(data, at + 0x0A) != NAME + 2 * data[key + NAME_LENGTH]:
                    continue
                out.append((vcn, {f: struct.unpack_from(fmt, data, key + o)[0] for f, (o, fmt) in KEY_FIELDS.items()}))
        return out

    def where_names_survive(self, names):
        """name: {"slack", "freed"} where a key holding that name is found outside the
        tree's live entries: in a block's tail past its last entry, or in a free block."""
        found = {name: set() for name in names}
        for kind, parts in (("slack", self.slack()), ("freed", self.freed())):
            for _, data in parts:
                for name in names:
                    if key_name_pattern(name).search(data):
                        found[name].add(kind)
        return found


def key_name_pattern(name):
    """A $FILE_NAME key's name of this text: its length, any namespace, its UTF-16."""
    text = name.encode("utf-16-le", "surrogatepass")
    return re.compile(re.escape(bytes([len(text) // 2])) + b"[\x00-\x03]" + re.escape(text), re.S)


class Image:
    """An NTFS image's geometry and file records, read with the volume unmounted."""

    def __init__(self, path, writable=False):
        self.path = path
        self.fd = os.open(path, os.O_RDWR if writable else os.O_RDONLY)
        boot = self.read(0, 512)
        if boot[3:11] != b"NTFS    ":
            raise Damage("%s: no NTFS boot sector" % path)
        sector, per_cluster = u16(boot, 0x0B), boot[0x0D]
        self.sector = sector
        self.cluster = sector * (1 << (256 - per_cluster) if per_cluster > 0x80 else per_cluster)

        def size(code):
            code = struct.unpack("b", bytes([code]))[0]
            return code * self.cluster if code > 0 else 1 << -code

        self.record_size, self.index_block_size = size(boot[0x40]), size(boot[0x44])
        self.mft_offset = u64(boot, 0x30) * self.cluster
        self.mft = None
        first = self._record_at(self.mft_offset, 0)
        data = [a for a in self._attributes_of(first, 0) if a.type == DATA and not a.name]
        self.mft = Stream(self, data)

    def close(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def read(self, offset, length):
        data = os.pread(self.fd, length, offset)
        if len(data) != length:
            raise Damage("%s: %d bytes at %d past its end" % (self.path, length, offset))
        return data

    def write(self, offset, data):
        if os.pwrite(self.fd, data, offset) != len(data):
            raise OSError("short write into %s at %d" % (self.path, offset))

    def _record_at(self, offset, number):
        raw = self.read(offset, self.record_size)
        if raw[:4] != b"FILE":
            raise Damage("file record %d: magic %r" % (number, raw[:4]))
        return unprotect(raw, "file record %d" % number)

    def record(self, number):
        """File record `number` with its update sequence undone."""
        if self.mft is None:
            return self._record_at(self.mft_offset, number)
        raw = self.mft.read(number * self.record_size, self.record_size)
        if raw[:4] != b"FILE":
            raise Damage("file record %d: magic %r" % (number, raw[:4]))
        return unprotect(raw, "file record %d" % number)

    def write_record(self, number, fixed):
        self.mft.write(number * self.record_size, protect(fixed))

    def _attributes_of(self, record, number):
        out, at = [], u16(record, 0x14)
        while at + 4 <= len(record) and u32(record, at) != 0xFFFFFFFF:
            attribute = Attribute(record, number, at)
            out.append(attribute)
            at += attribute.length
        return out

    def attributes(self, number):
        """The attributes of file record `number`, those of its extension records
        (named by its $ATTRIBUTE_LIST) included."""
        base = self._attributes_of(self.record(number), number)
        lists = [a for a in base if a.type == ATTRIBUTE_LIST]
        if not lists:
            return base
        listed = lists[0].value if lists[0].resident else Stream(self, lists).read(0, lists[0].data_size)
        others, at = set(), 0
        while at + 0x18 <= len(listed):
            length = u16(listed, at + 4)
            if length < 0x18:
                raise Damage("record %d: an attribute list entry of %d bytes" % (number, length))
            other = u64(listed, at + 0x10) & RECORD_NUMBER
            if other != number:
                others.add(other)
            at += length
        for other in sorted(others):
            base += self._attributes_of(self.record(other), other)
        return base

    def lookup(self, path):
        """The file record number of a folder by its path from the volume's root."""
        number = ROOT_FOLDER
        for part in [p for p in path.split("/") if p]:
            matches = [e for e in Index(self, number).entries if e.name == part and e.namespace != DOS]
            if len(matches) != 1:
                raise Damage("%r: %d entries named %r" % (path, len(matches), part))
            number = matches[0].record
        return number

    def index(self, path):
        return Index(self, self.lookup(path))


# ---- ntfs-3g's own view --------------------------------------------------------------

NTFSINFO_TIMES = {"File Creation Time": "creation", "File Altered Time": "write", "MFT Changed Time": "change",
                  "Last Accessed Time": "access"}


def ntfsinfo(image, path):
    """The index entries ntfs-3g's reader shows for a folder (`ntfsinfo -v -F`), each a
    dict of the lines it prints: record, flags, times (as printed, to the second),
    sizes, attributes, tag, namespace, name; and all it printed, its complaints too."""
    run = subprocess.run(["ntfsinfo", "-v", "-F", path, image], capture_output=True, text=True,
                         errors="surrogateescape", timeout=60)
    if run.returncode != 0:
        raise AssertionError("ntfsinfo -v -F %s %s: status %d %s" % (path, image, run.returncode, run.stderr))
    entries, current, in_index = [], None, False
    for line in run.stdout.splitlines():
        if line.startswith("Dumping attribute"):
            in_index = "$INDEX_ROOT" in line or "$INDEX_ALLOCATION" in line
        if not in_index or not line.startswith("\t\t"):
            continue
        key, _, value = line.strip().partition(":")
        value = value.strip()
        if key == "Entry length":
            current = {}
            entries.append(current)
        if current is None:
            continue
        if key == "FILE record number":
            current["record"] = int(value.split()[0])
        elif key == "Index entry flags":
            current["flags"] = int(value, 16)
        elif key in NTFSINFO_TIMES:
            current[NTFSINFO_TIMES[key]] = value
        elif key == "Allocated Size":
            current["allocated"] = int(value.split()[0])
        elif key == "Data Size":
            current["size"] = int(value.split()[0])
        elif key == "File attributes":
            current["attributes"] = int(value.rsplit("(", 1)[1].rstrip(")"), 16)
        elif key == "Reparse point tag":
            current["tag"] = int(value.split()[0], 16)
        elif key == "Namespace":
            current["namespace"] = {"POSIX": POSIX, "Win32": WIN32, "DOS": DOS, "Win32 & DOS": WIN32_AND_DOS}[value]
        elif key == "Filename":
            current["name"] = value[1:-1]
    live = [e for e in entries if not e.pop("flags", 0) & ENTRY_END]
    return live, run.stdout + run.stderr


MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def ntfsinfo_time(filetime):
    """A FILETIME count as ntfsinfo prints it: UTC, to the second."""
    t = time.gmtime(filetime // 10 ** 7 - 11644473600)
    return "%s %s %2d %02d:%02d:%02d %4d UTC" % (DAYS[t.tm_wday], MONTHS[t.tm_mon - 1], t.tm_mday, t.tm_hour,
                                                t.tm_min, t.tm_sec, t.tm_year)


def as_ntfsinfo(entry):
    """What ntfsinfo -v prints of an entry read here."""
    shown = {"record": entry.record, "namespace": entry.namespace, "name": entry.name,
             "allocated": entry.fields["allocated"], "size": entry.fields["size"],
             "attributes": entry.fields["attributes"]}
    shown.update({f: ntfsinfo_time(entry.fields[f]) for f in NTFSINFO_TIMES.values()})
    if entry.fields["attributes"] & 0x400 and entry.fields["tag"]:
        shown["tag"] = entry.fields["tag"]
    return shown


# libntfs-3g's ntfs_attr_readall reads no attribute above 64 KiB but a $BITMAP:
# ntfsinfo -v then dumps a folder's root and no block ("Corrupt attribute 0xa0").
NTFSINFO_LARGEST = 64 << 10


def agrees_with_ntfsinfo(image, path, index):
    """Every live entry read here is one ntfsinfo -v shows, and no other: the same
    record, name, namespace, sizes, word, tag and times (to the second, as it prints
    them); those of the root alone where its blocks are more than ntfsinfo reads.
    None, or what differs."""
    shown, _ = ntfsinfo(image, path)
    entries = index.entries
    if index.allocation and index.allocation.data_size > NTFSINFO_LARGEST:
        entries = [e for e in entries if e.where[0] == "root"]
    theirs = sorted((sorted(e.items()) for e in shown))
    ours = sorted((sorted(as_ntfsinfo(e).items()) for e in entries))
    if theirs == ours:
        return None
    only_theirs = [dict(e) for e in theirs if e not in ours][:5]
    only_ours = [dict(e) for e in ours if e not in theirs][:5]
    return "ntfsinfo -v shows %d entries, this reading %d; only ntfsinfo's: %s; only ours: %s" % (
        len(theirs), len(ours), only_theirs, only_ours)


def ntfscat(image, path, attribute_type, name=I30):
    """An attribute's bytes as ntfs-3g reads them, raw (-r: no update sequence undone)."""
    run = subprocess.run(["ntfscat", "-r", "-a", "0x%X" % attribute_type, "-n", name, image, path],
                         capture_output=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError("ntfscat -a 0x%X %s %s: %s" % (attribute_type, image, path, run.stderr))
    return run.stdout


def ntfsls(image, path, mounted=False):
    """The names ntfs-3g's readdir gives for a folder of an image, "." and ".." left
    out; of an image that ntfs-3g has mounted, read with -f (it refuses otherwise)."""
    run = subprocess.run(["ntfsls", "-a"] + (["-f"] if mounted else []) + ["-p", path, image], capture_output=True,
                         timeout=60)
    if run.returncode != 0:
        raise AssertionError("ntfsls -p %s %s: %s" % (path, image, run.stderr))
    names = os.fsdecode(run.stdout).split("\n")
    return sorted(n for n in names if n and n not in (".", ".."))


# ---- the records a listing gives ---------------------------------------------------------

DIRECTORY, NORMAL, REPARSE_POINT = 0x10, 0x80, 0x400
INDEX_DIRECTORY, INDEX_VIEW = 0x10000000, 0x20000000  # the key's "has an $I30 index", "has a view index"


def windows_word(word):
    """The attribute word a Windows directory query gives for an index key's word: its
    directory bit as DIRECTORY, its view-index bit dropped, no bit left as NORMAL."""
    if word & INDEX_DIRECTORY:
        word = word & ~INDEX_DIRECTORY | DIRECTORY
    return word & ~INDEX_VIEW or NORMAL


def index_records(index):
    """narrowed name: the block a Windows query gives from this index for each name
    readdir gives (every name but a DOS-only one): the key's times, data size, word and
    tag, and for a Win32 name the DOS entry's name that points at the same file."""
    short = {e.reference: e.name for e in index.entries if e.namespace == DOS}
    records = {}
    for e in index.entries:
        if e.namespace == DOS:
            continue
        f, word = e.fields, windows_word(e.fields["attributes"])
        records[log_reader.narrow(e.name)] = log_reader.block(
            e.name, word, short.get(e.reference) if e.namespace == WIN32 else None, f["size"], f["creation"],
            f["access"], f["write"], f["tag"] if word & REPARSE_POINT else None)
    return records


def xattr(path, name):
    """An attribute ntfs-3g gives of the file itself, not followed where it is a link
    (getfattr -h's call, without a process for each)."""
    return os.getxattr(path, name, follow_symlinks=False)


def expected(name, size=0, parent=None):
    """The driver's view: the attribute word ntfs-3g gives for `name` and the block the
    dump makes of its system.ntfs_* attributes (times, short name, reparse tag)."""
    path = os.path.join(parent, name)
    attributes = struct.unpack("<I", xattr(path, "system.ntfs_attrib"))[0]
    creation, write, access = struct.unpack("<QQQ", xattr(path, "system.ntfs_times")[:24])
    short = None
    try:
        short = xattr(path, "system.ntfs_dos_name").decode()
    except OSError:
        pass
    if short == name:
        short = None  # no separate short name: Windows leaves cAlternateFileName empty
    tag = struct.unpack("<I", xattr(path, "system.ntfs_reparse_data")[:4])[0] if attributes & 0x400 else None
    return attributes, log_reader.block(name, attributes, short, size, creation, access, write, tag)


def driver_records(folder, names=None):
    """narrowed name: the driver's view of each of `names` in a mounted folder (every
    entry readdir gives, "." and ".." included, where none are named); sizes from
    lstat for regular files, else 0."""
    records = {}
    for name in os.listdir(folder) + [".", ".."] if names is None else names:
        status = os.lstat(os.path.join(folder, name))
        size = status.st_size if stat.S_ISREG(status.st_mode) else 0
        records[log_reader.narrow(name)] = expected(name, size, folder)[1]
    return records


# ---- edits -----------------------------------------------------------------------------

def _rewrite_key(image_path, folder, name, change):
    """Change the $FILE_NAME key of the index entry of `name` in `folder` (not its DOS
    entry) in place, `change(data, entry)` writing into the bytes of the record or block
    that holds it; that record or block is rewritten with its update sequence kept.
    Returns the entry as it was."""
    with Image(image_path, writable=True) as image:
        index = image.index(folder)
        matches = [e for e in index.entries if e.name == name and e.namespace != DOS]
        if len(matches) != 1:
            raise AssertionError("%s: %d entries named %r" % (folder, len(matches), name))
        entry = matches[0]
        kind, number = entry.where
        data = image.record(number) if kind == "root" else index.block(number)
        change(data, entry)
        if kind == "root":
            image.write_record(number, data)
        else:
            index.allocation.write(number * index.vcn_size, protect(data))
        return entry


def edit(image_path, folder, name, changes):
    """Set fields of the $FILE_NAME key of the index entry of `name` in `folder` (not
    its DOS entry): {field: value}, e.g. {"write": t, "size": n, "attributes": w}.
    Returns the entry as it was."""
    def change(data, entry):
        for field, value in changes.items():
            start, _ = entry.field_span(field)
            struct.pack_into(KEY_FIELDS[field][1], data, start, value)
    return _rewrite_key(image_path, folder, name, change)


def rename(image_path, folder, name, new_name):
    """Rewrite the name of the key of `name` in `folder` (not its DOS entry) as
    `new_name`, of as many UTF-16 units: where the new name sorts elsewhere, the index's
    keys are out of order, and a lookup that walks them misses the names past it."""
    old_units, new_units = name.encode("utf-16-le"), new_name.encode("utf-16-le")
    if len(old_units) != len(new_units):
        raise AssertionError("%r and %r differ in length" % (name, new_name))

    def change(data, entry):
        at = entry.offset + ENTRY_KEY + NAME
        data[at:at + len(new_units)] = new_units
    _rewrite_key(image_path, folder, name, change)


def spans_a_stride_end(entry, field):
    """Whether a field holds one of the last two bytes of a 512, which the update
    sequence array holds on disk."""
    start, end = entry.field_span(field)
    return any(b % STRIDE >= STRIDE - 2 for b in range(start, end))


def break_check_value(image_path, folder, vcn, stride=1):
    """Change the check value at the end of one 512 bytes of an index block: damage."""
    with Image(image_path, writable=True) as image:
        index = image.index(folder)
        offset = vcn * index.vcn_size + stride * STRIDE - 2
        old = index.allocation.read(offset, 2)
        index.allocation.write(offset, bytes([old[0] ^ 0xFF, old[1]]))


# ---- making and mounting ------------------------------------------------------------------

def make(path, size, cluster=None):
    """A sparse image of `size` bytes, quick-formatted by mkntfs (its cluster size, or
    mkntfs's choice: 4 KiB for these sizes)."""
    with open(path, "wb") as f:
        f.truncate(size)
    command = ["mkntfs", "-F", "-q", "-f"] + (["-c", str(cluster)] if cluster else []) + [path]
    subprocess.run(command, check=True, capture_output=True, timeout=120)


class Mount:
    """ntfs-3g on an image file or a block device, kept in the foreground as a child of
    ours (its messages in a file, never a pipe it could fill): unmount() returns once
    it has written the volume back and left."""

    def __init__(self, source, where, read_only=False):
        self.where = where
        os.makedirs(where, exist_ok=True)
        self.messages = tempfile.TemporaryFile()
        options = "no_detach" + (",ro" if read_only else "")
        self.process = subprocess.Popen(["ntfs-3g", "-o", options, source, where], stdin=subprocess.DEVNULL,
                                        stdout=self.messages, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while not os.path.ismount(where):
            if self.process.poll() is not None or time.monotonic() > deadline:
                if self.process.poll() is None:
                    self.process.kill()
                self.process.wait(timeout=30)
                raise OSError("ntfs-3g -o %s %s %s did not mount: %s" % (options, source, where, self.said()))
            time.sleep(0.01)

    def said(self):
        self.messages.seek(0)
        return self.messages.read().decode(errors="replace").strip()

    def unmount(self):
        if self.process.poll() is None:
            subprocess.run(["umount", self.where], check=True, capture_output=True, timeout=60)
            self.process.wait(timeout=60)
        self.messages.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.unmount()


class LoopDevice:
    """A read-only loop device over an image, detached at the end."""

    def __init__(self, image):
        run = subprocess.run(["losetup", "--find", "--show", "--read-only", image], capture_output=True, text=True,
                             timeout=60)
        if run.returncode != 0:
            raise OSError("losetup --find --show --read-only %s: %s" % (image, run.stderr.strip()))
        self.device = run.stdout.strip()

    def detach(self):
        subprocess.run(["losetup", "-d", self.device], check=False, capture_output=True, timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.detach()


# ---- what a fill sets through the mount -----------------------------------------------------

def set_dos_name(path, short):
    os.setxattr(path, "system.ntfs_dos_name", short.encode(), follow_symlinks=False)


def set_attributes(path, word):
    os.setxattr(path, "system.ntfs_attrib_be", struct.pack(">I", word), follow_symlinks=False)


def set_reparse(path, tag, body):
    os.setxattr(path, "system.ntfs_reparse_data", struct.pack("<IHH", tag, len(body), 0) + body,
                follow_symlinks=False)


def make_links(folder, interix_target="target-of-link.txt"):
    """In `folder` on an ntfs-3g mount, as Windows makes them: a junction to C:\\
    ("Old Data") and a symbolic link to C:\\Windows\\notepad.exe ("link to notepad");
    and a link ntfs-3g makes itself, an Interix file ("interix link")."""
    os.mkdir(os.path.join(folder, "Old Data"))
    set_reparse(os.path.join(folder, "Old Data"), 0xA0000003, junction_body("C:\\"))
    open(os.path.join(folder, "link to notepad"), "w").close()
    set_reparse(os.path.join(folder, "link to notepad"), 0xA000000C, symlink_body("C:\\Windows\\notepad.exe"))
    os.symlink(interix_target, os.path.join(folder, "interix link"))


def junction_body(target):
    """A mount point's buffer as Windows writes it: substitute and print names."""
    subst, printed = ("\\??\\" + target).encode("utf-16-le"), target.encode("utf-16-le")
    return struct.pack("<HHHH", 0, len(subst), len(subst) + 2, len(printed)) + subst + b"\0\0" + printed + b"\0\0"


def symlink_body(target, relative=False):
    """A Windows symbolic link's buffer: substitute and print names, then its flags."""
    subst, printed = (target if relative else "\\??\\" + target).encode("utf-16-le"), target.encode("utf-16-le")
    return struct.pack("<HHHHI", 0, len(subst), len(subst), len(printed), 1 if relative else 0) + subst + printed
