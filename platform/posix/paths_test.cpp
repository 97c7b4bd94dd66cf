// Paths between the Windows form the core works with and the kernel's bytes.
#include "platform/posix/paths.h"

#include <gtest/gtest.h>

namespace {

using platform::posix::kernel_path;
using platform::posix::windows_path;

TEST(paths, a_reported_path_comes_back_as_the_same_bytes) {
    struct {
        const char* what;
        std::string kernel;
        std::wstring windows;
    } cases[] = {
        {"plain", "/srv/tools/tolvane", L"\\srv\\tools\\tolvane"},
        {"a backslash inside a name is no separator", "/srv/a\\b/tolvane",
         L"\\srv\\a\xDC5C"
         L"b\\tolvane"},
        {"a name that is a backslash", "/srv/\\/tolvane", L"\\srv\\\xDC5C\\tolvane"},
        {"bytes that are not UTF-8", "/srv/\xFF\xC3/caf\xC3\xA9", L"\\srv\\\xDCFF\xDCC3\\caf\xE9"},
        {"relative", "tools/tolvane", L"tools\\tolvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(windows_path(c.kernel), c.windows);
        EXPECT_EQ(kernel_path(c.windows), c.kernel);
    }
}

TEST(paths, both_separators_and_the_long_prefixes_map_to_the_kernels_form) {
    EXPECT_EQ(kernel_path(L"\\\\?\\C:\\x/y"), "C:/x/y");
    EXPECT_EQ(kernel_path(L"\\srv\\a/b"), "/srv/a/b");
}

}  // namespace
