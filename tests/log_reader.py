"""Reading the tool's logs back, for every Python test (tests/log_reader.h does it for
the C++ ones): a log's header, its whole blocks as records, and what follows the last
whole block; the name as the dump writes it.

    dump = log_reader.read(log_bytes)
    dump.header                      # b"<folder>\\r\\n\\r\\n"
    dump.records                     # [Record], in the log's order
    dump.by_name()                   # {name: Record}
    dump.tail                        # bytes after the last whole block (a log cut short)
    record.name, record.short        # str, one character per byte of the log
    record.attributes, record.size, record.creation, record.access, record.write
    record.reserved0                 # None where the block has no dwReserved0 line
    record.text                      # the block's bytes, its empty line included
    log_reader.block("x", 0x20)      # a block a test expects, in the dump's own form
"""
import struct

END = b"\r\n\r\n"  # the empty line that ends the header and each block
FIELDS = ("dwFileAttributes", "nFileSizeHigh", "nFileSizeLow", "ftCreationTime", "ftLastAccessTime",
          "ftLastWriteTime")


# The attribute names the dump writes after the word, in its order.
ATTRIBUTE_NAMES = [(0x20, "ARCHIVE"), (0x800, "COMPRESSED"), (0x40, "DEVICE"), (0x10, "DIRECTORY"),
                   (0x4000, "ENCRYPTED"), (0x2, "HIDDEN"), (0x80, "NORMAL"), (0x2000, "NOT_CONTENT_INDEXED"),
                   (0x1000, "OFFLINE"), (0x1, "READONLY"), (0x400, "REPARSE_POINT"), (0x200, "SPARSE_FILE"),
                   (0x4, "SYSTEM"), (0x100, "TEMPORARY"), (0x10000, "VIRTUAL")]


def signed(value, bits):
    """An unsigned field as the dump writes it: a signed number of that many bits."""
    return value - (1 << bits) if value >= 1 << (bits - 1) else value


def attribute_line(attributes):
    return "  dwFileAttributes = 0x%08X  " % attributes + "".join(
        "FILE_ATTRIBUTE_%s " % n for bit, n in ATTRIBUTE_NAMES if attributes & bit)


def block(name, attributes, short=None, size=0, creation=0, access=0, write=0, tag=None):
    """The bytes of the block a record gives, its empty line included; the tag line
    where the word has REPARSE_POINT."""
    lines = [narrow(name) + (" (%s)" % narrow(short) if short else ""), attribute_line(attributes),
             "  nFileSizeHigh    = %d" % signed(size >> 32, 32),
             "  nFileSizeLow     = %d" % signed(size & 0xFFFFFFFF, 32),
             "  ftCreationTime   = %d" % signed(creation, 64),
             "  ftLastAccessTime = %d" % signed(access, 64),
             "  ftLastWriteTime  = %d" % signed(write, 64)]
    if attributes & 0x400:
        lines.append("  dwReserved0      = %d" % signed(tag, 32))
    return "\r\n".join(lines).encode("latin-1") + END


def narrow(name):
    """The name as the dump writes it: one character per UTF-16 code unit, "?" above
    0xFF (a str of code points up to 0xFF: .encode("latin-1") gives the log's bytes)."""
    data = name.encode("utf-16-le", "surrogatepass")
    units = struct.unpack("<%dH" % (len(data) // 2), data)
    return "".join(chr(u) if u <= 0xFF else "?" for u in units)


class Record:
    """One block: the name line (name and short name), each field line's number."""

    def __init__(self, text):
        self.text = text
        lines = text[:-len(END)].decode("latin-1").split("\r\n")
        title, self.short = lines[0], ""
        # A short name follows the name in parentheses; short names hold no " (".
        if title.endswith(")") and " (" in title:
            title, self.short = title[:-1].rsplit(" (", 1)
        self.name = title
        self.fields = {}
        for line in lines[1:]:
            key, equals, value = line.partition(" = ")
            if not equals or not line.startswith("  ") or not value:
                raise ValueError("not a field line of a block: %r in %r" % (line, text))
            word = value.split()[0]
            self.fields[key.strip()] = int(word, 16) if word.startswith("0x") else int(word)
        missing = [f for f in FIELDS if f not in self.fields]
        if missing:
            raise ValueError("a block without %s: %r" % (", ".join(missing), text))

    @property
    def attributes(self):
        return self.fields["dwFileAttributes"]

    @property
    def size(self):
        """The size from its two words (each written as a signed 32-bit number)."""
        return (self.fields["nFileSizeHigh"] & 0xFFFFFFFF) << 32 | self.fields["nFileSizeLow"] & 0xFFFFFFFF

    @property
    def creation(self):
        return self.fields["ftCreationTime"]

    @property
    def access(self):
        return self.fields["ftLastAccessTime"]

    @property
    def write(self):
        return self.fields["ftLastWriteTime"]

    @property
    def reserved0(self):
        return self.fields.get("dwReserved0")

    def __repr__(self):
        return "Record(%r)" % self.text


class Dump:
    def __init__(self, header, records, tail):
        self.header, self.records, self.tail = header, records, tail

    def by_name(self):
        return {r.name: r for r in self.records}

    def blocks(self):
        """The whole blocks' bytes, in order."""
        return [r.text for r in self.records]


def split(log):
    """The header (None where the log holds no whole line of it), the whole blocks'
    bytes, and what follows the last whole block."""
    cut = log.find(END)
    if cut < 0:
        return None, [], log
    header, start = log[:cut + len(END)], cut + len(END)
    blocks = []
    # By position, never by copying what is left: a log of 100,000 blocks took 40 s so.
    while True:
        cut = log.find(END, start)
        if cut < 0:
            return header, blocks, log[start:]
        blocks.append(log[start:cut + len(END)])
        start = cut + len(END)


def read(log):
    """A log of one run: its header, its whole blocks as records, and the rest."""
    header, blocks, tail = split(log)
    return Dump(header, [Record(b) for b in blocks], tail)


def block_name(block):
    """The name on a block's first line, its short name left out."""
    return Record(block).name
