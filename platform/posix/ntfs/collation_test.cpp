// The order of an NTFS folder's index: names upcased through the volume's table and
// compared as unsigned units, a shorter start first, case the last word; and the
// table read from $UpCase's bytes.
#include "platform/posix/ntfs/collation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::posix::ntfs_collate;
using platform::posix::ntfs_upcase_table;

// $UpCase's bytes where each unit is its own but for those `upcased` names, as a
// volume holds them (little-endian).
std::vector<std::uint8_t> table_bytes(const std::vector<std::pair<char16_t, char16_t>>& upcased) {
    std::vector<std::uint8_t> bytes(2 * ntfs_upcase_table::units);
    for (std::size_t i = 0; i < ntfs_upcase_table::units; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(i);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    }
    for (const auto& [from, to] : upcased) {
        bytes[2 * from] = static_cast<std::uint8_t>(to);
        bytes[2 * from + 1] = static_cast<std::uint8_t>(to >> 8);
    }
    return bytes;
}

// What Windows' own table holds for the ASCII and Latin-1 letters: a-z and U+00E0 to
// U+00FE (but U+00F7, the division sign) up by 0x20, U+00FF to U+0178.
ntfs_upcase_table windows_latin1() {
    std::vector<std::pair<char16_t, char16_t>> upcased;
    for (char16_t c = u'a'; c <= u'z'; ++c) upcased.emplace_back(c, c - 0x20);
    for (char16_t c = 0xE0; c <= 0xFE; ++c)
        if (c != 0xF7) upcased.emplace_back(c, c - 0x20);
    upcased.emplace_back(0xFF, 0x178);
    return *ntfs_upcase_table::decode(table_bytes(upcased));
}

const char* said(std::strong_ordering o) { return o < 0 ? "before" : o > 0 ? "after" : "equal to"; }

TEST(ntfs_collate, upcased_units_then_length_then_case) {
    const ntfs_upcase_table upcase = windows_latin1();
    const auto before = std::strong_ordering::less, equal = std::strong_ordering::equal;
    struct {
        const char* row;
        std::u16string a, b;
        std::strong_ordering is;
    } cases[] = {
        {"letters without case: a before B, where bytes put B first", u"a", u"B", before},
        {"the same letters in either case: by their own units, A (0x41) before a", u"ABC", u"abc", before},
        {"a case tie decided at the first unit that differs", u"aBc", u"abC", before},
        {"case is the last word: a later letter decides first", u"ab", u"AC", before},
        {"an accent upcased: \u00e9a before \u00c9b, where bytes put \u00c9b first", u"\u00e9a", u"\u00c9b", before},
        {"an accented letter after every ASCII one", u"\u00e9", u"z", std::strong_ordering::greater},
        {"\u00ff upcases to U+0178, after every Latin-1 letter", u"\u00ff", u"\u00de", std::strong_ordering::greater},
        {"the division sign has no case: U+00F7 after \u00fe (upcased 0xDE)", u"\u00f7", u"\u00fe",
         std::strong_ordering::greater},
        {"$ (0x24) before letters and digits", u"$Recycle.Bin", u"0", before},
        {"_ (0x5F) after upcased letters, where bytes put it before a", u"a", u"_x", before},
        {"digits as units: (10) before (2)", u"Copy (10).txt", u"Copy (2).txt", before},
        {"digits over case: file10 before File2, where bytes put File2 first", u"file10", u"File2", before},
        {"a shorter start first, whatever its case", u"abc", u"ABCD", before},
        {"a space (0x20) before a dot (0x2E)", u"a - Copy.txt", u"a.txt", before},
        {"units, not code points: U+10000 (D800 DC00) before U+FFFD", u"\U00010000", u"\uFFFD", before},
        {"a lone low surrogate (a byte not UTF-8) as the unit it is", u"\xDC80", u"\xD800",
         std::strong_ordering::greater},
        {"the same name", u"Same.txt", u"Same.txt", equal},
        {"empty before anything", u"", u"\x01", before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_STREQ(said(ntfs_collate(c.a, c.b, upcase)), said(c.is));
        EXPECT_STREQ(said(ntfs_collate(c.b, c.a, upcase)), said(0 <=> c.is));
    }
}

TEST(ntfs_collated_order, a_folder_of_names_as_its_index_holds_them) {
    const std::vector<std::u16string> names = {u"test_dir",
                                               u"_private",
                                               u"\u00e9t\u00e9.txt",
                                               u"File2",
                                               u"$RECYCLE.BIN",
                                               u"file10",
                                               u"abc",
                                               u"ABC",
                                               u"a - Copy (2).txt",
                                               u"a - Copy (10).txt",
                                               u"a - Copy.txt",
                                               u"a.txt",
                                               u"\uFFFD",
                                               u"\U0001F600",
                                               u"Zeta",
                                               u"System Volume Information"};
    std::u16string units;
    std::vector<std::size_t> ends;
    for (const auto& n : names) {
        units += n;
        ends.push_back(units.size());
    }
    std::vector<std::u16string> sorted;
    for (const std::uint32_t i : platform::posix::ntfs_collated_order(units, ends, windows_latin1()))
        sorted.push_back(names[i]);
    const std::vector<std::u16string> windows = {u"$RECYCLE.BIN",
                                                 u"a - Copy (10).txt",
                                                 u"a - Copy (2).txt",
                                                 u"a - Copy.txt",
                                                 u"a.txt",
                                                 u"ABC",
                                                 u"abc",
                                                 u"file10",
                                                 u"File2",
                                                 u"System Volume Information",
                                                 u"test_dir",
                                                 u"Zeta",
                                                 u"_private",
                                                 u"\u00e9t\u00e9.txt",
                                                 u"\U0001F600",
                                                 u"\uFFFD"};
    EXPECT_EQ(sorted, windows);
}

TEST(ntfs_collated_order, no_names) {
    EXPECT_TRUE(platform::posix::ntfs_collated_order(u"", {}, ntfs_upcase_table::ascii()).empty());
}

TEST(ntfs_upcase_table, read_from_upcases_little_endian_units) {
    // U+0101 (a with macron) to U+0100 is 01 01 -> 00 01: read big-endian it would be itself.
    const auto table = ntfs_upcase_table::decode(table_bytes({{u'a', u'A'}, {0x0101, 0x0100}, {0xFFFF, 0x1234}}));
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ((*table)[u'a'], u'A');
    EXPECT_EQ((*table)[0x0101], 0x0100);
    EXPECT_EQ((*table)[0xFFFF], 0x1234);
    EXPECT_EQ((*table)[u'b'], u'b');
}

TEST(ntfs_upcase_table, refuses_any_other_size) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{2}, 2 * ntfs_upcase_table::units - 2,
                                   2 * ntfs_upcase_table::units - 1, 2 * ntfs_upcase_table::units + 2}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(ntfs_upcase_table::decode(std::vector<std::uint8_t>(size)).has_value());
    }
}

TEST(ntfs_upcase_table, without_the_volumes_ascii_letters_alone) {
    const ntfs_upcase_table upcase = ntfs_upcase_table::ascii();
    EXPECT_EQ(upcase[u'a'], u'A');
    EXPECT_EQ(upcase[u'z'], u'Z');
    EXPECT_EQ(upcase[u'{'], u'{');
    EXPECT_EQ(upcase[u'`'], u'`');
    // So an accented letter keeps its case and sorts by it: \u00c9 (0xC9) before \u00e9 (0xE9).
    EXPECT_EQ(upcase[0xE9], 0xE9);
    EXPECT_TRUE(ntfs_collate(u"\u00c9t\u00e9", u"\u00e9a", upcase) < 0);
}

}  // namespace
