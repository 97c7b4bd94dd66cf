// The record of an entry as the library reports it.
#include "platform/posix/smb/library/record.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include "tests/filetime_value.h"

namespace {

using namespace platform::posix;

using test_support::filetime_value;

// The casts only satisfy the library's char* fields: share_record takes the struct as const and
// reads the names. Times not set by the caller stay {0, 0}, which is the Unix epoch and not an
// unset time.
libsmb_file_info file_info(const char* name, const char* short_name, std::uint16_t attributes) {
    libsmb_file_info info{};
    info.name = const_cast<char*>(name);
    info.short_name = const_cast<char*>(short_name);
    info.attrs = attributes;
    return info;
}

// The three times differ, so a time put in the wrong field fails here.
TEST(share_record, is_what_the_server_reports) {
    libsmb_file_info info = file_info("a long file name.txt", "ALONGF~1.TXT", 0x27);
    // The size splits at 32 bits: 5368709123 - 4294967296 = 1073741827, so the high half is 1 and
    // the low half 1073741827.
    info.size = 5368709123;  // 5 GiB and 3 bytes
    info.btime_ts = {979467630, 123456789};
    info.atime_ts = {-11644473600, 0};  // 1601-01-01, the first FILETIME
    info.mtime_ts = {1700000000, 999999999};
    info.ctime_ts = {1, 0};  // no field for the change time
    const WIN32_FIND_DATAW r = share_record(info);
    EXPECT_EQ(r.dwFileAttributes, 0x27u);
    EXPECT_EQ(r.nFileSizeHigh, 1u);
    EXPECT_EQ(r.nFileSizeLow, 1073741827u);
    // Seconds from 1601: 979467630 + 11644473600 = 12623941230, times 10^7, plus 1234567 ticks of
    // 100 ns. The last 89 ns are dropped.
    EXPECT_EQ(filetime_value(r.ftCreationTime), 126239412301234567);
    EXPECT_EQ(filetime_value(r.ftLastAccessTime), 0);
    // 999999999 ns gives 9999999 ticks; rounding up would have carried into the next second.
    EXPECT_EQ(filetime_value(r.ftLastWriteTime), 133444736009999999);
    EXPECT_EQ(r.dwReserved0, 0u);
    EXPECT_EQ(r.dwReserved1, 0u);
    EXPECT_EQ(std::wstring(r.cFileName), L"a long file name.txt");
    EXPECT_EQ(std::wstring(r.cAlternateFileName), L"ALONGF~1.TXT");
}

TEST(share_record, fills_in_what_the_server_leaves_out_as_windows_does) {
    const struct {
        const char* row;
        const char* name;
        const char* short_name;
        std::uint16_t attributes;
        DWORD expected_attributes;
        std::wstring expected_name, expected_short;
    } cases[] = {
        {"no attribute: NORMAL", "plain.txt", "", 0, 0x80, L"plain.txt", L""},
        {"a folder", "sub", nullptr, 0x10, 0x10, L"sub", L""},
        {"every bit the library passes", "x", "", 0xFFFF, 0xFFFF, L"x", L""},
        {"UTF-8 converted as a local name is", "caf\xC3\xA9 \xF0\x9F\x98\x80", "CAF~1", 0x20, 0x20,
         L"caf\u00e9 \xD83D\xDE00", L"CAF~1"},
        {"bytes that are not UTF-8", "bad \xFF", "", 0x20, 0x20, L"bad \xDCFF", L""},
        {"a short name too long for its field is cut", "x", "ABCDEFGHIJKLMNOP", 0x20, 0x20, L"x", L"ABCDEFGHIJKLM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Names come back as UTF-16 units: the four-byte character becomes a surrogate pair, and
        // the stray byte 0xFF the lone unit 0xDCFF. The short name field has 14 units, so 13
        // letters and the NUL remain of the 16 given.
        const WIN32_FIND_DATAW r = share_record(file_info(c.name, c.short_name, c.attributes));
        EXPECT_EQ(r.dwFileAttributes, c.expected_attributes);
        EXPECT_EQ(std::wstring(r.cFileName), c.expected_name);
        EXPECT_EQ(std::wstring(r.cAlternateFileName), c.expected_short);
    }
}

// UTIME_OMIT and UTIME_NOW are marks in tv_nsec outside 0 to 999999999, which is how time_of tells
// them from a time; the {0, 0} row shows that zero seconds alone do not mean unset. At the far
// end, 910692730086 + 11644473600 seconds is 9223372036860000000 ticks, past the largest signed
// 64-bit value, so the count stops there.
TEST(share_record, a_time_the_server_leaves_unset_is_zero_and_one_out_of_range_saturates) {
    const struct {
        const char* row;
        timespec time;
        long long filetime;
    } cases[] = {
        {"unset: the library's UTIME_OMIT", {0, UTIME_OMIT}, 0},
        {"UTIME_NOW is no time either", {0, UTIME_NOW}, 0},
        {"the Unix epoch", {0, 0}, 116444736000000000},
        {"before 1601", {-11644473601, 0}, 0},
        {"after 30828", {910692730086, 0}, 9223372036854775807},
        {"100 ns kept, less dropped", {0, 199}, 116444736000000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        libsmb_file_info info = file_info("x", "", 0x20);
        info.btime_ts = info.atime_ts = info.mtime_ts = c.time;
        const WIN32_FIND_DATAW r = share_record(info);
        EXPECT_EQ(filetime_value(r.ftCreationTime), c.filetime);
        EXPECT_EQ(filetime_value(r.ftLastAccessTime), c.filetime);
        EXPECT_EQ(filetime_value(r.ftLastWriteTime), c.filetime);
    }
}

}  // namespace
