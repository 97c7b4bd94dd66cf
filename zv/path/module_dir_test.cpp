/*
 * Sets the executable's path in the fake platform, then checks the folder module_dir derives from
 * it. The fake's state is shared, so it is reset before each path is set.
 */
#include "zv/path/module_dir.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "zv/text/narrow.h"

namespace {

namespace fake = platform::fake;

struct module_case {
    // No value stands for a query that fails, which must give ".\".
    std::optional<std::wstring> module_path;
    std::wstring dir;
};

TEST(module_dir, from_the_executables_path) {
    // 304 code units, 312 with the file name: more than the first buffer of MAX_PATH (260), so the
    // query is repeated with 520.
    const std::wstring deep_dir = L"C:\\" + std::wstring(300, L'd') + L"\\";
    // The cut is at the last backslash only, so a path with nothing but slashes counts as having
    // no folder. A separator left at the end after the cut is kept and not doubled.
    const module_case cases[] = {
        {L"C:\\Tools\\tool.exe", L"C:\\Tools\\"},
        {L"C:\\tool.exe", L"C:\\"},
        {L"\\\\server\\share\\tool.exe", L"\\\\server\\share\\"},
        {L"\\\\?\\C:\\Tools\\tool.exe", L"\\\\?\\C:\\Tools\\"},
        {L"C:\\Tools\\\\tool.exe", L"C:\\Tools\\"},
        {L"C:\\Tools/\\tool.exe", L"C:\\Tools/"},
        {L"C:/Tools/tool.exe", L".\\"},
        {L"\\tool.exe", L""},
        {L"tool.exe", L".\\"},
        {std::nullopt, L".\\"},
        // Longer than the first buffer: asked again with more room.
        {deep_dir + L"tool.exe", deep_dir},
        {L"C:\\" + std::wstring(250, L'x') + L"\\tool.exe", L"C:\\" + std::wstring(250, L'x') + L"\\"},
    };
    for (const module_case& c : cases) {
        SCOPED_TRACE(zv::narrow(c.module_path.value_or(L"<failing query>")));
        fake::reset();
        fake::current().module_path = c.module_path;
        EXPECT_EQ(zv::module_dir(), c.dir);
    }
}

TEST(module_dir, a_path_beyond_the_longest_the_platform_knows_is_cut_as_the_system_cut_it) {
    // 32766 code units fit the largest buffer; past that the text is cut there,
    // and the deepest folder that lies wholly inside it takes the log.
    std::wstring path = L"C:\\";
    while (path.size() < 32760) path += L"abcdefghi\\";
    // The loop stops at 3 + 3276 * 10 = 32763 code units; these eight make 32771, past the limit
    // of 32767.
    path += L"tool.exe";
    fake::reset();
    fake::current().module_path = path;
    const std::wstring dir = zv::module_dir();
    // Stops the test here on an empty result, since back() needs at least one character.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), L'\\');
    EXPECT_LT(dir.size(), 32767u);
    EXPECT_EQ(path.compare(0, dir.size(), dir), 0);
}

TEST(module_dir_path, joins_by_plain_concatenation) {
    fake::reset();
    fake::current().module_path = L"C:\\Tools\\tool.exe";
    EXPECT_EQ(zv::module_dir_path(L"Tolvane-1.log"), L"C:\\Tools\\Tolvane-1.log");
    EXPECT_EQ(zv::module_dir_path(L""), L"C:\\Tools\\");
}

}  // namespace
