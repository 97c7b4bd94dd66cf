// A record's block as append_dump_entry builds it, against the same block printed by
// the C runtime's formatter with the dump's formats and narrowed code unit by code
// unit: the rules the block was first written by, for records at every edge.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/dump_format.h"
#include "tests/filetime_value.h"
#include "tests/support.h"
#include "zv/file/scoped_fp.h"

namespace {

// The return value of snprintf is used as the length, so label and value must fit in 63
// characters. The longest here is 41: a 21-character label and the 20 characters of
// -9223372036854775808.
std::string printed(const char* fmt, long long value) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, fmt, value);
    return std::string(text, static_cast<std::size_t>(n));
}

// Works on single code units up to the terminating zero: 0xFF stays one byte, 0x100 becomes '?',
// and the surrogate pair 0xD83D 0xDE00 becomes two '?'.
std::string narrowed(const WCHAR* units) {
    std::string text;
    for (; *units != 0; ++units) text += static_cast<std::uint32_t>(*units) <= 0xFF ? static_cast<char>(*units) : '?';
    return text;
}

using test_support::filetime_value;

// Keeps its own bits and names, so a slip in the table behind append_dump_entry shows as a
// difference. Table order sets the output order: 0x410 gives DIRECTORY, then REPARSE_POINT. A bit
// without a name, such as 0x8, shows only in the hex word.
std::string reference_block(const WIN32_FIND_DATAW& d) {
    static const std::pair<DWORD, const char*> names[] = {
        {0x20, "ARCHIVE"},     {0x800, "COMPRESSED"}, {0x40, "DEVICE"},         {0x10, "DIRECTORY"},
        {0x4000, "ENCRYPTED"}, {0x2, "HIDDEN"},       {0x80, "NORMAL"},         {0x2000, "NOT_CONTENT_INDEXED"},
        {0x1000, "OFFLINE"},   {0x1, "READONLY"},     {0x400, "REPARSE_POINT"}, {0x200, "SPARSE_FILE"},
        {0x4, "SYSTEM"},       {0x100, "TEMPORARY"},  {0x10000, "VIRTUAL"},
    };
    std::string text = narrowed(d.cFileName);
    if (d.cAlternateFileName[0] != 0) text += " (" + narrowed(d.cAlternateFileName) + ")";
    char word[16];
    std::snprintf(word, sizeof word, "0x%08X", static_cast<unsigned>(d.dwFileAttributes));
    text += "\n  dwFileAttributes = " + std::string(word) + "  ";
    for (const auto& [bit, name] : names)
        if ((d.dwFileAttributes & bit) != 0) text += "FILE_ATTRIBUTE_" + std::string(name) + " ";
    // The cast makes large words negative: 0xFFFFFFFF is shown as -1, 0x80000000 as -2147483648.
    text += "\n" + printed("  nFileSizeHigh    = %d", static_cast<int>(d.nFileSizeHigh));
    text += "\n" + printed("  nFileSizeLow     = %d", static_cast<int>(d.nFileSizeLow));
    text += "\n" + printed("  ftCreationTime   = %lld", filetime_value(d.ftCreationTime));
    text += "\n" + printed("  ftLastAccessTime = %lld", filetime_value(d.ftLastAccessTime));
    text += "\n" + printed("  ftLastWriteTime  = %lld", filetime_value(d.ftLastWriteTime));
    if ((d.dwFileAttributes & 0x400) != 0)
        text += "\n" + printed("  dwReserved0      = %d", static_cast<int>(d.dwReserved0));
    return text + "\n\n";
}

// The room includes the terminator, so at most room - 1 units are copied and the rest is dropped.
// Numeric units allow lone surrogates.
void set_name(WCHAR* field, std::size_t room, const std::vector<std::uint32_t>& units) {
    std::size_t i = 0;
    for (; i < units.size() && i + 1 < room; ++i) field[i] = static_cast<WCHAR>(units[i]);
    field[i] = 0;
}

// One word fills three fields, and the time is split in halves: 0x00000001FFFFFFFF gives low
// 0xFFFFFFFF and high 1. The short name stays empty.
WIN32_FIND_DATAW record(const std::vector<std::uint32_t>& name, DWORD attributes, DWORD word, unsigned long long time) {
    WIN32_FIND_DATAW d{};
    set_name(d.cFileName, MAX_PATH, name);
    d.dwFileAttributes = attributes;
    d.nFileSizeHigh = d.nFileSizeLow = d.dwReserved0 = word;
    d.ftCreationTime = d.ftLastAccessTime =
        d.ftLastWriteTime = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    return d;
}

// Zero, the largest words and times with the top bit set, each attribute bit alone
// and all of them, names with lone and paired surrogates, code units around 0xFF, a
// line feed, a name of the field's whole length, short names.
std::vector<WIN32_FIND_DATAW> edge_records() {
    const std::vector<std::vector<std::uint32_t>> names = {
        {'a'},
        {0xD83D, 0xDE00, 'x'},
        {0xDC80, 0xD800, 0xDFFF, 0xDBFF},
        {0xFF, 0x100, 0x7F, 0x80, 0xFFFF, 0xFFFE},
        {'l', '\n', 'f'},
        std::vector<std::uint32_t>(MAX_PATH - 1, 0xE9),
    };
    const DWORD words[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 3000000000u, 0xA000000C};
    const unsigned long long times[] = {
        0, 1, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0x00000001FFFFFFFF, 131599296000000000};
    // 0x17FF7 is exactly the named bits together; 0xFFFFFFFF adds those without a name.
    std::vector<DWORD> attributes = {0, 0x17FF7, 0xFFFFFFFF};
    for (int bit = 0; bit < 32; ++bit) attributes.push_back(DWORD{1} << bit);
    std::vector<WIN32_FIND_DATAW> records;
    // Each attribute value meets each word. The index i + j shifts names and times along, so the
    // seven steps of j also take each attribute value through all names and times.
    for (std::size_t i = 0; i < attributes.size(); ++i)
        for (std::size_t j = 0; j < std::size(words); ++j)
            records.push_back(record(names[(i + j) % names.size()], attributes[i], words[j], times[(i + j) % 7]));
    // The reparse bit in 0x410 brings out the reserved word, here -1610612733. The last two units
    // of the short name narrow to '?'.
    WIN32_FIND_DATAW with_short = record({'O', 'l', 'd', ' ', 'D', 'a', 't', 'a'}, 0x410, 0xA0000003, 0);
    set_name(with_short.cAlternateFileName, 14, {'O', 'L', 'D', 'D', 'A', 'T', '~', '1', 0x20AC, 0xDC80});
    records.push_back(with_short);
    return records;
}

TEST(append_dump_entry, gives_the_runtime_formatter_s_bytes_for_records_at_every_edge) {
    // Starts with text already present, since blocks must be added behind what the string holds.
    std::string text = "earlier\n";
    std::string expected = text;
    for (const WIN32_FIND_DATAW& d : edge_records()) {
        const std::size_t before = text.size();
        tolvane::append_dump_entry(text, d);
        expected += reference_block(d);
        // Only the newest block is compared, which keeps a failure message short. The offset fits
        // both strings because the earlier blocks matched.
        ASSERT_EQ(text.substr(before), expected.substr(before)) << narrowed(d.cFileName);
    }
}

TEST(append_dump_entry, gives_the_runtime_formatter_s_bytes_for_random_records) {
    // A fixed seed lets a failing index come back when the same binary is rerun.
    std::mt19937_64 random(31);
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint32_t> name(1 + random() % 40);
        // Adding 1 keeps zero out, which would end the name early. About half the units stay
        // within 0xFF and so survive narrowing.
        for (std::uint32_t& unit : name)
            unit = 1 + static_cast<std::uint32_t>(random() % (random() % 2 ? 0xFF : 0xFFFF));
        WIN32_FIND_DATAW d = record(name, static_cast<DWORD>(random() >> (random() % 64)), 0, 0);
        // Shifting by 32 to 63 varies the magnitude, so short decimals turn up as well as
        // ten-digit ones.
        const auto bits = [&] { return static_cast<DWORD>(random() >> (32 + random() % 32)); };
        d.nFileSizeHigh = bits();
        d.nFileSizeLow = bits();
        d.dwReserved0 = bits();
        for (FILETIME* t : {&d.ftCreationTime, &d.ftLastAccessTime, &d.ftLastWriteTime}) *t = {bits(), bits()};
        std::string text;
        tolvane::append_dump_entry(text, d);
        ASSERT_EQ(text, reference_block(d)) << i;
    }
}

// The longest block there is: both name fields full to their last unit, with no zero
// unit to end them, every attribute bit, every value at its longest text. The names
// are read no further than their fields, and the block fits the room made for it (an
// overrun fails under AddressSanitizer).
TEST(append_dump_entry, the_longest_block_reads_no_name_past_its_field) {
    WIN32_FIND_DATAW d = record({'n'}, 0xFFFFFFFF, 0x80000000, 0x8000000000000000);
    std::fill(std::begin(d.cFileName), std::end(d.cFileName), L'n');
    std::fill(std::begin(d.cAlternateFileName), std::end(d.cAlternateFileName), L's');
    WIN32_FIND_DATAW short_names = d;
    set_name(short_names.cFileName, MAX_PATH, {'n'});
    set_name(short_names.cAlternateFileName, 14, {'s'});
    const std::string rest = reference_block(short_names).substr(std::string("n (s)").size());
    std::string text;
    tolvane::append_dump_entry(text, d);
    EXPECT_EQ(text, std::string(std::size(d.cFileName), 'n') + " (" +
                        std::string(std::size(d.cAlternateFileName), 's') + ")" + rest);
}

// write_dump_entry is the same block in one write.
TEST(write_dump_entry, writes_the_block_append_dump_entry_gives) {
    test_support::scratch_dir dir;
    const auto file = dir.path() / "blocks.bin";
    std::string expected;
    {
        // The inner scope closes the stream, so buffered bytes are in the file before it is read
        // back.
        zv::file::scoped_fp fp;
        // Binary mode keeps each '\n' a single byte, as in reference_block.
        ASSERT_TRUE(fp.open(file.wstring(), L"wb"));
        for (const WIN32_FIND_DATAW& d : edge_records()) {
            tolvane::write_dump_entry(fp.get(), d);
            expected += reference_block(d);
        }
    }
    EXPECT_EQ(test_support::read_bytes(file), expected);
}

}  // namespace
