#include "zv/text/narrow.h"

#include <gtest/gtest.h>

namespace {

struct narrow_case {
    std::wstring in;
    std::string out;
};

TEST(narrow, maps_each_code_unit_to_one_byte) {
    const narrow_case cases[] = {
        {L"", ""},
        {L"A", "A"},
        {std::wstring(1, wchar_t(0xE9)), "\xE9"},
        {std::wstring(1, wchar_t(0xFF)), "\xFF"},
        {std::wstring(1, wchar_t(0x80)), "\x80"},
        {std::wstring(1, wchar_t(0x100)), "?"},
        {std::wstring(1, wchar_t(0x20AC)), "?"},
        {std::wstring(1, wchar_t(0xFFFF)), "?"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "??"},  // one emoji, two code units
        {L"Old Data (1).txt", "Old Data (1).txt"},
    };
    for (const narrow_case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(zv::narrow(c.in), c.out);
        EXPECT_EQ(zv::narrow(c.in.c_str()), c.out);
        char written[32] = "untouched";
        char* end = zv::write_narrow(written, c.in.c_str(), c.in.size());
        EXPECT_EQ(std::string(written, end), c.out);
    }
}

TEST(narrow, the_string_form_keeps_a_zero_code_unit_the_array_form_stops_at_it) {
    const std::wstring with_zero(L"ab\0cd", 5);
    EXPECT_EQ(zv::narrow(with_zero), std::string("ab\0cd", 5));
    EXPECT_EQ(zv::narrow(with_zero.c_str()), "ab");
    char written[8];
    EXPECT_EQ(std::string(written, zv::write_narrow(written, with_zero.c_str(), 5)), "ab");
}

TEST(narrow, the_written_form_stops_at_its_limit_where_no_zero_code_unit_comes_first) {
    const wchar_t field[4] = {L'a', L'b', L'c', L'd'};  // a full field, no terminator
    char written[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(std::string(written, zv::write_narrow(written, field, 2)), "ab");
    EXPECT_EQ(written[2], 'x');
    EXPECT_EQ(std::string(written, zv::write_narrow(written, field, 4)), "abcd");
}

}  // namespace
