// The NTFS overlay and fault policy from synthetic attribute bytes.
#include "platform/posix/ntfs/driver/ntfs.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include "tests/filetime_value.h"
#include "tests/support.h"

namespace {

using platform::posix::ntfs_attributes;
using platform::posix::overlay_ntfs;

using test_support::filetime_value;

// The ordinary record of a symbolic link, as the Linux mapping gives it.
WIN32_FIND_DATAW ordinary_link() {
    // The values are markers as much as a plausible link: each differs from what the attribute
    // bytes below decode to, so a test can tell a kept field from one that was overlaid.
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = 0x400;
    data.dwReserved0 = 0xA000000C;
    // The low half comes first, so filetime_value gives 1, 2 and 3 for creation, access and write,
    // and a swapped pair of times shows up.
    data.ftCreationTime = {1, 0};
    data.ftLastAccessTime = {2, 0};
    data.ftLastWriteTime = {3, 0};
    data.nFileSizeLow = 7;
    return data;
}

using test_support::bytes;

// Creation 0x0102030405060708, last write 0x1112131415161718, last access
// 0x2122232425262728, in ntfs-3g's order, little-endian.
const std::string three_times = bytes({8,    7,    6,    5,    4,    3,    2,    1,    0x18, 0x17, 0x16, 0x15,
                                       0x14, 0x13, 0x12, 0x11, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21});

// The word counts only at exactly four bytes and then replaces the ordinary attributes whole. The
// tag follows the word's reparse bit (0x400): without the bit it becomes 0, with it the tag comes
// from the reparse data, or stays the ordinary one where that data is missing or too short.
TEST(overlay_ntfs, the_attribute_word_and_the_reparse_tag_with_their_fallbacks) {
    // The tag is the first four bytes, little-endian: 03 00 00 A0 gives 0xA0000003. The two bytes
    // after it must not disturb it.
    const std::string junction = bytes({0x03, 0x00, 0x00, 0xA0, 0x10, 0x00});  // 0xA0000003 and more
    struct {
        const char* row;
        std::optional<std::string> attributes, reparse_data;
        // Bytes 10 04 00 00 make 0x0410, a directory (0x10) that is a reparse point (0x400). In
        // the three-byte row the junction data is present but must go unused, since no valid word
        // vouches for it.
        DWORD expected_attributes, expected_reserved0;
    } cases[] = {
        {"nothing read: the ordinary record", std::nullopt, std::nullopt, 0x400, 0xA000000C},
        {"a word without the reparse bit clears the tag", bytes({0x21, 0, 0, 0}), std::nullopt, 0x21, 0},
        {"a reparse point's tag from its data", bytes({0x10, 0x04, 0, 0}), junction, 0x410, 0xA0000003},
        {"the reparse bit without reparse data keeps the ordinary tag", bytes({0x00, 0x04, 0, 0}), std::nullopt, 0x400,
         0xA000000C},
        {"reparse data too short for a tag keeps the ordinary tag", bytes({0x00, 0x04, 0, 0}), bytes({3, 0, 0}), 0x400,
         0xA000000C},
        {"a word of three bytes keeps the ordinary attributes", bytes({0x21, 0, 0}), junction, 0x400, 0xA000000C},
        {"an empty word keeps the ordinary attributes", std::string(), std::nullopt, 0x400, 0xA000000C},
        {"all 32 bits of the word", bytes({0x27, 0x00, 0x01, 0x80}), std::nullopt, 0x80010027, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ntfs_attributes raw;
        raw.attributes = c.attributes;
        raw.reparse_data = c.reparse_data;
        // The overlay writes in place, so each row needs a fresh record; one carried over would
        // hide a field that was wrongly left alone.
        WIN32_FIND_DATAW data = ordinary_link();
        overlay_ntfs(raw, data);
        EXPECT_EQ(data.dwFileAttributes, c.expected_attributes);
        EXPECT_EQ(data.dwReserved0, c.expected_reserved0);
        EXPECT_EQ(data.nFileSizeLow, 7u);  // sizes are never ntfs-3g's
    }
}

// At most 13 UTF-16 units fit. Sixteen letters are cut to "ABCDEFGHIJKLM"; twelve letters and a
// character outside the basic plane need 14, and since cutting at 13 would leave half a surrogate
// pair, only the twelve letters stay. Equality with the long name is exact, by case and length, so
// "ABC.TXT" against "Abc.txt" is kept as a separate short name.
TEST(overlay_ntfs, the_short_name) {
    struct {
        const char* row;
        std::wstring name;
        std::optional<std::string> short_name;
        std::wstring expected;
    } cases[] = {
        {"none read", L"Old Data", std::nullopt, L""},
        {"empty", L"Old Data", std::string(), L""},
        {"8.3", L"Old Data.txt", std::string("OLDDAT~1.TXT"), L"OLDDAT~1.TXT"},
        {"non-ASCII, from UTF-8", L"Caf\u00E9 au lait", std::string("CAF\xC3\x89~1"), L"CAF\u00C9~1"},
        {"longer than 13 code units is cut", L"alphabet", std::string("ABCDEFGHIJKLMNOP"), L"ABCDEFGHIJKLM"},
        {"a pair across the 13th unit is dropped whole", L"x", std::string("ABCDEFGHIJKL\xF0\x9F\x98\x80"),
         L"ABCDEFGHIJKL"},
        {"the name is its own short name: none", L"ABC.TXT", std::string("ABC.TXT"), L""},
        {"the same letters in another case are a separate short name", L"Abc.txt", std::string("ABC.TXT"), L"ABC.TXT"},
        {"a short name that only begins the name is a separate one", L"ABC.TXT2", std::string("ABC.TXT"), L"ABC.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ntfs_attributes raw;
        raw.short_name = c.short_name;
        // Times are given in each row so that the last check can show that a missing or dropped
        // short name does not end the overlay early.
        raw.times = three_times;
        WIN32_FIND_DATAW data = ordinary_link();
        // The long name must be in place before the overlay, which compares the short name with
        // it. The zeroed record supplies the terminator.
        std::copy(c.name.begin(), c.name.end(), data.cFileName);
        overlay_ntfs(raw, data);
        EXPECT_EQ(std::wstring(data.cAlternateFileName), c.expected);
        EXPECT_EQ(std::wstring(data.cFileName), c.name);
        EXPECT_EQ(filetime_value(data.ftCreationTime), 0x0102030405060708LL);  // the rest of the overlay still applies
    }
}

// The attribute stores creation, write, access, while the record and the columns here go creation,
// access, write. Bytes 8 to 15 must therefore land in the last column and bytes 16 to 23 in the
// middle one; copying straight through would swap them.
TEST(overlay_ntfs, the_times_in_ntfs_3g_order) {
    struct {
        const char* row;
        std::optional<std::string> times;
        // It is all or nothing at 24 bytes: with 23, creation and write are complete, yet all
        // three ordinary times stay. Anything past 24 is ignored, as the 32-byte row shows.
        long long creation, access, write;
    } cases[] = {
        {"none read: the ordinary times", std::nullopt, 1, 2, 3},
        {"three times", three_times, 0x0102030405060708LL, 0x2122232425262728LL, 0x1112131415161718LL},
        {"a fourth is not ours", three_times + std::string(8, '\x7F'), 0x0102030405060708LL, 0x2122232425262728LL,
         0x1112131415161718LL},
        {"too short: the ordinary times", three_times.substr(0, 23), 1, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ntfs_attributes raw;
        raw.times = c.times;
        WIN32_FIND_DATAW data = ordinary_link();
        overlay_ntfs(raw, data);
        EXPECT_EQ(filetime_value(data.ftCreationTime), c.creation);
        EXPECT_EQ(filetime_value(data.ftLastAccessTime), c.access);
        EXPECT_EQ(filetime_value(data.ftLastWriteTime), c.write);
    }
}

// What ntfs3 gives under system.ntfs_attrib, beside what Windows (and ntfs-3g, of
// the same image) reports.
TEST(overlay_ntfs, ntfs3s_standard_information_word_as_windows_reports_it) {
    // This word marks a folder with 0x10000000, which must come out as the directory bit 0x10:
    // bytes 02 00 00 10 read as 0x10000002 and give 0x12. A word of 0 on a file becomes 0x80
    // (NORMAL), because Windows does not report an attribute word of 0.
    struct {
        const char* row;
        std::string word;  // little-endian, as read
        // The ordinary attributes matter for links. The junction and the symbolic link have the
        // same word, 0x0420; only the ordinary 0x410 against 0x400 tells that the first leads to a
        // folder, so the results are 0x430 and 0x420.
        DWORD ordinary, expected;
    } cases[] = {
        {"a folder", bytes({0, 0, 0, 0x10}), 0x10, 0x10},
        {"a folder with its archive bit", bytes({0x20, 0, 0, 0x10}), 0x10, 0x30},
        {"a hidden folder", bytes({0x02, 0, 0, 0x10}), 0x12, 0x12},
        {"a file with no bit is NORMAL", bytes({0, 0, 0, 0}), 0x20, 0x80},
        {"a file's bits as they are", bytes({0x27, 0, 0, 0}), 0x20, 0x27},
        {"a junction: a link to a folder, no folder mark", bytes({0x20, 0x04, 0, 0}), 0x410, 0x430},
        {"a symbolic link to a file", bytes({0x20, 0x04, 0, 0}), 0x400, 0x420},
        {"a sparse, compressed file", bytes({0x20, 0x0A, 0, 0}), 0x220, 0xA20},
    };
    for (const auto& c : cases) {
        ntfs_attributes raw;
        // Selects this translation. The rows of the earlier word test leave the flag at its
        // default and expect their word unchanged, as with 0x80010027.
        raw.standard_information = true;
        raw.attributes = c.word;
        WIN32_FIND_DATAW data = ordinary_link();
        // Only the attributes vary by row. The link's tag stays in the record even for folders and
        // plain files, so the check below also proves that a word without the reparse bit does not
        // clear it here, as it does for ntfs-3g's.
        data.dwFileAttributes = c.ordinary;
        overlay_ntfs(raw, data);
        EXPECT_EQ(data.dwFileAttributes, c.expected) << c.row;
        // Times and the tag stay the ordinary record's: ntfs3 gives none of its own.
        EXPECT_EQ(data.dwReserved0, 0xA000000Cu) << c.row;
        EXPECT_EQ(filetime_value(data.ftCreationTime), 1) << c.row;
        EXPECT_EQ(filetime_value(data.ftLastWriteTime), 3) << c.row;
    }
}

// The order of precedence is what the rows pin down: an entry found gone by its status read comes
// first, then a failed attribute read, and only then the status error. ENODATA and EOPNOTSUPP mean
// "absent" for an attribute, while EPERM is excused for the short name alone.
TEST(ntfs_fault, what_the_volume_read_leaves_unread) {
    // The kind decides whether an unread status matters. 0x20 is a file, whose size only the
    // status gives; 0x10, 0x410 and 0x400 carry the directory or reparse bit, and Windows reports
    // size 0 for those.
    const std::string file_word = bytes({0x20, 0, 0, 0});
    const std::string directory_word = bytes({0x10, 0, 0, 0});
    const std::string junction_word = bytes({0x10, 0x04, 0, 0});
    const std::string link_word = bytes({0x00, 0x04, 0, 0});
    struct {
        const char* row;
        int status_error;
        std::optional<std::string> attributes, times;
        // These errors are set independently of the values, so a row can pair a good word with a
        // failed short name. ENOENT here is not an absence: it passes through as the fault, since
        // the entry vanished between reads.
        int attributes_error, short_name_error, times_error, reparse_data_error;
        int fault;
    } cases[] = {
        {"all read", 0, file_word, three_times, 0, 0, 0, 0, 0},
        {"absent attributes fall back to a status that was read", 0, std::nullopt, std::nullopt, ENODATA, ENODATA,
         ENODATA, 0, 0},
        {"the attribute word fails", 0, std::nullopt, three_times, EIO, 0, 0, 0, EIO},
        {"the short name fails", 0, file_word, three_times, 0, EIO, 0, 0, EIO},
        {"the times fail", 0, file_word, std::nullopt, 0, ENODATA, EIO, 0, EIO},
        {"the reparse data fails", 0, junction_word, three_times, 0, 0, 0, EIO, EIO},
        {"a value larger than its buffer is not read", 0, std::nullopt, three_times, ERANGE, 0, 0, 0, ERANGE},
        {"the volume root's short name, refused, is none", 0, directory_word, three_times, 0, EPERM, 0, 0, 0},
        {"a refused attribute word is a fault", 0, std::nullopt, three_times, EPERM, 0, 0, 0, EPERM},
        {"off the volume (the root's parent): absent", 0, std::nullopt, std::nullopt, EOPNOTSUPP, EOPNOTSUPP,
         EOPNOTSUPP, 0, 0},
        {"status unread: a directory with word and times is whole", EIO, directory_word, three_times, 0, ENODATA, 0, 0,
         0},
        {"status unread: a junction with word and times is whole", EIO, junction_word, three_times, 0, 0, 0, 0, 0},
        {"status unread: a link's word and times are whole", EACCES, link_word, three_times, 0, 0, 0, 0, 0},
        {"status unread: a file's size is not", EIO, file_word, three_times, 0, 0, 0, 0, EIO},
        {"status unread: no word", EIO, std::nullopt, three_times, ENODATA, 0, 0, 0, EIO},
        {"status unread: a malformed word", EIO, bytes({0x10, 0, 0}), three_times, 0, 0, 0, 0, EIO},
        {"status unread: no times", EIO, directory_word, std::nullopt, 0, 0, ENODATA, 0, EIO},
        {"status unread: times too short", EIO, directory_word, three_times.substr(0, 16), 0, 0, 0, 0, EIO},
        {"status unread and an attribute failing: the attribute's errno", EACCES, directory_word, std::nullopt, 0, 0,
         EIO, 0, EIO},
        {"gone before the status read", ENOENT, directory_word, three_times, 0, 0, 0, 0, ENOENT},
        {"gone before an attribute read", 0, std::nullopt, std::nullopt, ENOENT, ENOENT, ENOENT, 0, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ntfs_attributes raw;
        // The short name and reparse data themselves stay unset in each row: the policy judges
        // those two by their errors alone, whereas the word and the times must also be well formed
        // when the status is unread.
        raw.attributes = c.attributes;
        raw.times = c.times;
        raw.attributes_error = c.attributes_error;
        raw.short_name_error = c.short_name_error;
        raw.times_error = c.times_error;
        raw.reparse_data_error = c.reparse_data_error;
        EXPECT_EQ(platform::posix::ntfs_fault(raw, c.status_error), c.fault);
    }
}

// With the status unread, the ordinary record holds only the kind; the volume's word
// and times take their place and the size stays 0.
TEST(overlay_ntfs, over_a_record_whose_status_was_not_read) {
    // Starts from zeros rather than from ordinary_link, whose size of 7 and times would stand for
    // a status that was read.
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = 0x400;  // a link, from readdir
    data.dwReserved0 = 0xA000000C;
    ntfs_attributes raw;
    raw.attributes = bytes({0x10, 0x04, 0, 0});
    raw.times = three_times;
    // Exactly four bytes, the shortest reparse data that still yields a tag.
    raw.reparse_data = bytes({0x03, 0x00, 0x00, 0xA0});
    overlay_ntfs(raw, data);
    // The directory bit comes from the volume's word: readdir's kind said only "link" (0x400), and
    // 0x410 now shows a junction.
    EXPECT_EQ(data.dwFileAttributes, 0x410u);
    EXPECT_EQ(data.dwReserved0, 0xA0000003u);
    EXPECT_EQ(filetime_value(data.ftCreationTime), 0x0102030405060708LL);
    EXPECT_EQ(filetime_value(data.ftLastWriteTime), 0x1112131415161718LL);
    // Zero is also what Windows reports for a reparse point, which is why the fault policy calls
    // such a record whole despite the unread status.
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.nFileSizeLow, 0u);
}

}  // namespace
