"""tests/log_reader.py against logs written out here, byte for byte as the tool
writes them: what every Python test reads a dump with."""
import pytest

import log_reader

FILE = (b"long name file.txt (LONGNA~1.TXT)\r\n"
        b"  dwFileAttributes = 0x00000026  FILE_ATTRIBUTE_ARCHIVE FILE_ATTRIBUTE_HIDDEN FILE_ATTRIBUTE_SYSTEM \r\n"
        b"  nFileSizeHigh    = 1\r\n"
        b"  nFileSizeLow     = -2\r\n"
        b"  ftCreationTime   = 131599296000000000\r\n"
        b"  ftLastAccessTime = -1\r\n"
        b"  ftLastWriteTime  = 0\r\n"
        b"\r\n")
LINK = (b"lnk\r\n"
        b"  dwFileAttributes = 0x00000400  FILE_ATTRIBUTE_REPARSE_POINT \r\n"
        b"  nFileSizeHigh    = 0\r\n"
        b"  nFileSizeLow     = 0\r\n"
        b"  ftCreationTime   = 0\r\n"
        b"  ftLastAccessTime = 0\r\n"
        b"  ftLastWriteTime  = 0\r\n"
        b"  dwReserved0      = -1610612724\r\n"
        b"\r\n")
HEADER = b"C:\\data\r\n\r\n"


def test_a_whole_log_gives_its_header_and_each_block_as_a_record():
    dump = log_reader.read(HEADER + FILE + LINK)
    assert (dump.header, dump.tail, dump.blocks()) == (HEADER, b"", [FILE, LINK])
    file, link = dump.records
    assert (file.name, file.short, file.attributes) == ("long name file.txt", "LONGNA~1.TXT", 0x26)
    assert (file.size, file.creation, file.access, file.write) == ((1 << 32) + 0xFFFFFFFE, 131599296000000000, -1, 0)
    assert file.reserved0 is None
    assert (link.name, link.short, link.attributes, link.reserved0) == ("lnk", "", 0x400, -1610612724)
    assert sorted(dump.by_name()) == ["lnk", "long name file.txt"]


CUT = {"in a block": (HEADER + FILE + LINK[:40], [FILE], LINK[:40]),
       "before its empty line": (HEADER + FILE[:-2], [], FILE[:-2]),
       "in the header": (HEADER[:5], [], HEADER[:5])}


@pytest.mark.parametrize("log, blocks, tail", CUT.values(), ids=CUT.keys())
def test_a_log_cut_short_keeps_its_whole_blocks_and_the_rest_apart(log, blocks, tail):
    header, whole, rest = log_reader.split(log)
    assert (whole, rest) == (blocks, tail)
    assert header == (None if log == HEADER[:5] else HEADER)


MALFORMED = {"a field missing": FILE.replace(b"  ftLastWriteTime  = 0\r\n", b""),
             "a line of no field": FILE.replace(b"  nFileSizeHigh    = 1", b"nFileSizeHigh 1"),
             "a field without its number": FILE.replace(b"  nFileSizeLow     = -2", b"  nFileSizeLow     = ")}


@pytest.mark.parametrize("text", MALFORMED.values(), ids=MALFORMED.keys())
def test_a_block_not_of_the_dumps_form_is_refused(text):
    with pytest.raises(ValueError):
        log_reader.read(HEADER + text)


def test_block_writes_the_dumps_own_form():
    assert log_reader.block("long name file.txt", 0x26, "LONGNA~1.TXT", (1 << 32) + 0xFFFFFFFE,
                            131599296000000000, 0xFFFFFFFFFFFFFFFF, 0) == FILE
    assert log_reader.block("lnk", 0x400, tag=0xA000000C) == LINK


NAMES = {"A": "A", "\u00e9": "\u00e9", "\u00ff": "\u00ff", "\u0100": "?", "\u4e2d.txt": "?.txt",
         "\U0001F600": "??"}  # beyond the BMP: two code units, each above 0xFF


@pytest.mark.parametrize("name, written", NAMES.items(), ids=[repr(n) for n in NAMES])
def test_narrow_writes_one_character_per_code_unit_and_a_question_mark_above_0xff(name, written):
    assert log_reader.narrow(name) == written
