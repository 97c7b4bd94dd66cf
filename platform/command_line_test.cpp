#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "zv/text/narrow.h"

namespace {

struct line_case {
    std::wstring line;
    std::vector<std::wstring> args;
};

const line_case line_cases[] = {
    {L"tolvane.exe", {L"tolvane.exe"}},
    {L"tolvane.exe C:\\data", {L"tolvane.exe", L"C:\\data"}},
    {L"tolvane.exe \"C:\\My Music\"", {L"tolvane.exe", L"C:\\My Music"}},
    {L"tolvane.exe \"D:\\\"", {L"tolvane.exe", L"D:\\"}},
    {L"tolvane.exe \"D:\\\" second", {L"tolvane.exe", L"D:\\", L"second"}},
    {L"tolvane.exe C:\\My\" \"Music\\x", {L"tolvane.exe", L"C:\\My Music\\x"}},
    {L"tolvane.exe \"C:\\unterminated path", {L"tolvane.exe", L"C:\\unterminated path"}},
    {L"tolvane.exe \"\"", {L"tolvane.exe", L""}},
    {L"tolvane.exe \"\" C:\\x", {L"tolvane.exe", L"", L"C:\\x"}},
    {L"tolvane.exe\tC:\\a\t \tC:\\b  ", {L"tolvane.exe", L"C:\\a", L"C:\\b"}},
    {L"\"C:\\Program Files\\tolvane.exe\" C:\\x", {L"C:\\Program Files\\tolvane.exe", L"C:\\x"}},
    {L"\"C:\\Program Files\\tolvane.exe\"", {L"C:\\Program Files\\tolvane.exe"}},
    {L"tolvane.exe C:\\*.txt C:\\a?c", {L"tolvane.exe", L"C:\\*.txt", L"C:\\a?c"}},
    {L"tolvane.exe C:\\My Music", {L"tolvane.exe", L"C:\\My", L"Music"}},
    {L"tolvane.exe a\\\\\"b c\"", {L"tolvane.exe", L"a\\\\b c"}},
    {L"", {L""}},
    {L"   ",
     {
         L"",
     }},
};

TEST(split_command_line, table) {
    for (const line_case& c : line_cases) {
        SCOPED_TRACE(zv::narrow(c.line));
        EXPECT_EQ(platform::split_command_line(c.line.c_str()), c.args);
    }
}

}  // namespace
