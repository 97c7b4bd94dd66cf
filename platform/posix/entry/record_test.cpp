// The record mapping from synthetic status values: no file system involved.
#include "platform/posix/entry/record.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include "tests/filetime_value.h"

namespace {

using platform::posix::entry_status;

// The record map_record_into makes in one that held another entry's, as the listing
// refills its caller's: every field is set, none left from before.
WIN32_FIND_DATAW map_record(std::string_view name, unsigned char dirent_type, const entry_status& status) {
    WIN32_FIND_DATAW data;
    // A field the mapping left unset would keep its 0xA5 bytes and fail the comparison; in a
    // zeroed record it could pass unnoticed.
    std::memset(&data, 0xA5, sizeof data);
    platform::posix::map_record_into(name, dirent_type, status, data);
    return data;
}

// A status that was read (error 0), with size and blocks 0 so that it is not sparse, and no birth
// time.
entry_status status_of(mode_t mode, std::uint64_t attributes = 0) {
    entry_status s;
    s.mode = mode;
    s.attributes = attributes;
    return s;
}

// The flag is set by hand, as the mapping takes it from the status and follows no link itself.
entry_status link_to_directory() {
    entry_status s = status_of(S_IFLNK | 0777);
    s.link_to_directory = true;
    return s;
}

// 8 blocks are 4096 bytes, far less than the size, so the mapping adds the sparse bit.
entry_status sparse_file() {
    entry_status s = status_of(S_IFREG | 0644);
    s.size = 3000000000;
    s.blocks = 8;
    return s;
}

// The mode stays 0, so the kind in the expected record can come only from the dirent type.
entry_status unreadable() {
    entry_status s;
    s.error = ENOENT;
    return s;
}

using test_support::filetime_value;

// What readdir and the status read gave one entry, and the attribute word and
// reserved word its record must hold.
struct attribute_case {
    const char* row;
    std::string name;
    unsigned char dirent_type;
    entry_status status;
    DWORD attributes;
    DWORD reserved0;
};

// One row per line of the README's attribute table, and the neighbours that must not
// set its bit.
TEST(map_record, sets_the_attribute_bits_as_the_table_says) {
    // The expected words add up from the Win32 bits: 0x1 read-only, 0x2 hidden, 0x10 directory,
    // 0x20 archive, 0x40 device, 0x200 sparse, 0x400 reparse point, 0x800 compressed, 0x4000
    // encrypted. A hidden regular file is 0x20 + 0x2 = 0x22, a link to a folder 0x400 + 0x10 =
    // 0x410. 0xA000000C is the reparse tag of a symbolic link.
    const attribute_case cases[] = {
        {"directory", "d", DT_DIR, status_of(S_IFDIR | 0755), 0x10, 0},
        {"link to a directory", "l", DT_LNK, link_to_directory(), 0x410, 0xA000000C},
        {"link", "l", DT_LNK, status_of(S_IFLNK | 0777), 0x400, 0xA000000C},
        {"regular file", "f", DT_REG, status_of(S_IFREG | 0644), 0x20, 0},
        {"hidden file", ".f", DT_REG, status_of(S_IFREG | 0644), 0x22, 0},
        {"hidden directory", ".git", DT_DIR, status_of(S_IFDIR | 0755), 0x12, 0},
        {"dot is not hidden", ".", DT_DIR, status_of(S_IFDIR | 0755), 0x10, 0},
        {"dot dot is not hidden", "..", DT_DIR, status_of(S_IFDIR | 0755), 0x10, 0},
        {"read-only file", "f", DT_REG, status_of(S_IFREG | 0444), 0x21, 0},
        {"read-only directory", "d", DT_DIR, status_of(S_IFDIR | 0555), 0x11, 0},
        {"one write bit is enough", "f", DT_REG, status_of(S_IFREG | 0404 | 0020), 0x20, 0},
        {"a link has no read-only bit", "l", DT_LNK, status_of(S_IFLNK | 0444), 0x400, 0xA000000C},
        {"immutable file", "f", DT_REG, status_of(S_IFREG | 0644, STATX_ATTR_IMMUTABLE), 0x21, 0},
        {"immutable directory", "d", DT_DIR, status_of(S_IFDIR | 0755, STATX_ATTR_IMMUTABLE), 0x11, 0},
        {"sparse file", "f", DT_REG, sparse_file(), 0x220, 0},
        {"compressed", "f", DT_REG, status_of(S_IFREG | 0644, STATX_ATTR_COMPRESSED), 0x820, 0},
        {"encrypted", "f", DT_REG, status_of(S_IFREG | 0644, STATX_ATTR_ENCRYPTED), 0x4020, 0},
        {"encrypted directory", "d", DT_DIR, status_of(S_IFDIR | 0755, STATX_ATTR_ENCRYPTED), 0x4010, 0},
        {"other statx bits set nothing", "f", DT_REG,
         status_of(S_IFREG | 0644, STATX_ATTR_APPEND | STATX_ATTR_NODUMP | STATX_ATTR_AUTOMOUNT), 0x20, 0},
        {"character device", "c", DT_CHR, status_of(S_IFCHR | 0444), 0x40, 0},
        {"block device", "b", DT_BLK, status_of(S_IFBLK | 0660), 0x40, 0},
        {"FIFO", "p", DT_FIFO, status_of(S_IFIFO | 0644), 0x40, 0},
        {"socket", "s", DT_SOCK, status_of(S_IFSOCK | 0755), 0x40, 0},
        {"unreadable link: the kind from readdir", "l", DT_LNK, unreadable(), 0x400, 0xA000000C},
        {"unreadable and of unknown kind", ".u", DT_UNKNOWN, unreadable(), 0x2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const WIN32_FIND_DATAW r = map_record(c.name, c.dirent_type, c.status);
        EXPECT_EQ(r.dwFileAttributes, c.attributes);
        EXPECT_EQ(r.dwReserved0, c.reserved0);
        EXPECT_EQ(r.dwReserved1, 0u);
        // The names are filled by set_file_name and set_alternate_file_name; the mapping must
        // leave both as empty strings.
        EXPECT_EQ(r.cFileName[0], L'\0');
        EXPECT_EQ(r.cAlternateFileName[0], L'\0');
    }
}

TEST(map_record, sizes_only_for_a_regular_file) {
    // 5859375 blocks of 512 are exactly 3000000000 bytes, so that file is not sparse; 8 blocks are
    // one byte short of 4097, so that one is. 4294967301 is 2^32 + 5, which splits into a high
    // word of 1 and a low word of 5.
    struct {
        const char* row;
        mode_t mode;
        std::uint64_t size, blocks;
        DWORD high, low, attributes;
    } cases[] = {
        {"small file", S_IFREG | 0644, 5, 8, 0, 5, 0x20},
        {"3e9 bytes, allocated", S_IFREG | 0644, 3000000000, 5859375, 0, 3000000000u, 0x20},
        {"4 GiB and 5 bytes, sparse", S_IFREG | 0644, 4294967301, 0, 1, 5, 0x220},
        {"empty file is not sparse", S_IFREG | 0644, 0, 0, 0, 0, 0x20},
        {"one byte short of its allocation", S_IFREG | 0644, 4097, 8, 0, 4097, 0x220},
        {"a directory's size is not reported", S_IFDIR | 0755, 4096, 8, 0, 0, 0x10},
        {"a link's size is not reported", S_IFLNK | 0777, 12, 0, 0, 0, 0x400},
        {"a device's size is not reported", S_IFBLK | 0660, 1 << 20, 0, 0, 0, 0x40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        entry_status s = status_of(c.mode);
        s.size = c.size;
        s.blocks = c.blocks;
        // Once the status was read, the kind comes from its mode, so DT_UNKNOWN must make no
        // difference.
        const WIN32_FIND_DATAW r = map_record("x", DT_UNKNOWN, s);
        EXPECT_EQ(r.nFileSizeHigh, c.high);
        EXPECT_EQ(r.nFileSizeLow, c.low);
        EXPECT_EQ(r.dwFileAttributes, c.attributes);
    }
}

TEST(map_record, times_are_filetime_counts) {
    entry_status s = status_of(S_IFREG | 0644);
    s.access = {1000000000, 123456789, 0};  // 2001-09-09 01:46:40.123456789
    s.write = {1, 100, 0};  // 1970-01-01 00:00:01.000000100
    s.birth = {0, 0, 0};
    const WIN32_FIND_DATAW without_birth = map_record("x", DT_REG, s);
    // (1000000000 + 11644473600) * 10000000 ticks, plus 123456789 / 100 = 1234567; the last 89 ns
    // are dropped.
    EXPECT_EQ(filetime_value(without_birth.ftLastAccessTime), 126444736001234567LL);
    EXPECT_EQ(filetime_value(without_birth.ftLastWriteTime), 116444736010000001LL);
    // The birth field holds a usable time, the Unix epoch, so 0 here shows that has_birth decides
    // and not the value.
    EXPECT_EQ(filetime_value(without_birth.ftCreationTime), 0);

    s.has_birth = true;
    EXPECT_EQ(filetime_value(map_record("x", DT_REG, s).ftCreationTime), 116444736000000000LL);

    // What could not be read stays 0, whatever the value holds.
    entry_status failed = s;
    // The copy's access and write times are still set; the zeros expected below come from the
    // mapping's early return on an error.
    failed.error = EACCES;
    failed.has_birth = false;
    const WIN32_FIND_DATAW unread = map_record("x", DT_REG, failed);
    EXPECT_EQ(filetime_value(unread.ftLastAccessTime), 0);
    EXPECT_EQ(filetime_value(unread.ftLastWriteTime), 0);
    EXPECT_EQ(filetime_value(unread.ftCreationTime), 0);
}

// A status that could not be read, holding values a read would have given: none of
// them may reach the record.
entry_status unread_with_stale_values(int error, bool link_to_directory = false) {
    // Each stale value would leave its own mark if it were used: 0444 the read-only bit,
    // 4294967301 bytes in 0 blocks the sparse bit and both size words, the flags read-only,
    // compressed and encrypted, the times nonzero counts. The regular-file mode would also give
    // the rows of another kind the archive bit.
    entry_status s;
    s.error = error;
    s.mode = S_IFREG | 0444;
    s.size = 4294967301;
    s.blocks = 0;
    s.attributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_COMPRESSED | STATX_ATTR_ENCRYPTED;
    s.has_birth = true;
    s.birth = {1000000000, 0, 0};
    s.access = {1000000000, 0, 0};
    s.write = {1000000000, 0, 0};
    // Unlike the values above, this one does count after a failed read: the target is queried
    // separately, so it can be known although the link's own status is not.
    s.link_to_directory = link_to_directory;
    return s;
}

TEST(map_record, an_unread_status_gives_only_what_the_listing_knows) {
    // The two link rows get 0x400 and 0x410 by the link flag alone, as the mapping only tests
    // whether the errno is 0. An unknown kind gives no kind bit, which leaves 0, or 0x2 from a
    // leading dot.
    const attribute_case cases[] = {
        {"directory", "d", DT_DIR, unread_with_stale_values(EACCES), 0x10, 0},
        {"dot", ".", DT_DIR, unread_with_stale_values(EACCES), 0x10, 0},
        {"regular file", "f", DT_REG, unread_with_stale_values(EIO), 0x20, 0},
        {"hidden file", ".f", DT_REG, unread_with_stale_values(EIO), 0x22, 0},
        {"link whose target could not be read", "l", DT_LNK, unread_with_stale_values(EACCES), 0x400, 0xA000000C},
        {"link whose target is a directory", "l", DT_LNK, unread_with_stale_values(EIO, true), 0x410, 0xA000000C},
        {"character device", "c", DT_CHR, unread_with_stale_values(EIO), 0x40, 0},
        {"block device", "b", DT_BLK, unread_with_stale_values(EIO), 0x40, 0},
        {"FIFO", "p", DT_FIFO, unread_with_stale_values(EIO), 0x40, 0},
        {"socket", "s", DT_SOCK, unread_with_stale_values(EIO), 0x40, 0},
        {"unknown kind", "u", DT_UNKNOWN, unread_with_stale_values(EIO), 0, 0},
        {"unknown kind, hidden", ".u", DT_UNKNOWN, unread_with_stale_values(EACCES), 0x2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const WIN32_FIND_DATAW r = map_record(c.name, c.dirent_type, c.status);
        EXPECT_EQ(r.dwFileAttributes, c.attributes);
        EXPECT_EQ(r.dwReserved0, c.reserved0);
        EXPECT_EQ(r.nFileSizeHigh, 0u);
        EXPECT_EQ(r.nFileSizeLow, 0u);
        EXPECT_EQ(filetime_value(r.ftCreationTime), 0);
        EXPECT_EQ(filetime_value(r.ftLastAccessTime), 0);
        EXPECT_EQ(filetime_value(r.ftLastWriteTime), 0);
    }
}

// Times as statx may give them, through the whole mapping, into all three fields.
TEST(map_record, extreme_times_are_exact_or_saturated_without_overflow) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    // Seconds outside the range clamp whatever their nanoseconds. At 910692730085 the seconds make
    // 9223372036850000000 ticks, so 477580700 ns, or 4775807 ticks, land exactly on the largest
    // FILETIME, and 100 ns less on the count below it. 0xFFFFFFFF ns are 42949672 ticks, which
    // pass it and are clamped. Half a second before the Unix epoch is -1 s plus 500000000 ns, as
    // nanoseconds count forward.
    struct {
        const char* row;
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        long long count;
    } cases[] = {
        {"far future: 9000000000000000000 s", 9000000000000000000LL, 999999999, 0x7FFFFFFFFFFFFFFFLL},
        {"the largest a tmpfs keeps", most, 0, 0x7FFFFFFFFFFFFFFFLL},
        {"the largest with every nanosecond", most, 999999999, 0x7FFFFFFFFFFFFFFFLL},
        {"the smallest a tmpfs keeps", least, 0, 0},
        {"one second before 1601", -11644473601, 999999999, 0},
        {"1601-01-01", -11644473600, 0, 0},
        {"100 ns after 1601-01-01", -11644473600, 100, 1},
        {"half a second before the Unix epoch", -1, 500000000, 116444735995000000LL},
        {"the Unix epoch", 0, 0, 116444736000000000LL},
        {"100 ns below the largest FILETIME", 910692730085, 477580600, 0x7FFFFFFFFFFFFFFELL},
        {"the largest FILETIME", 910692730085, 477580700, 0x7FFFFFFFFFFFFFFFLL},
        {"a nanosecond field past a second, at the last second", 910692730085, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFFLL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        entry_status s = status_of(S_IFREG | 0644);
        s.has_birth = true;
        // One value in all three, with has_birth set, so that every time field is checked for the
        // same clamping.
        s.birth = s.access = s.write = {c.seconds, c.nanoseconds, 0};
        const WIN32_FIND_DATAW r = map_record("x", DT_REG, s);
        EXPECT_EQ(filetime_value(r.ftCreationTime), c.count);
        EXPECT_EQ(filetime_value(r.ftLastAccessTime), c.count);
        EXPECT_EQ(filetime_value(r.ftLastWriteTime), c.count);
    }
}

}  // namespace
