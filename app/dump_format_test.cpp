/*
 * Builds find records in memory, has them written to a file in a scratch folder, and compares the
 * bytes read back with text spelled out here. The record tests go through block_of, which runs one
 * record through write_dump_entry; the header tests vary the folder's spelling instead. Streams
 * are opened in binary mode wherever '\n' must come back as it is, and in text mode where the line
 * ends themselves are tested. The stream's scope ends before the bytes are read.
 */
#include "app/dump_format.h"

#include <gtest/gtest.h>

#include "tests/support.h"
#include "zv/file/scoped_fp.h"

namespace {

using test_support::read_bytes;
using test_support::scratch_dir;

// The low half comes first in FILETIME: 0x00000001FFFFFFFF becomes low 0xFFFFFFFF and high 1.
FILETIME filetime(unsigned long long value) {
    return {static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

WIN32_FIND_DATAW record(const std::wstring& name, const std::wstring& short_name, DWORD attributes) {
    // The zeroed struct ends both names, since copy() adds no terminator. A name must therefore
    // leave room for one zero in its array.
    WIN32_FIND_DATAW data{};
    name.copy(data.cFileName, name.size());
    short_name.copy(data.cAlternateFileName, short_name.size());
    data.dwFileAttributes = attributes;
    return data;
}

WIN32_FIND_DATAW junction() {
    // 0x410 is the directory bit 0x10 and the reparse bit 0x400; the second is what makes the
    // dwReserved0 line appear.
    WIN32_FIND_DATAW data = record(L"Old Data", L"OLDDAT~1", 0x410);
    data.ftCreationTime = filetime(131599296000000000ULL);
    data.ftLastAccessTime = filetime(131600160000000000ULL);
    data.ftLastWriteTime = filetime(131600160000000000ULL);
    // The mount point tag has its top bit set, so it is expected as a signed number: 0xA0000003 -
    // 2^32 = -1610612733.
    data.dwReserved0 = 0xA0000003;
    return data;
}

// Each attribute name is followed by a blank, so the line ends in one. Editors that strip trailing
// blanks do no harm here because the \n is inside the literal.
const char junction_block[] =
    "Old Data (OLDDAT~1)\n"
    "  dwFileAttributes = 0x00000410  FILE_ATTRIBUTE_DIRECTORY FILE_ATTRIBUTE_REPARSE_POINT \n"
    "  nFileSizeHigh    = 0\n"
    "  nFileSizeLow     = 0\n"
    "  ftCreationTime   = 131599296000000000\n"
    "  ftLastAccessTime = 131600160000000000\n"
    "  ftLastWriteTime  = 131600160000000000\n"
    "  dwReserved0      = -1610612733\n"
    "\n";

// The block's text, written to a binary file so the bytes come back as written.
std::string block_of(const WIN32_FIND_DATAW& data) {
    scratch_dir dir;
    const auto file = dir.path() / "block.bin";
    {
        zv::file::scoped_fp fp;
        // EXPECT, because an ASSERT returns without a value and this function returns a string.
        EXPECT_TRUE(fp.open(file.wstring(), L"wb"));
        tolvane::write_dump_entry(fp.get(), data);
    }
    return read_bytes(file);
}

// `sizes_and_times` and `reserved` bring their own line ends, so the last "\n" here is the empty
// line that closes the block.
std::string block(const std::string& name_line, const std::string& attributes, const std::string& sizes_and_times,
                  const std::string& reserved = "") {
    return name_line + "\n  dwFileAttributes = " + attributes + "\n" + sizes_and_times + reserved + "\n";
}

const std::string zero_sizes_and_times =
    "  nFileSizeHigh    = 0\n"
    "  nFileSizeLow     = 0\n"
    "  ftCreationTime   = 0\n"
    "  ftLastAccessTime = 0\n"
    "  ftLastWriteTime  = 0\n";

struct entry_case {
    const char* what;
    WIN32_FIND_DATAW data;
    std::string expected;
};

std::vector<entry_case> entry_cases() {
    std::vector<entry_case> cases;
    cases.push_back({"junction", junction(), junction_block});
    // 0x23 is 0x20 + 0x02 + 0x01. The names come in the table's alphabetical order, not in the
    // order of the bits.
    cases.push_back({"archive, hidden, read-only in table order", record(L"a.txt", L"", 0x23),
                     block("a.txt", "0x00000023  FILE_ATTRIBUTE_ARCHIVE FILE_ATTRIBUTE_HIDDEN FILE_ATTRIBUTE_READONLY ",
                           zero_sizes_and_times)});
    cases.push_back({"no bits", record(L"plain", L"", 0), block("plain", "0x00000000  ", zero_sizes_and_times)});
    // 0x8000 and 0x0008 have no name in the table, yet the hexadecimal number still shows them.
    cases.push_back({"only bits outside the table", record(L"odd", L"", 0x8008),
                     block("odd", "0x00008008  ", zero_sizes_and_times)});
    // The fifteen bits set match the fifteen names. The reparse bit is among them, so the reserved
    // word is written even though it is 0.
    cases.push_back({"every named bit", record(L"all", L"", 0x17FF7),
                     block("all",
                           "0x00017FF7  FILE_ATTRIBUTE_ARCHIVE FILE_ATTRIBUTE_COMPRESSED FILE_ATTRIBUTE_DEVICE "
                           "FILE_ATTRIBUTE_DIRECTORY FILE_ATTRIBUTE_ENCRYPTED FILE_ATTRIBUTE_HIDDEN "
                           "FILE_ATTRIBUTE_NORMAL FILE_ATTRIBUTE_NOT_CONTENT_INDEXED FILE_ATTRIBUTE_OFFLINE "
                           "FILE_ATTRIBUTE_READONLY FILE_ATTRIBUTE_REPARSE_POINT FILE_ATTRIBUTE_SPARSE_FILE "
                           "FILE_ATTRIBUTE_SYSTEM FILE_ATTRIBUTE_TEMPORARY FILE_ATTRIBUTE_VIRTUAL ",
                           zero_sizes_and_times, "  dwReserved0      = 0\n")});
    cases.push_back({"dot entry", record(L".", L"", 0x10),
                     block(".", "0x00000010  FILE_ATTRIBUTE_DIRECTORY ", zero_sizes_and_times)});

    WIN32_FIND_DATAW big = record(L"big.bin", L"", 0x20);
    // Above 2^31 - 1 the low half is expected as a negative number: 3000000000 - 4294967296 =
    // -1294967296.
    big.nFileSizeLow = 3000000000u;
    cases.push_back({"3000000000 bytes", big,
                     block("big.bin", "0x00000020  FILE_ATTRIBUTE_ARCHIVE ",
                           "  nFileSizeHigh    = 0\n  nFileSizeLow     = -1294967296\n"
                           "  ftCreationTime   = 0\n  ftLastAccessTime = 0\n  ftLastWriteTime  = 0\n")});
    WIN32_FIND_DATAW four_gib = record(L"4g.bin", L"", 0x20);
    // The two halves of the size are printed apart and not joined: 1 * 2^32 + 0 shows as 1 and 0.
    four_gib.nFileSizeHigh = 1;
    cases.push_back({"4294967296 bytes", four_gib,
                     block("4g.bin", "0x00000020  FILE_ATTRIBUTE_ARCHIVE ",
                           "  nFileSizeHigh    = 1\n  nFileSizeLow     = 0\n"
                           "  ftCreationTime   = 0\n  ftLastAccessTime = 0\n  ftLastWriteTime  = 0\n")});

    WIN32_FIND_DATAW times = record(L"t", L"", 0);
    // Times are expected as signed 64-bit numbers, so the top bit alone gives -2^63 and all ones
    // give -1. The third value is 2^33 - 1 and guards the joining of the halves: a low half
    // widened with its sign and then added would give 4294967295.
    times.ftCreationTime = filetime(0x8000000000000000ULL);
    times.ftLastAccessTime = filetime(0xFFFFFFFFFFFFFFFFULL);
    times.ftLastWriteTime = filetime(0x00000001FFFFFFFFULL);
    cases.push_back({"times with the top bit set", times,
                     block("t", "0x00000000  ",
                           "  nFileSizeHigh    = 0\n  nFileSizeLow     = 0\n"
                           "  ftCreationTime   = -9223372036854775808\n"
                           "  ftLastAccessTime = -1\n"
                           "  ftLastWriteTime  = 8589934591\n")});

    WIN32_FIND_DATAW not_reparse = record(L"r", L"", 0x20);
    // The tag is set but the attributes lack 0x400, so the bit, not a nonzero word, decides
    // whether the line is written.
    not_reparse.dwReserved0 = 0xA000000C;
    cases.push_back({"a reserved word without the reparse bit is not written", not_reparse,
                     block("r", "0x00000020  FILE_ATTRIBUTE_ARCHIVE ", zero_sizes_and_times)});
    WIN32_FIND_DATAW link = record(L"l", L"", 0x400);
    link.dwReserved0 = 0xA000000C;
    cases.push_back({"symbolic link tag", link,
                     block("l", "0x00000400  FILE_ATTRIBUTE_REPARSE_POINT ", zero_sizes_and_times,
                           "  dwReserved0      = -1610612724\n")});

    cases.push_back({"blanks and parentheses unchanged", record(L"My (old) file", L"MYOLDF~1", 0x20),
                     block("My (old) file (MYOLDF~1)", "0x00000020  FILE_ATTRIBUTE_ARCHIVE ", zero_sizes_and_times)});
    // The name is put together from single code units, as the last two are a surrogate pair. 0xE9
    // fits one byte and stays; 0x4E2D and each half of the pair become a '?' of their own, hence
    // three.
    std::wstring wide_name = L"caf";
    wide_name += wchar_t(0xE9);
    wide_name += wchar_t(0x4E2D);
    wide_name += wchar_t(0xD83D);
    wide_name += wchar_t(0xDE00);
    cases.push_back({"characters beyond one byte", record(wide_name, L"", 0x20),
                     block("caf\xE9???", "0x00000020  FILE_ATTRIBUTE_ARCHIVE ", zero_sizes_and_times)});
    return cases;
}

TEST(write_dump_entry, writes_each_record_byte_for_byte) {
    for (const entry_case& c : entry_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(block_of(c.data), c.expected);
    }
}

TEST(write_dump_header, names_the_folder_as_typed_then_an_empty_line) {
    // A trailing backslash, forward slashes and a share path must all come through unchanged, so
    // the header may not normalise the folder.
    const std::pair<std::wstring, std::string> folders[] = {
        {L"D:\\Work", "D:\\Work"},
        {L"D:\\Work\\", "D:\\Work\\"},
        {L"c:/music/", "c:/music/"},
        {L"\\\\server\\share", "\\\\server\\share"},
    };
    for (const auto& [folder, typed] : folders) {
        scratch_dir dir;
        const auto file = dir.path() / "header.bin";
        {
            zv::file::scoped_fp fp;
            ASSERT_TRUE(fp.open(file.wstring(), L"wb"));
            tolvane::write_dump_header(fp.get(), folder);
        }
        EXPECT_EQ(read_bytes(file), typed + "\n\n");
    }
}

TEST(write_dump, through_a_text_file_opened_for_appending_arrives_with_crlf_after_earlier_contents) {
    scratch_dir dir;
    const auto file = dir.path() / "Tolvane-1.log";
    // The seed already ends in CRLF, which must stay as it is; only the text added below is passed
    // through crlf() for the comparison.
    test_support::write_bytes(file, "earlier run\r\n");
    {
        zv::file::scoped_fp fp;
        ASSERT_TRUE(fp.open(file.wstring(), L"a+"));
        tolvane::write_dump_header(fp.get(), L"D:\\Work");
        tolvane::write_dump_entry(fp.get(), junction());
    }
    EXPECT_EQ(read_bytes(file), "earlier run\r\n" + test_support::crlf(std::string("D:\\Work\n\n") + junction_block));
}

// There is nothing to compare: the test passes if both calls return with a null stream.
TEST(write_dump, with_no_stream_nothing_is_written_and_nothing_fails) {
    tolvane::write_dump_header(nullptr, L"D:\\Work");
    tolvane::write_dump_entry(nullptr, junction());
}

}  // namespace
