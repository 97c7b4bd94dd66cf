#include "zv/path/long_path.h"

#include <gtest/gtest.h>
#include <utility>

#include "zv/text/narrow.h"

namespace {

struct path_case {
    std::wstring argument;
    std::wstring long_form;
    std::wstring pattern;
};

// Paths that the extended-length form names as they stand get it; every other
// path stays as typed, so that Windows' ordinary path handling resolves it.
const path_case path_cases[] = {
    {L"C:\\data", L"\\\\?\\C:\\data", L"\\\\?\\C:\\data\\*"},
    {L"C:\\data\\", L"\\\\?\\C:\\data\\", L"\\\\?\\C:\\data\\*"},
    {L"C:\\", L"\\\\?\\C:\\", L"\\\\?\\C:\\*"},
    {L"c:\\music\\", L"\\\\?\\c:\\music\\", L"\\\\?\\c:\\music\\*"},
    {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share\\*"},
    {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\", L"\\\\?\\UNC\\server\\share\\*"},
    {L"\\\\server", L"\\\\?\\UNC\\server", L"\\\\?\\UNC\\server\\*"},
    {L"\\\\x", L"\\\\?\\UNC\\x", L"\\\\?\\UNC\\x\\*"},
    {L"\\\\?", L"\\\\?\\UNC\\?", L"\\\\?\\UNC\\?\\*"},
    {L"\\\\?\\", L"\\\\?\\", L"\\\\?\\*"},
    {L"\\\\?\\C:\\data", L"\\\\?\\C:\\data", L"\\\\?\\C:\\data\\*"},
    {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share\\*"},
    {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b\\*"},
    {L"data\\logs", L"data\\logs", L"data\\logs\\*"},
    {L"..\\x", L"..\\x", L"..\\x\\*"},
    {L".", L".", L".\\*"},
    {L"C", L"C", L"C\\*"},
    {L"\\", L"\\", L"\\*"},
    {L"/", L"/", L"/*"},
    {L"\\\\", L"\\\\", L"\\\\*"},
    {L"//server/share", L"//server/share", L"//server/share\\*"},
    {L"1:\\x", L"1:\\x", L"1:\\x\\*"},
    {L"C:\\data\\a*b?", L"\\\\?\\C:\\data\\a*b?", L"\\\\?\\C:\\data\\a*b?\\*"},
    {L"C:\\.hidden", L"\\\\?\\C:\\.hidden", L"\\\\?\\C:\\.hidden\\*"},
    {L"C:\\a.b\\c.d", L"\\\\?\\C:\\a.b\\c.d", L"\\\\?\\C:\\a.b\\c.d\\*"},
    {L"\\\\?\\C:\\data\\d.", L"\\\\?\\C:\\data\\d.", L"\\\\?\\C:\\data\\d.\\*"},
    // A trailing blank stays: the wildcard follows it, so both routes name "d ".
    {L"C:\\data\\d ", L"\\\\?\\C:\\data\\d ", L"\\\\?\\C:\\data\\d \\*"},
    {L"C:\\d \\x", L"\\\\?\\C:\\d \\x", L"\\\\?\\C:\\d \\x\\*"},
    {L"C:\\d. \\x", L"\\\\?\\C:\\d. \\x", L"\\\\?\\C:\\d. \\x\\*"},
    {L"\\\\server\\share \\x", L"\\\\?\\UNC\\server\\share \\x", L"\\\\?\\UNC\\server\\share \\x\\*"},
    // Behind the prefix Windows would take these literally and fail; unchanged,
    // they reach the folder the user meant.
    {L"C:", L"C:", L"C:\\*"},
    {L"C:data", L"C:data", L"C:data\\*"},
    {L"c:/music/", L"c:/music/", L"c:/music/*"},
    {L"C:/Users/me/Music", L"C:/Users/me/Music", L"C:/Users/me/Music\\*"},
    {L"C:\\work/data", L"C:\\work/data", L"C:\\work/data\\*"},
    {L"C:\\work\\..\\data", L"C:\\work\\..\\data", L"C:\\work\\..\\data\\*"},
    {L"C:\\work\\.\\data", L"C:\\work\\.\\data", L"C:\\work\\.\\data\\*"},
    {L"C:\\work\\..", L"C:\\work\\..", L"C:\\work\\..\\*"},
    {L"C:\\work\\.\\", L"C:\\work\\.\\", L"C:\\work\\.\\*"},
    {L"C:\\work\\\\data", L"C:\\work\\\\data", L"C:\\work\\\\data\\*"},
    {L"\\\\.\\C:", L"\\\\.\\C:", L"\\\\.\\C:\\*"},
    {L"\\\\..\\x", L"\\\\..\\x", L"\\\\..\\x\\*"},
    {L"\\\\server/share", L"\\\\server/share", L"\\\\server/share\\*"},
    {L"\\\\server\\share\\..\\other", L"\\\\server\\share\\..\\other", L"\\\\server\\share\\..\\other\\*"},
    {L"\\\\\\server", L"\\\\\\server", L"\\\\\\server\\*"},
    // The ordinary route drops a component's trailing dot ("d." names "d", as in
    // dir); behind the prefix the dot would stay.
    {L"Z:\\tmp\\w\\d.", L"Z:\\tmp\\w\\d.", L"Z:\\tmp\\w\\d.\\*"},
    {L"Z:\\tmp.\\w\\d", L"Z:\\tmp.\\w\\d", L"Z:\\tmp.\\w\\d\\*"},
    {L"C:\\data\\d.\\", L"C:\\data\\d.\\", L"C:\\data\\d.\\*"},
    {L"C:\\data\\d..", L"C:\\data\\d..", L"C:\\data\\d..\\*"},
    {L"C:\\...\\x", L"C:\\...\\x", L"C:\\...\\x\\*"},
    {L"\\\\server.\\share", L"\\\\server.\\share", L"\\\\server.\\share\\*"},
    {L"\\\\server\\share\\d.", L"\\\\server\\share\\d.", L"\\\\server\\share\\d.\\*"},
};

TEST(long_path, table_of_shapes_with_their_search_patterns) {
    for (const path_case& c : path_cases) {
        SCOPED_TRACE(zv::narrow(c.argument));
        const std::wstring argument = c.argument;
        EXPECT_EQ(zv::long_path(argument), c.long_form);
        EXPECT_EQ(zv::search_pattern(argument), c.pattern);
        EXPECT_EQ(argument, c.argument);  // the argument is only read
    }
}

// A path the system reported (the executable's, the log's beside it) names its
// folders as they are: a trailing dot is part of a name there, "." and ".." are not.
TEST(exact_long_path, keeps_trailing_dots_as_names) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\Tools\\Tolvane-1.log", L"\\\\?\\C:\\Tools\\Tolvane-1.log"},
        {L"Z:\\srv\\tool.\\Tolvane-1.log", L"\\\\?\\Z:\\srv\\tool.\\Tolvane-1.log"},
        {L"\\\\server\\share.\\Tolvane-1.log", L"\\\\?\\UNC\\server\\share.\\Tolvane-1.log"},
        {L"\\\\?\\C:\\tool.\\Tolvane-1.log", L"\\\\?\\C:\\tool.\\Tolvane-1.log"},
        {L"C:\\a\\..\\Tolvane-1.log", L"C:\\a\\..\\Tolvane-1.log"},
        {L"C:\\a\\.\\Tolvane-1.log", L"C:\\a\\.\\Tolvane-1.log"},
        {L"C:/Tools/Tolvane-1.log", L"C:/Tools/Tolvane-1.log"},
        {L".\\Tolvane-1.log", L".\\Tolvane-1.log"},
        {L"Tolvane-1.log", L"Tolvane-1.log"},
    };
    for (const auto& [system_path, long_form] : cases) {
        SCOPED_TRACE(zv::narrow(system_path));
        EXPECT_EQ(zv::exact_long_path(system_path), long_form);
    }
}

TEST(long_path, the_empty_path_stays_empty) { EXPECT_EQ(zv::long_path(L""), L""); }

TEST(long_path, no_length_limit) {
    std::wstring deep = L"C:";
    for (int i = 0; i < 200; ++i) deep += L"\\segment";
    EXPECT_EQ(zv::long_path(deep), L"\\\\?\\" + deep);
    EXPECT_EQ(zv::search_pattern(deep), L"\\\\?\\" + deep + L"\\*");
}

}  // namespace
