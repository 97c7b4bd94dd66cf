// The built Windows tool on real folders, started with exact command lines.
// Wine and Windows differ in details (hidden dot-files, short names, link tags),
// so what is asserted here holds on both, or is compared with what the system
// itself reports for the entry.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/log_reader.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using test_support::blocks_by_name;
using test_support::logs_in;
using test_support::name_line;
using test_support::read_bytes;
using test_support::run_in_log;
using test_support::runs_in;
using test_support::scratch_dir;

// The defaults are also what run_line returns when the process could not be started. Status 0 with
// no output then looks like a good run, so the failed expectation inside run_line is what marks
// the test as failed.
struct run_result {
    DWORD status = 0;
    std::string output;
    DWORD milliseconds = 0;
};

// Starts `exe` with `command_line` exactly as given (Wine's own launcher would
// re-quote it), without a console, standard output into a pipe.
run_result run_line(const std::wstring& exe, const std::wstring& command_line) {
    // TRUE makes the handles created with this structure inheritable. CreateProcessW passes on
    // only inheritable handles, so without it the child would have no usable standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    // The read end is taken out of inheritance again, so that the child holds only the end it
    // writes to.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // NUL reports end of file on the first read, so a child that reads its standard input gets an
    // answer at once instead of waiting for keys.
    HANDLE null_in =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line buffer, so it gets a modifiable copy and not
    // the caller's const string.
    std::wstring line = command_line;
    const DWORD start = GetTickCount();
    // Passing the executable separately means Windows does not work it out from the command line,
    // which can then be any text a test wants. TRUE hands over the inheritable handles, and
    // DETACHED_PROCESS keeps the child off this test's console.
    const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                                        nullptr, &startup, &process);
    // This copy of the write end must be closed before the read loop. ReadFile reports the end of
    // the pipe only when no write handle is left, so with this one open the loop would never
    // finish.
    CloseHandle(write_end);
    CloseHandle(null_in);
    run_result result;
    EXPECT_TRUE(started) << GetLastError();
    if (!started) {
        CloseHandle(read_end);
        return result;
    }
    // The pipe is drained before the wait for the process. Its buffer is finite, and a child that
    // filled it would block in its write while this side waited for it to exit.
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) result.output.append(buffer, n);
    WaitForSingleObject(process.hProcess, INFINITE);
    // The unsigned subtraction stays right if the tick counter wraps once during the run: from
    // 0xFFFFFFF0 to 0x00000010 gives 0x20, or 32 ms.
    result.milliseconds = GetTickCount() - start;
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(read_end);
    return result;
}

// The tool is built beside this test.
fs::path built_tool() {
    // A null module handle stands for the executable of the running process, here the test itself.
    WCHAR self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / "tolvane.exe";
}

// Nothing inside is escaped, so a folder ending in a backslash puts that backslash directly before
// the closing quote. The command line cases below depend on this.
std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// Eight upper-case digits padded with zeros, so the directory attribute 0x10 becomes "0x00000010".
// That is ten characters and the terminator, which fit the buffer of 16.
std::string attribute_hex(DWORD attributes) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", attributes);
    return text;
}

// Each wide character is cut down to one char, so the result is right for ASCII text only. Paths
// compared with a log header through it must be plain ASCII.
std::string ascii(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Each test runs its own copy of the tool. The log appears beside the executable, so a private
// tool folder keeps one test's logs apart from another's, and the dumped folder is a sibling so
// that the log never shows up among its entries.
class windows_end_to_end : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(tool_dir());
        fs::copy_file(built_tool(), tool());
        fs::create_directory(folder());
    }
    fs::path tool_dir() const { return scratch.path() / "tool"; }
    fs::path tool() const { return tool_dir() / "tolvane.exe"; }
    fs::path folder() const { return scratch.path() / "folder"; }

    run_result dump(const std::wstring& typed) {
        return run_line(tool().wstring(), quoted(tool().wstring()) + L" " + quoted(typed));
    }
    // This member hides the free function of the same name, so the call needs its namespace; the
    // same holds for only_run.
    std::string only_log() { return test_support::only_log(tool_dir()); }
    run_in_log only_run() { return test_support::only_run(tool_dir()); }

    scratch_dir scratch;
};

TEST_F(windows_end_to_end, dumps_a_folder_into_the_log_beside_the_executable) {
    const fs::path f = folder();
    test_support::write_bytes(f / "a rather long file name.text", "hello");
    test_support::write_bytes(f / ".dotfile", "");
    test_support::write_bytes(f / "locked.txt", "");
    ASSERT_TRUE(SetFileAttributesW((f / "locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    fs::create_directory(f / "sub");

    const run_result r = dump(f.wstring());
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.output, "");
    const std::string log = only_log();
    // Every line feed must follow a carriage return. The check on i comes first so that a log
    // starting with a line feed fails without reading before the string.
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\n') {
            ASSERT_TRUE(i > 0 && log[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    const auto runs = runs_in(log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].header, ascii(f.wstring()) + "\r\n\r\n");
    const auto blocks = blocks_by_name(runs[0].blocks);
    for (const char* name : {".", "..", "a rather long file name.text", ".dotfile", "locked.txt", "sub"})
        EXPECT_EQ(blocks.count(name), 1u) << name;

    // The short name the system keeps for the long one, in parentheses.
    WCHAR short_name[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameW((f / "a rather long file name.text").c_str(), short_name, MAX_PATH), 0u);
    const std::string short_leaf = ascii(fs::path(short_name).filename().wstring());
    // Where a volume keeps no short names, the call hands back the long name. This expectation
    // reports that case, in which the comparison below would have no real short name to look for.
    EXPECT_NE(short_leaf, "a rather long file name.text");
    EXPECT_EQ(
        blocks.at("a rather long file name.text").substr(0, blocks.at("a rather long file name.text").find("\r\n")),
        "a rather long file name.text (" + short_leaf + ")");
    // The file was written with "hello", which is 5 bytes.
    EXPECT_NE(blocks.at("a rather long file name.text").find("  nFileSizeLow     = 5\r\n"), std::string::npos);

    // The attribute words are the ones the system reports for each entry.
    for (const char* name : {".dotfile", "locked.txt", "sub"}) {
        SCOPED_TRACE(name);
        const DWORD attributes = GetFileAttributesW((f / name).c_str());
        EXPECT_NE(blocks.at(name).find("  dwFileAttributes = " + attribute_hex(attributes) + "  "), std::string::npos);
    }
    EXPECT_NE(blocks.at("locked.txt").find("FILE_ATTRIBUTE_READONLY "), std::string::npos);
    EXPECT_NE(blocks.at("sub").find("FILE_ATTRIBUTE_DIRECTORY "), std::string::npos);
    // DeleteFileW refuses a read-only file, so the attribute is cleared before the folder is
    // cleaned up.
    SetFileAttributesW((f / "locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A folder holding "target" and a symbolic link "link" to it: made by the build
// on the host under Wine, since Wine's CreateSymbolicLinkW makes none.
fs::path link_fixture(const fs::path& scratch) {
#ifdef TOLVANE_LINK_FIXTURE
    (void)scratch;
    return fs::path(TOLVANE_LINK_FIXTURE);
#else
    fs::create_directory(scratch / "links");
    fs::create_directory(scratch / "links" / "target");
    // The directory flag is needed because Windows fixes the kind of a link when it is made.
    // Creation can fail for lack of privilege; the empty path then tells the caller to skip the
    // test.
    if (!CreateSymbolicLinkW((scratch / "links" / "link").c_str(), (scratch / "links" / "target").c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY))
        return {};
    return scratch / "links";
#endif
}

TEST_F(windows_end_to_end, a_symbolic_link_shows_as_a_reparse_point_with_its_tag_line) {
    const fs::path links = link_fixture(scratch.path());
    if (links.empty()) GTEST_SKIP() << "no symbolic link can be made here: error " << GetLastError();
    EXPECT_EQ(dump(links.wstring()).status, 0u);
    const auto blocks = blocks_by_name(only_run().blocks);
    ASSERT_EQ(blocks.count("link"), 1u);
    EXPECT_NE(blocks.at("link").find("FILE_ATTRIBUTE_REPARSE_POINT "), std::string::npos);
    EXPECT_NE(blocks.at("link").find("  dwReserved0      = "), std::string::npos);
    ASSERT_EQ(blocks.count("target"), 1u);
    // The plain folder is the counterpart: the line belongs to reparse points only, so it must be
    // absent here.
    EXPECT_EQ(blocks.at("target").find("  dwReserved0      = "), std::string::npos);
}

TEST_F(windows_end_to_end, a_folder_deeper_than_260_characters_is_dumped_through_the_long_form) {
    std::wstring deep = folder().wstring();
    // Each turn adds 26 characters and makes one level, as CreateDirectoryW creates only the last
    // component. A start of 60 characters ends at 320 after ten turns, since nine give only 294.
    while (deep.size() < 300) {
        deep += L"\\a folder with a long name";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << GetLastError();
    }
    const HANDLE file = CreateFileW((L"\\\\?\\" + deep + L"\\deep.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // The tool gets the path without the prefix, and the header expected below is that same typed
    // text.
    const run_result r = dump(deep);
    EXPECT_EQ(r.status, 0u);
    const auto run = only_run();
    const auto blocks = blocks_by_name(run.blocks);
    EXPECT_EQ(run.header, ascii(deep) + "\r\n\r\n");
    EXPECT_EQ(blocks.count("deep.txt"), 1u);

    // std::filesystem cannot remove what lies this deep; undo it level by level.
    DeleteFileW((L"\\\\?\\" + deep + L"\\deep.txt").c_str());
    // Deepest first, because RemoveDirectoryW takes only empty folders. Cutting at the last
    // backslash moves up one level, and the loop stops at the test's own folder.
    while (deep.size() > folder().wstring().size()) {
        RemoveDirectoryW((L"\\\\?\\" + deep).c_str());
        deep.resize(deep.rfind(L'\\'));
    }
}

// Command lines that differ in their arguments only: the status, the header and
// the entries they leave in the log beside the tool.
struct dump_case {
    std::wstring arguments;  // the command line after the quoted program name
    DWORD status;
    std::string header;
    // A dumped folder gives 4 here: ".", "..", "x.txt" and "sub".
    std::size_t blocks;
};

TEST_F(windows_end_to_end, command_lines_and_the_folder_forms_they_reach) {
    test_support::write_bytes(folder() / "x.txt", "");
    fs::create_directory(folder() / "sub");
    const std::wstring f = folder().wstring();
    std::wstring forward = f;
    for (wchar_t& c : forward)
        if (c == L'\\') c = L'/';
    const std::wstring slashes = forward;
    const std::wstring missing = (scratch.path() / "missing").wstring();
    const dump_case cases[] = {
        // A quoted folder ending in a backslash keeps it; what follows is ignored.
        {quoted(f + L"\\") + L" ignored", 0, ascii(f) + "\\\r\n\r\n", 4},
        {quoted(slashes), 0, ascii(slashes) + "\r\n\r\n", 4},
        {quoted(slashes + L"/"), 0, ascii(slashes) + "/\r\n\r\n", 4},
        {quoted(f + L"\\sub\\.."), 0, ascii(f) + "\\sub\\..\r\n\r\n", 4},
        {quoted(f + L"\\.\\sub\\..\\"), 0, ascii(f) + "\\.\\sub\\..\\\r\n\r\n", 4},
        // A missing folder leaves the header alone.
        {quoted(missing), 1, ascii(missing) + "\r\n\r\n", 0},
    };
    for (const dump_case& c : cases) {
        SCOPED_TRACE(ascii(c.arguments));
        // Logs are named by the second, so quick runs could share one. Removing the earlier logs
        // lets only_run find exactly one run for each case.
        for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
        const run_result r = run_line(tool().wstring(), quoted(tool().wstring()) + L" " + c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, "");
        const auto run = only_run();
        EXPECT_EQ(run.header, c.header);
        EXPECT_EQ(run.blocks.size(), c.blocks);
        if (c.blocks > 0) {
            const auto blocks = blocks_by_name(run.blocks);
            EXPECT_EQ(blocks.count("x.txt"), 1u);
            EXPECT_EQ(blocks.count("sub"), 1u);
        }
    }
}

// The ordinary route drops a component's trailing dot, as dir does: "d." is "d",
// also when a folder "d." stands beside it (one made on the host).
TEST_F(windows_end_to_end, a_trailing_dot_on_a_component_is_dropped_as_in_dir) {
    const fs::path parent = folder() / "w";
    fs::create_directories(parent / "d");
    // The two folders hold differently named files, so the entries in the log show which of them
    // was really opened.
    test_support::write_bytes(parent / "d" / "in d.txt", "");
    // Only the extended-length form names "d." as it stands.
    const std::wstring dotted = L"\\\\?\\" + (parent / "d.").wstring();
    ASSERT_TRUE(CreateDirectoryW(dotted.c_str(), nullptr)) << GetLastError();
    const HANDLE file = CreateFileW((dotted + L"\\in d dot.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // A dot on a folder higher up, too: "...\\tolvane-test-N.\\folder\\w\\d".
    const std::wstring scratch_dotted = scratch.path().wstring() + L".";
    const std::wstring typed_forms[] = {
        (parent / "d").wstring() + L".",
        (parent / "d").wstring() + L".\\",
        scratch_dotted + L"\\folder\\w\\d",
    };
    for (const std::wstring& typed : typed_forms) {
        SCOPED_TRACE(ascii(typed));
        for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
        EXPECT_EQ(dump(typed).status, 0u);
        const auto run = only_run();
        const auto blocks = blocks_by_name(run.blocks);
        EXPECT_EQ(run.header, ascii(typed) + "\r\n\r\n");
        EXPECT_EQ(blocks.count("in d.txt"), 1u);
        EXPECT_EQ(blocks.count("in d dot.txt"), 0u);
    }
    // Cleanup needs the extended form as well, since an ordinary path would lose the dot and name
    // "d" instead.
    DeleteFileW((dotted + L"\\in d dot.txt").c_str());
    RemoveDirectoryW(dotted.c_str());
}

TEST_F(windows_end_to_end, concurrent_runs_each_append_their_whole_dump) {
    // Must stay below eleven: the check further down takes the run's number from the last
    // character of the folder line.
    constexpr int runs = 3;
    constexpr int entries = 3000;
    std::vector<std::wstring> folders;
    for (int r = 0; r < runs; ++r) {
        const fs::path dir = scratch.path() / ("folder-" + std::to_string(r));
        fs::create_directory(dir);
        for (int i = 0; i < entries; ++i)
            test_support::write_bytes(dir / ("run" + std::to_string(r) + "-entry-" + std::to_string(i)), "");
        folders.push_back(dir.wstring());
    }
    std::vector<PROCESS_INFORMATION> started;
    // All processes are started before the first wait, so that their dumps can overlap.
    for (const std::wstring& folder_path : folders) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring line = quoted(tool().wstring()) + L" " + quoted(folder_path);
        ASSERT_TRUE(CreateProcessW(tool().c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                                   nullptr, &startup, &process));
        started.push_back(process);
    }
    for (PROCESS_INFORMATION& process : started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        // A start value other than 0 keeps a failed GetExitCodeProcess from passing as success.
        DWORD status = 99;
        GetExitCodeProcess(process.hProcess, &status);
        EXPECT_EQ(status, 0u);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // Each log holds whole dumps one after the other: a header, then all the
    // blocks of that folder and no other.
    int dumps = 0;
    // Runs that start in different seconds write to different logs, so the dumps are counted over
    // all of them.
    for (const fs::path& log : logs_in(tool_dir())) {
        for (const run_in_log& run : runs_in(read_bytes(log))) {
            ++dumps;
            const std::string folder_line = name_line(run.header);
            // A folder line ending in "folder-2" gives the prefix "run2-entry-", which no other
            // folder's files carry.
            const std::string prefix = "run" + folder_line.substr(folder_line.size() - 1) + "-entry-";
            // The 3000 files plus "." and ".." make 3002 blocks.
            EXPECT_EQ(run.blocks.size(), static_cast<std::size_t>(entries + 2)) << prefix;
            for (const std::string& b : run.blocks) {
                const std::string name = name_line(b);
                EXPECT_TRUE(name == "." || name == ".." || name.rfind(prefix, 0) == 0) << prefix << " got " << name;
            }
        }
    }
    EXPECT_EQ(dumps, runs);
}

TEST_F(windows_end_to_end, without_a_folder_and_without_a_console_it_shows_the_usage_and_ends_at_once) {
    // No argument at all and an empty quoted one must behave alike.
    for (const std::wstring& line : {quoted(tool().wstring()), quoted(tool().wstring()) + L" \"\""}) {
        const run_result r = run_line(tool().wstring(), line);
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.output,
                  "Please specify a folder path as first argument, or drag and drop a folder onto this "
                  "program.\r\n\r\nAny key to quit.\r\n");
        EXPECT_LT(r.milliseconds, 10000u);
        // A run without a folder must not leave even an empty log behind.
        EXPECT_TRUE(logs_in(tool_dir()).empty());
    }
}

}  // namespace
