// The record's fields one at a time: times as FILETIME counts, the name in cFileName.
#include "platform/posix/entry/record.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <limits>
#include <string>
#include "tests/filetime_value.h"

namespace {

using platform::posix::set_file_name;

using test_support::filetime_value;

// The rows stand on both sides of each bound. At second 910692730085 the whole seconds give
// 9223372036850000000 ticks, and 477580700 ns adds 4775807, which is exactly 0x7FFFFFFFFFFFFFFF.
// One tick more is cut by filetime_from_count, one second more by the check on the seconds.
TEST(filetime, saturates_outside_what_a_filetime_holds) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    struct {
        const char* row;
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        long long count;
    } cases[] = {
        {"1601-01-01, the FILETIME epoch", -11644473600, 0, 0},
        {"100 ns after it", -11644473600, 100, 1},
        {"less than 100 ns is cut", -11644473600, 99, 0},
        {"one second before 1601", -11644473601, 999999999, 0},
        {"the earliest time there is", std::numeric_limits<std::int64_t>::min(), 0, 0},
        {"the Unix epoch", 0, 0, 116444736000000000LL},
        {"the last whole second a FILETIME holds", 910692730085, 0, 9223372036850000000LL},
        {"its last 100 ns", 910692730085, 477580700, 0x7FFFFFFFFFFFFFFFLL},
        {"past it within the second", 910692730085, 477580800, 0x7FFFFFFFFFFFFFFFLL},
        {"the next second", 910692730086, 0, 0x7FFFFFFFFFFFFFFFLL},
        {"the latest time there is", most, 999999999, 0x7FFFFFFFFFFFFFFFLL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(filetime_value(platform::posix::filetime(c.seconds, c.nanoseconds)), c.count);
    }
}

// Builds names of many multi-byte characters, whose byte count and unit count differ.
std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The same for the expected UTF-16 units.
std::wstring repeated(const std::wstring& piece, std::size_t times) {
    std::wstring out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The bound counts units, not bytes: 765 bytes that make 255 units stay whole. 129 emoji fill 258
// units and leave room for one z, but 130 make 260, and a cut at 259 would split the last pair, so
// only 258 are kept.
TEST(set_file_name, converts_the_whole_name_then_keeps_259_code_units) {
    const std::string e_acute = "\xC3\xA9", zhong = "\xE4\xB8\xAD", emoji = "\xF0\x9F\x98\x80";
    // The surrogate pair is written out as two elements, because a wide literal holds this
    // character as a single element where wchar_t has 32 bits.
    const std::wstring emoji_units = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    struct {
        const char* row;
        std::string name;
        std::wstring expected;
    } cases[] = {
        {"a short name", "notes.txt", L"notes.txt"},
        {"259 bytes of ASCII, whole", std::string(259, 'a'), std::wstring(259, L'a')},
        {"300 bytes of ASCII, cut at 259", std::string(300, 'a'), std::wstring(259, L'a')},
        {"255 \"\xC3\xA9\": 510 bytes, 255 units", repeated(e_acute, 255), std::wstring(255, L'\u00E9')},
        {"255 \"\xE4\xB8\xAD\": 765 bytes, 255 units", repeated(zhong, 255), std::wstring(255, L'\u4E2D')},
        {"127 emoji and z: 509 bytes, 255 units", repeated(emoji, 127) + "z", repeated(emoji_units, 127) + L"z"},
        {"129 emoji and zz: the last pair ends at unit 258", repeated(emoji, 129) + "zz",
         repeated(emoji_units, 129) + L"z"},
        {"130 emoji: the last pair would straddle the bound", repeated(emoji, 130), repeated(emoji_units, 129)},
        {"300 invalid bytes, each an escaped unit", std::string(300, '\xFF'),
         std::wstring(259, static_cast<wchar_t>(0xDCFF))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        WIN32_FIND_DATAW data{};
        // The filler makes a missing terminator visible: the string read back below ends at the
        // first NUL, so without one right after the name it would run on into the # marks.
        std::fill(std::begin(data.cFileName), std::end(data.cFileName), L'#');
        set_file_name(c.name, data);
        EXPECT_EQ(std::wstring(data.cFileName), c.expected);
    }
}

}  // namespace
