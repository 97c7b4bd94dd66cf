// Win32's contract for GetModuleFileNameW's buffer, as the stand-in and the fake keep it.
#include "platform/module_file_name.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(answer_module_file_name, cuts_and_terminates_what_does_not_fit) {
    struct {
        DWORD size;
        DWORD returned;
        std::wstring buffer;
        DWORD error;  // the last error, where the answer sets one
    } cases[] = {
        {20, 10, L"C:\\t\\a.exe", 0},
        {11, 10, L"C:\\t\\a.exe", 0},
        {10, 10, L"C:\\t\\a.ex", ERROR_INSUFFICIENT_BUFFER},
        {4, 4, L"C:\\", ERROR_INSUFFICIENT_BUFFER},
        {1, 1, L"", ERROR_INSUFFICIENT_BUFFER},
        {0, 0, L"", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        WCHAR buffer[32];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        SetLastError(0);
        EXPECT_EQ(platform::answer_module_file_name(L"C:\\t\\a.exe", buffer, c.size), c.returned);
        EXPECT_EQ(GetLastError(), c.error);
        if (c.size > 0) {
            EXPECT_EQ(std::wstring(buffer), c.buffer);
        }
        EXPECT_EQ(buffer[c.size], L'#');  // nothing written past the buffer
    }
}

}  // namespace
