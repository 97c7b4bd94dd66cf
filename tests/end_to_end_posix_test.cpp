// The built tool on real folders: the log it leaves beside itself, byte for byte.
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <set>

#include "tests/log_reader.h"
#include "tests/support.h"
#include "zv/file/non_copyable.h"

namespace {

namespace fs = std::filesystem;
using test_support::blocks_by_name;
using test_support::log_names_from;
using test_support::logs_in;
using test_support::name_line;
using test_support::read_bytes;
using test_support::run_in_log;
using test_support::runs_in;
using test_support::scratch_dir;

// The seconds a run may take to start, on a loaded machine and under a sanitizer or
// valgrind: a test that takes the log's place before a run takes it for each.
constexpr int start_window_seconds = 60;

struct run_result {
    int status = -1;
    std::string output;
};

struct run_options {
    fs::path cwd = "/";
    rlim_t file_size_limit = RLIM_INFINITY;
    std::vector<std::string> environment = {};  // "NAME=value", added to the test's own
    std::optional<uid_t> user = std::nullopt;  // run as this user and its group of the same id
    fs::path errors_to = "";  // standard error into this file
    // A run still going after this many seconds is ended by SIGALRM (0: never),
    // so that a hang fails the test instead of blocking it.
    unsigned watchdog_seconds = 0;
    bool one_cpu = false;  // pinned to one CPU: the listing queries one entry at a time
    fs::path through = "";  // started through this program (the dynamic loader), the tool its first argument
};

// Pins the calling process to the first CPU it may run on.
void pin_to_one_cpu() {
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(125);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &cpus)) ++cpu;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(125);
}

// Runs `tool` with raw byte arguments, standard input from /dev/null and in a
// session of its own, so no terminal is there to wait on.
run_result run_tool(const fs::path& tool, const std::vector<std::string>& args, const run_options& options = {}) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        if (options.one_cpu) pin_to_one_cpu();
        if (options.file_size_limit != RLIM_INFINITY) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!options.errors_to.empty()) {
            const int errors = ::open(options.errors_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(errors, 2);
        }
        for (const std::string& variable : options.environment) ::putenv(const_cast<char*>(variable.c_str()));
        if (options.user) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 || ::setuid(*options.user) != 0)
                ::_exit(125);
        }
        if (options.watchdog_seconds != 0) ::alarm(options.watchdog_seconds);  // kept across execv
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        if (!options.through.empty()) argv.insert(argv.begin(), const_cast<char*>(options.through.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    run_result result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

long long filetime(const timespec& t) { return (t.tv_sec + 11644473600LL) * 10000000 + t.tv_nsec / 100; }

class end_to_end : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(tool_dir());
        fs::copy_file(TOLVANE_EXE, tool());
        fs::create_directory(folder());
    }
    fs::path tool_dir() const { return scratch.path() / "tool"; }
    fs::path tool() const { return tool_dir() / "tolvane"; }
    fs::path folder() const { return scratch.path() / "folder"; }

    // The one log this test's runs wrote.
    std::string only_log() { return test_support::only_log(tool_dir()); }
    run_in_log only_run() { return test_support::only_run(tool_dir()); }

    scratch_dir scratch;
};

TEST_F(end_to_end, dumps_a_folder_into_the_log_beside_the_executable) {
    const fs::path f = folder();
    fs::create_directory(f / "sub dir");
    test_support::write_bytes(f / "notes.txt", "hello");
    test_support::write_bytes(f / ".hidden", "");
    fs::create_symlink("sub dir", f / "link");
    const timespec times[2] = {{1500000000, 0}, {1600000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (f / "notes.txt").c_str(), times, 0), 0);

    const run_result r = run_tool(tool(), {f.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    const std::string log = only_log();
    const auto runs = runs_in(log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].header, f.string() + "\r\n\r\n");

    const auto by_name = blocks_by_name(runs[0].blocks);
    EXPECT_EQ(runs[0].blocks.size(), 6u);
    ASSERT_EQ(by_name.size(), 6u);
    EXPECT_EQ(by_name.count("."), 1u);
    EXPECT_EQ(by_name.count(".."), 1u);

    const std::string notes = by_name.at("notes.txt");
    EXPECT_EQ(notes.substr(0, notes.find("  ftCreationTime")),
              "notes.txt\r\n"
              "  dwFileAttributes = 0x00000020  FILE_ATTRIBUTE_ARCHIVE \r\n"
              "  nFileSizeHigh    = 0\r\n"
              "  nFileSizeLow     = 5\r\n");
    EXPECT_NE(notes.find("  ftLastAccessTime = " + std::to_string(filetime(times[0])) +
                         "\r\n"
                         "  ftLastWriteTime  = " +
                         std::to_string(filetime(times[1])) + "\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(by_name.at(".hidden").find("0x00000022  FILE_ATTRIBUTE_ARCHIVE FILE_ATTRIBUTE_HIDDEN \r\n"),
              std::string::npos);
    EXPECT_NE(by_name.at("sub dir").find("0x00000010  FILE_ATTRIBUTE_DIRECTORY \r\n"), std::string::npos);
    const std::string link = by_name.at("link");
    EXPECT_NE(link.find("0x00000410  FILE_ATTRIBUTE_DIRECTORY FILE_ATTRIBUTE_REPARSE_POINT \r\n"), std::string::npos);
    const std::string tag_line = "  dwReserved0      = -1610612724\r\n\r\n";
    EXPECT_EQ(link.substr(link.size() - tag_line.size()), tag_line);
    // Only CRLF line ends.
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\n') {
            ASSERT_TRUE(i > 0 && log[i - 1] == '\r') << "bare LF at " << i;
        }
    }
}

TEST_F(end_to_end, the_header_shows_the_folder_as_typed_and_the_blocks_do_not_differ) {
    test_support::write_bytes(folder() / "a", "1");
    // Warm the folder so its access time no longer moves when it is listed.
    run_tool(tool(), {folder().string()});
    for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);

    run_tool(tool(), {folder().string() + "/"});
    const auto logs1 = logs_in(tool_dir());
    ASSERT_EQ(logs1.size(), 1u);
    const auto with_slash_runs = runs_in(read_bytes(logs1[0]));
    fs::remove(logs1[0]);
    run_tool(tool(), {folder().string()});
    const auto without_runs = runs_in(only_log());

    ASSERT_EQ(with_slash_runs.size(), 1u);
    ASSERT_EQ(without_runs.size(), 1u);
    EXPECT_EQ(with_slash_runs[0].header, folder().string() + "/\r\n\r\n");
    EXPECT_EQ(without_runs[0].header, folder().string() + "\r\n\r\n");
    auto with_slash = with_slash_runs[0].blocks;
    auto without = without_runs[0].blocks;
    std::sort(with_slash.begin(), with_slash.end());
    std::sort(without.begin(), without.end());
    EXPECT_EQ(with_slash, without);
}

TEST_F(end_to_end, two_runs_in_one_second_append_to_one_log) {
    test_support::write_bytes(folder() / "a", "1");
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
        const std::time_t start = std::time(nullptr);
        run_tool(tool(), {folder().string()});
        run_tool(tool(), {(folder() / "").string()});
        if (std::time(nullptr) != start) continue;  // straddled a second: try again
        // The first run's header and three blocks, then the second run's.
        const auto runs = runs_in(only_log());
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].header, folder().string() + "\r\n\r\n");
        EXPECT_EQ(runs[0].blocks.size(), 3u);
        EXPECT_EQ(runs[1].header, folder().string() + "/\r\n\r\n");
        EXPECT_EQ(runs[1].blocks.size(), 3u);
        return;
    }
    GTEST_SKIP() << "no two runs fell into one second";
}

TEST_F(end_to_end, dumping_its_own_folder_lists_its_own_log) {
    const run_result r = run_tool(tool(), {tool_dir().string()});
    EXPECT_EQ(r.status, 0);
    const auto logs = logs_in(tool_dir());
    ASSERT_EQ(logs.size(), 1u);
    const auto runs = runs_in(read_bytes(logs[0]));
    ASSERT_EQ(runs.size(), 1u);
    std::vector<std::string> names;
    for (const std::string& b : runs[0].blocks) names.push_back(name_line(b));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", logs[0].filename().string(), "tolvane"}));
}

// Runs that differ in their arguments and current directory only: the status, the
// header and the number of blocks they leave in the log beside the tool.
struct dump_case {
    const char* what;
    std::vector<std::string> args;
    fs::path cwd;
    int status;
    std::string header;
    std::size_t blocks;
};

// The program's interpreter (PT_INTERP): the dynamic loader that starts it.
fs::path interpreter_of(const fs::path& program) {
    const std::string image = read_bytes(program);
    Elf64_Ehdr header{};
    if (image.size() < sizeof header) return {};
    std::memcpy(&header, image.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        const std::size_t at = header.e_phoff + i * header.e_phentsize;
        if (at + sizeof segment > image.size()) return {};
        std::memcpy(&segment, image.data() + at, sizeof segment);
        if (segment.p_type == PT_INTERP && segment.p_offset + segment.p_filesz <= image.size())
            return std::string(image.c_str() + segment.p_offset);
    }
    return {};
}

// Started through the dynamic loader, as on a mount that refuses to execute
// (`ld.so ./tolvane dir`): /proc/self/exe is the loader, the log still goes beside
// the program, not into the loader's folder or the current one.
TEST_F(end_to_end, run_through_the_dynamic_loader_it_logs_beside_itself) {
    const fs::path loader = interpreter_of(tool());
    ASSERT_FALSE(loader.empty());
    const fs::path loader_dir = fs::canonical(loader).parent_path();
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directory(elsewhere);
    test_support::write_bytes(folder() / "x", "");
    run_options options;
    options.cwd = elsewhere;
    options.through = loader;
    const std::time_t before = std::time(nullptr);
    const run_result r = run_tool(fs::path("..") / "tool" / "tolvane", {folder().string()}, options);
    const std::time_t after = std::time(nullptr);
    // A log in the loader's folder is this run's, misplaced: gone again, and a failure.
    for (const std::string& name : log_names_from(before, static_cast<int>(after - before) + 1)) {
        EXPECT_FALSE(fs::exists(loader_dir / name)) << loader_dir / name;
        std::error_code ignored;
        fs::remove(loader_dir / name, ignored);
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(only_run().blocks.size(), 3u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A backslash is a separator in the Windows form the core works with, and may be
// part of a Linux name: the log goes into the executable's own folder `a\b`,
// never into `a/b` beside it.
TEST_F(end_to_end, a_backslash_in_the_executables_folder_keeps_the_log_in_that_folder) {
    const fs::path home = scratch.path() / "bs" / "a\\b";
    const fs::path lookalike = scratch.path() / "bs" / "a" / "b";
    fs::create_directories(home);
    fs::create_directories(lookalike);
    fs::copy_file(tool(), home / "tolvane");
    test_support::write_bytes(folder() / "x", "");
    const run_result r = run_tool(home / "tolvane", {folder().string()}, {scratch.path()});
    EXPECT_EQ(r.status, 0);
    const auto runs = runs_in(test_support::only_log(home));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].blocks.size(), 3u);
    EXPECT_TRUE(fs::is_empty(lookalike));
    EXPECT_TRUE(logs_in(scratch.path()).empty());
}

TEST_F(end_to_end, arguments_and_current_directory) {
    test_support::write_bytes(folder() / "x", "");
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const std::string f = folder().string();
    const std::string missing = (scratch.path() / "missing").string();
    const dump_case cases[] = {
        {"a missing folder leaves the header alone", {missing}, "/", 1, missing + "\r\n\r\n", 0},
        {"arguments after the first are ignored", {f, missing, ""}, "/", 0, f + "\r\n\r\n", 3},
        {"the current directory does not matter", {f}, elsewhere, 0, f + "\r\n\r\n", 3},
        {"a relative folder is resolved against the current directory",
         {"folder"},
         scratch.path(),
         0,
         "folder\r\n\r\n",
         3},
    };
    for (const dump_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
        const run_result r = run_tool(tool(), c.args, {c.cwd});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, "");
        const auto run = only_run();
        EXPECT_EQ(run.header, c.header);
        EXPECT_EQ(run.blocks.size(), c.blocks);
        EXPECT_TRUE(logs_in(c.cwd).empty());
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// On Linux a trailing dot is part of a name, as case is: "d." is the folder "d.".
// (A share's form, \\tmp\..., names a share on the server "tmp": tests/smb_share_test.py.)
TEST_F(end_to_end, a_trailing_dot_is_part_of_the_name_on_linux) {
    fs::create_directory(folder() / "d");
    test_support::write_bytes(folder() / "d" / "in d", "");
    fs::create_directory(folder() / "d.");
    test_support::write_bytes(folder() / "d." / "in d dot", "");
    std::string backslashes = folder().string();
    for (char& c : backslashes)
        if (c == '/') c = '\\';
    struct typed_case {
        std::string typed;
        int status;
        const char* listed;  // the entry its dump must show, or none
    };
    const typed_case cases[] = {
        {folder().string() + "/d.", 0, "in d dot"},
        {folder().string() + "/d./", 0, "in d dot"},
        {backslashes + "\\d.", 0, "in d dot"},
        {folder().string() + "/d", 0, "in d"},
        {scratch.path().string() + "./folder/d", 1, nullptr},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.typed);
        for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
        const run_result r = run_tool(tool(), {c.typed});
        EXPECT_EQ(r.status, c.status);
        const auto run = only_run();
        EXPECT_EQ(run.header, c.typed + "\r\n\r\n");
        std::vector<std::string> names;
        for (const std::string& b : run.blocks) names.push_back(name_line(b));
        if (c.listed == nullptr) {
            EXPECT_TRUE(run.blocks.empty());
        } else {
            EXPECT_EQ(names.size(), 3u);
            EXPECT_NE(std::find(names.begin(), names.end(), c.listed), names.end());
        }
    }
}

TEST_F(end_to_end, a_folder_whose_name_is_not_utf8_is_dumped_with_question_marks) {
    const fs::path odd = scratch.path() / "odd \xFF\xC3 (\xE4\xB8\xAD)";
    fs::create_directory(odd);
    test_support::write_bytes(odd / "caf\xC3\xA9", "");
    const run_result r = run_tool(tool(), {odd.string()});
    EXPECT_EQ(r.status, 0);
    const auto runs = runs_in(only_log());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].header, scratch.path().string() + "/odd ?? (?)\r\n\r\n");
    ASSERT_EQ(runs[0].blocks.size(), 3u);
    std::vector<std::string> names;
    for (const std::string& b : runs[0].blocks) names.push_back(name_line(b));
    EXPECT_NE(std::find(names.begin(), names.end(), "caf\xE9"), names.end());
}

// The options that preload tests/fault_shim.cpp with `rules` (its TOLVANE_FAULTS),
// noting each failed call in `notes` where one is given.
run_options with_faults(const std::string& rules, const fs::path& notes = {}) {
    run_options options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A sanitized tool refuses a preloaded library ahead of its runtime unless told.
    options.environment = {std::string("LD_PRELOAD=") + TOLVANE_FAULT_SHIM, "TOLVANE_FAULTS=" + rules,
                           std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    if (!notes.empty()) options.environment.push_back("TOLVANE_FAULTS_SEEN=" + notes.string());
    return options;
}

void fill_folder(const fs::path& dir, int count, const std::string& prefix);

// Every creation time as 0: what a dump says where the status comes from fstatat,
// which has no birth time.
std::string without_creation_times(const std::string& log) {
    const std::string line = "\r\n  ftCreationTime   = ";
    std::string out = log;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
        const std::size_t value = at + line.size();
        out.replace(value, out.find("\r\n", value) - value, "0");
    }
    return out;
}

// statx refused, as under a seccomp filter (EPERM) or on a kernel without it
// (ENOSYS): the tool asks it once (and, for EPERM, the folder itself once, which
// tells a refusal for every call from one for an entry), reads every entry with
// fstatat, and writes the dump of a run where statx works, but for the birth times
// fstatat cannot give.
TEST_F(end_to_end, a_refused_statx_is_asked_once_and_the_dump_stays_the_same) {
    const fs::path f = folder();
    test_support::write_bytes(f / "notes.txt", "hello");
    test_support::write_bytes(f / ".hidden", "");
    fs::create_directory(f / "sub");
    fs::create_symlink("sub", f / "link");
    // The shim's notes go where no listed entry changes: not beside the folder, "..".
    const fs::path counts = scratch.path() / "counts";
    fs::create_directory(counts);
    // Warm the folder so its access time no longer moves when it is listed.
    run_tool(tool(), {f.string()});
    for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
    EXPECT_EQ(run_tool(tool(), {f.string()}).status, 0);
    const std::string with_statx = only_log();
    ASSERT_EQ(runs_in(with_statx).size(), 1u);
    EXPECT_EQ(runs_in(with_statx)[0].blocks.size(), 6u);

    for (const int refusal : {ENOSYS, EPERM}) {
        SCOPED_TRACE(refusal);
        for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
        const fs::path calls = counts / std::to_string(refusal);
        const run_result r =
            run_tool(tool(), {f.string()}, with_faults("statx:" + std::to_string(refusal) + ":0:*", calls));
        EXPECT_EQ(r.status, 0);
        // The shim ran, and statx was asked once for an entry, then for the folder.
        const std::string notes = read_bytes(calls);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), refusal == ENOSYS ? 1 : 2) << notes;
        EXPECT_EQ(only_log(), without_creation_times(with_statx));
    }
}

// statx refused for one entry alone (a FUSE file system that refuses one file): that
// entry is read by fstatat and loses its birth time, every other record stays whole,
// and one query at a time and many in flight write the same log.
TEST_F(end_to_end, a_statx_refused_for_one_entry_changes_that_entry_alone) {
    const fs::path f = scratch.path() / "many";
    fill_folder(f, 400, "entry-");
    test_support::write_bytes(f / "refused", "hello");
    run_tool(tool(), {f.string()});  // the folder's own access time moves on its first listing only
    for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
    ASSERT_EQ(run_tool(tool(), {f.string()}).status, 0);
    const std::string clean = only_log();
    const auto clean_blocks = blocks_by_name(runs_in(clean).at(0).blocks);
    ASSERT_EQ(clean_blocks.size(), 403u);
    ASSERT_NE(clean_blocks.at("refused"), without_creation_times(clean_blocks.at("refused")))
        << "this file system keeps no birth time: the test cannot tell fstatat from statx";
    std::string expected = clean;
    expected.replace(expected.find(clean_blocks.at("refused")), clean_blocks.at("refused").size(),
                     without_creation_times(clean_blocks.at("refused")));

    for (const int refusal : {EPERM, EINVAL, EOPNOTSUPP}) {
        for (const bool one_cpu : {true, false}) {
            SCOPED_TRACE(std::to_string(refusal) + (one_cpu ? ", one query at a time" : ", many in flight"));
            for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
            run_options options = with_faults("statx:" + std::to_string(refusal) + ":0:refused");
            options.one_cpu = one_cpu;
            EXPECT_EQ(run_tool(tool(), {f.string()}, options).status, 0);
            EXPECT_TRUE(only_log() == expected) << "the log is not the clean one with the refused entry's birth time 0";
        }
    }
}

TEST_F(end_to_end, a_log_that_cannot_be_opened_ends_with_1_and_nothing_on_standard_output) {
    // A folder where the log file would be defeats root too.
    for (const std::string& name : log_names_from(std::time(nullptr), start_window_seconds))
        fs::create_directory(tool_dir() / name);
    test_support::write_bytes(folder() / "x", "");
    const run_result r = run_tool(tool(), {folder().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
}

TEST_F(end_to_end, a_log_cut_short_by_a_full_disk_ends_with_1_and_keeps_what_it_wrote) {
    for (int i = 0; i < 3000; ++i) test_support::write_bytes(folder() / ("entry-" + std::to_string(i)), "");
    const std::string earlier = "an earlier run\r\n";
    for (const std::string& name : log_names_from(std::time(nullptr), start_window_seconds))
        test_support::write_bytes(tool_dir() / name, earlier);
    const rlim_t limit = 200 * 1024;
    const run_result r = run_tool(tool(), {folder().string()}, {"/", limit});
    EXPECT_EQ(r.status, 1);
    std::string written;
    for (const fs::path& log : logs_in(tool_dir())) {
        const std::string bytes = read_bytes(log);
        if (bytes != earlier) written = bytes;
    }
    ASSERT_FALSE(written.empty());
    EXPECT_LE(written.size(), limit);
    EXPECT_EQ(written.substr(0, earlier.size()), earlier);
    // Everything that did reach the file is the dump as written, in order.
    const auto runs = runs_in(written.substr(earlier.size()));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].header, folder().string() + "\r\n\r\n");
    const auto& blocks = runs[0].blocks;
    EXPECT_GT(blocks.size(), 100u);
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        EXPECT_NE(blocks[i].find("  ftLastWriteTime  = "), std::string::npos) << i;
}

// Whether `block` is one whole entry block: a name line, the attribute line, the
// five value lines, the tag line where the reparse bit says so, the empty line.
bool is_whole_block(const std::string& block) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t end = block.find("\r\n", at);
        if (end == std::string::npos) return false;
        lines.push_back(block.substr(at, end - at));
        at = end + 2;
    }
    const char* value_lines[] = {"  nFileSizeHigh    = ", "  nFileSizeLow     = ", "  ftCreationTime   = ",
                                 "  ftLastAccessTime = ", "  ftLastWriteTime  = "};
    if (lines.size() < 8 || lines.back() != "") return false;
    if (lines[1].rfind("  dwFileAttributes = 0x", 0) != 0 || lines[1].back() != ' ') return false;
    for (std::size_t i = 0; i < 5; ++i)
        if (lines[2 + i].rfind(value_lines[i], 0) != 0 || lines[2 + i].size() == std::strlen(value_lines[i]))
            return false;
    const bool reparse = (std::stoul(lines[1].substr(23, 8), nullptr, 16) & 0x400) != 0;
    if (reparse) return lines.size() == 9 && lines[7].rfind("  dwReserved0      = ", 0) == 0;
    return lines.size() == 8;
}

void fill_folder(const fs::path& dir, int count, const std::string& prefix) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((dir / (prefix + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

// A FIFO in the log's place: a small dump would vanish into it with status 0, a
// large one would fill it and hang. The run ends with 1, writing nothing.
TEST_F(end_to_end, a_fifo_in_the_logs_place_ends_the_run_with_1_and_gets_nothing) {
    const fs::path large = scratch.path() / "large";
    fill_folder(large, 5000, "entry-");
    test_support::write_bytes(folder() / "x", "");
    std::vector<int> readers;
    const std::time_t now = std::time(nullptr);
    // Two runs, one after the other.
    for (std::time_t t = now; t < now + 2 * start_window_seconds; ++t) {
        const fs::path log = tool_dir() / ("Tolvane-" + std::to_string(static_cast<std::uint32_t>(t)) + ".log");
        ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
        // Held open, so that whatever reached the pipe stays there to be seen.
        readers.push_back(::open(log.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_GE(readers.back(), 0);
    }
    for (const fs::path& dumped : {folder(), large}) {
        SCOPED_TRACE(dumped.string());
        run_options options;
        options.watchdog_seconds = 120;
        const run_result r = run_tool(tool(), {dumped.string()}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "");
        for (const int reader : readers) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO got dump text";
        }
    }
    for (const int reader : readers) ::close(reader);
    const auto logs = logs_in(tool_dir());
    EXPECT_EQ(logs.size(), readers.size());
    for (const fs::path& log : logs) EXPECT_TRUE(fs::is_fifo(log)) << log;
}

TEST_F(end_to_end, concurrent_runs_each_append_their_whole_dump) {
    constexpr int runs = 4;
    // Each dump fills the log's buffer several times over, so runs that did not
    // hold the lock would interleave their writes.
    constexpr int entries = 1000;
    std::vector<fs::path> folders;
    for (int i = 0; i < runs; ++i) {
        folders.push_back(scratch.path() / ("folder-" + std::to_string(i)));
        fill_folder(folders.back(), entries, "f" + std::to_string(i) + "-entry-");
    }
    std::vector<pid_t> children;
    for (int i = 0; i < runs; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string folder_arg = folders[static_cast<std::size_t>(i)].string();
            ::execl(tool().c_str(), tool().c_str(), folder_arg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> headers_seen;
    for (const fs::path& log : logs_in(tool_dir())) {
        for (const run_in_log& run : runs_in(read_bytes(log))) {
            const std::string folder_arg = run.header.substr(0, run.header.size() - 4);
            const std::string prefix = "f" + folder_arg.substr(folder_arg.size() - 1) + "-entry-";
            EXPECT_TRUE(headers_seen.insert(folder_arg).second) << folder_arg;
            ASSERT_EQ(run.blocks.size(), static_cast<std::size_t>(entries + 2)) << folder_arg;
            for (const std::string& b : run.blocks) {
                const std::string name = name_line(b);
                ASSERT_TRUE(name == "." || name == ".." || name.rfind(prefix, 0) == 0) << folder_arg << ": " << name;
            }
        }
    }
    EXPECT_EQ(headers_seen.size(), static_cast<std::size_t>(runs));
}

TEST_F(end_to_end, a_folder_that_changes_while_it_is_listed_gives_whole_blocks) {
    fill_folder(folder(), 20000, "entry-");
    for (const bool remove_folder : {false, true}) {
        SCOPED_TRACE(remove_folder ? "folder removed" : "entries created and removed");
        for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
        const pid_t changer = ::fork();
        if (changer == 0) {
            if (remove_folder) {
                std::error_code ignored;
                fs::remove_all(folder(), ignored);
                ::_exit(0);
            }
            for (int i = 0;; ++i) {
                const fs::path added = folder() / ("added-" + std::to_string(i % 500));
                const int fd = ::open(added.c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd >= 0) ::close(fd);
                ::unlink((folder() / ("entry-" + std::to_string(i % 20000))).c_str());
            }
        }
        const run_result r = run_tool(tool(), {folder().string()});
        ::kill(changer, SIGKILL);
        ::waitpid(changer, nullptr, 0);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
        const auto runs = runs_in(only_log());
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].header, folder().string() + "\r\n\r\n");
        for (const std::string& b : runs[0].blocks) ASSERT_TRUE(is_whole_block(b)) << b;
    }
}

TEST_F(end_to_end, a_folder_deeper_than_path_max_is_dumped) {
    // Built with mkdirat one level at a time: no path this long can be named at once.
    const std::string component(200, 'd');
    int dir = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    std::string deep = folder().string();
    while (deep.size() <= 5000) {
        ASSERT_EQ(::mkdirat(dir, component.c_str(), 0755), 0);
        const int next = ::openat(dir, component.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        ASSERT_GE(next, 0);
        dir = next;
        deep += "/" + component;
    }
    const int file = ::openat(dir, "at the bottom", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(dir);

    run_result r = run_tool(tool(), {deep});
    EXPECT_EQ(r.status, 0);
    auto runs = runs_in(only_log());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].header, deep + "\r\n\r\n");
    ASSERT_EQ(runs[0].blocks.size(), 3u);
    bool found = false;
    for (const std::string& b : runs[0].blocks) found |= name_line(b) == "at the bottom";
    EXPECT_TRUE(found);

    // A component longer than a name may be fails cleanly.
    for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
    const std::string too_long = folder().string() + "/" + std::string(300, 'n');
    r = run_tool(tool(), {too_long});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(only_log(), too_long + "\r\n\r\n");
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
}

struct hostile_name {
    const char* what;
    std::string bytes;  // the name on disk
    std::string name_line;  // what its block's name line holds in the log
};

TEST_F(end_to_end, hostile_names_are_written_byte_for_byte_as_the_mapping_says) {
    const hostile_name names[] = {
        {"line feed", "a\nb", "a\r\nb"},
        {"carriage return", "a\rb", "a\rb"},
        {"control characters", "\x01\x02\x1f\x7f", "\x01\x02\x1f\x7f"},
        {"tab and blanks", "\t lead and trail ", "\t lead and trail "},
        {"255 bytes", std::string(255, 'x'), std::string(255, 'x')},
        {"255 bytes of two-byte characters",
         [] {
             std::string s;
             for (int i = 0; i < 127; ++i) s += "\xC3\xA9";
             return s + "z";
         }(),
         std::string(127, '\xE9') + "z"},
        {"latin-1 range", "\xC2\x80\xC3\xBF", "\x80\xFF"},
        {"beyond latin-1", "\xC4\x80\xE2\x82\xAC", "??"},
        {"four-byte characters", "\xF0\x9F\x98\x80\xF0\x90\x80\x80", "????"},
        {"lone continuation bytes", "\x80\xBF", "??"},
        {"truncated sequences", "\xC3 \xE2\x82 \xF0\x9F\x98", "? ?? ???"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "?????"},
        {"encoded surrogates", "\xED\xA0\x80\xED\xBF\xBF", "??????"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"bytes 0xFE 0xFF", "\xFE\xFF", "??"},
    };
    for (const hostile_name& n : names) test_support::write_bytes(folder() / n.bytes, "");
    const run_result r = run_tool(tool(), {folder().string()});
    EXPECT_EQ(r.status, 0);
    const std::string log = only_log();
    for (const hostile_name& n : names) {
        SCOPED_TRACE(n.what);
        const std::string block_start = "\r\n\r\n" + n.name_line + "\r\n  dwFileAttributes = 0x00000020  ";
        EXPECT_NE(log.find(block_start), std::string::npos);
    }
}

// The block of an entry whose status could not be read: its name and kind, nothing else.
std::string block_with_nothing_read(const std::string& name, const std::string& attributes,
                                    const std::string& tag_line = "") {
    return name + "\r\n  dwFileAttributes = " + attributes + "\r\n" +
           "  nFileSizeHigh    = 0\r\n"
           "  nFileSizeLow     = 0\r\n"
           "  ftCreationTime   = 0\r\n"
           "  ftLastAccessTime = 0\r\n"
           "  ftLastWriteTime  = 0\r\n" +
           tag_line + "\r\n";
}

const std::string symlink_tag_line = "  dwReserved0      = -1610612724\r\n";

TEST_F(end_to_end, a_folder_its_owner_can_read_but_not_search_ends_with_1_and_invents_nothing) {
    const fs::path f = folder();
    fs::create_directory(f / "sub");
    test_support::write_bytes(f / "file.txt", "hello");
    fs::create_symlink("sub", f / "link");
    run_options options;
    if (::geteuid() == 0) {
        // Root searches any folder: the tool runs as an unprivileged owner instead.
        constexpr uid_t nobody = 65534;
        for (const fs::path& p : {tool_dir(), tool(), f, f / "sub", f / "file.txt", f / "link"})
            ASSERT_EQ(::lchown(p.c_str(), nobody, nobody), 0) << p;
        options.user = nobody;
    }
    ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
    const run_result r = run_tool(tool(), {f.string()}, options);
    ::chmod(f.c_str(), 0755);

    EXPECT_EQ(r.status, 1);
    const auto run = only_run();
    EXPECT_EQ(run.header, f.string() + "\r\n\r\n");
    const auto by_name = blocks_by_name(run.blocks);
    EXPECT_EQ(run.blocks.size(), 5u);
    const std::pair<std::string, std::string> expected[] = {
        {".", block_with_nothing_read(".", "0x00000010  FILE_ATTRIBUTE_DIRECTORY ")},
        {"..", block_with_nothing_read("..", "0x00000010  FILE_ATTRIBUTE_DIRECTORY ")},
        {"sub", block_with_nothing_read("sub", "0x00000010  FILE_ATTRIBUTE_DIRECTORY ")},
        {"file.txt", block_with_nothing_read("file.txt", "0x00000020  FILE_ATTRIBUTE_ARCHIVE ")},
        {"link", block_with_nothing_read("link", "0x00000400  FILE_ATTRIBUTE_REPARSE_POINT ", symlink_tag_line)},
    };
    for (const auto& [name, block] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(by_name.count(name), 1u);
        EXPECT_EQ(by_name.at(name), block);
    }
}

// The options that make the status reads of `name` fail with `error`.
run_options failing_status_of(const std::string& name, int error) {
    const std::string e = std::to_string(error);
    return with_faults("statx:" + e + ":0:" + name + "\nfstatat:" + e + ":0:" + name);
}

TEST_F(end_to_end, an_entry_whose_status_read_fails_is_listed_by_name_and_the_run_ends_with_1) {
    const fs::path f = folder();
    test_support::write_bytes(f / "other.txt", "hello");
    test_support::write_bytes(f / "victim.txt", "hello");
    fs::create_directory(f / "victim dir");
    fs::create_symlink("victim dir", f / "victim link");
    const std::pair<std::string, std::string> cases[] = {
        {"victim.txt", block_with_nothing_read("victim.txt", "0x00000020  FILE_ATTRIBUTE_ARCHIVE ")},
        {"victim dir", block_with_nothing_read("victim dir", "0x00000010  FILE_ATTRIBUTE_DIRECTORY ")},
        {"victim link",
         block_with_nothing_read("victim link", "0x00000400  FILE_ATTRIBUTE_REPARSE_POINT ", symlink_tag_line)},
    };
    for (const auto& [victim, block] : cases) {
        SCOPED_TRACE(victim);
        for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
        const run_result r = run_tool(tool(), {f.string()}, failing_status_of(victim, EIO));
        EXPECT_EQ(r.status, 1);
        const auto run = only_run();
        const auto by_name = blocks_by_name(run.blocks);
        EXPECT_EQ(run.blocks.size(), 6u);
        ASSERT_EQ(by_name.count(victim), 1u);
        EXPECT_EQ(by_name.at(victim), block);
        // The others are whole.
        ASSERT_EQ(by_name.count("other.txt"), 1u);
        EXPECT_NE(by_name.at("other.txt").find("  nFileSizeLow     = 5\r\n"), std::string::npos);
    }
}

// Left out either way; the run ends with 0 only where the entry is gone for real, not
// where readdir still lists it (a driver that lists a name no lookup finds).
TEST_F(end_to_end, an_entry_not_found_by_its_status_read_is_left_out_and_ends_the_run_with_0_only_if_gone) {
    const struct {
        const char* what;
        std::string fault;  // the shim's errno for the status reads of vanishing.txt
        int status;
    } cases[] = {
        {"removed just before its status read", "removed", 0},
        {"not found by its status read, still listed", std::to_string(ENOENT), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
        test_support::write_bytes(folder() / "other.txt", "hello");
        test_support::write_bytes(folder() / "vanishing.txt", "hello");
        const std::string rule = c.fault + ":0:vanishing.txt";
        const run_result r = run_tool(tool(), {folder().string()}, with_faults("statx:" + rule + "\nfstatat:" + rule));
        EXPECT_EQ(r.status, c.status);
        const auto by_name = blocks_by_name(only_run().blocks);
        EXPECT_EQ(by_name.size(), 3u);
        EXPECT_EQ(by_name.count("vanishing.txt"), 0u);
        EXPECT_EQ(by_name.count("other.txt"), 1u);
        EXPECT_EQ(fs::exists(folder() / "vanishing.txt"), c.status == 1);
    }
}

// A folder on a tmpfs, which keeps 64-bit seconds: /dev/shm, or one mounted for the
// test; removed (or unmounted) at the end.
class tmpfs_folder : zv::non_copyable {
public:
    explicit tmpfs_folder(const fs::path& scratch) {
        struct statfs shm{};
        if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0) {
            path_ = "/dev/shm/" + scratch.filename().string();
            if (fs::create_directory(path_)) return;
        }
        path_ = scratch / "tmpfs";
        fs::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted_) path_.clear();
    }
    ~tmpfs_folder() {
        if (mounted_) {
            ::umount(path_.c_str());
        } else if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    // Empty where no tmpfs could be had.
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    bool mounted_ = false;
};

TEST_F(end_to_end, extreme_times_on_a_tmpfs_are_exact_or_saturated_and_the_run_ends_with_0) {
    const tmpfs_folder tmpfs(scratch.path());
    if (tmpfs.path().empty()) GTEST_SKIP() << "no tmpfs: /dev/shm is none and none can be mounted";
    const fs::path f = tmpfs.path() / "times";
    fs::create_directory(f);
    struct {
        const char* name;
        timespec time;
        std::string count;
    } cases[] = {
        {"far future", {9000000000000000000LL, 0}, "9223372036854775807"},
        {"the largest tmpfs keeps", {std::numeric_limits<time_t>::max(), 0}, "9223372036854775807"},
        {"the smallest tmpfs keeps", {std::numeric_limits<time_t>::min(), 0}, "0"},
        {"before 1601", {-11644473601LL, 999999999}, "0"},
        {"100 ns after 1601", {-11644473600LL, 100}, "1"},
        {"the Unix epoch", {0, 0}, "116444736000000000"},
        {"the largest FILETIME", {910692730085LL, 477580700}, "9223372036854775807"},
        {"100 ns below it", {910692730085LL, 477580600}, "9223372036854775806"},
    };
    for (const auto& c : cases) {
        const fs::path file = f / c.name;
        test_support::write_bytes(file, "");
        const timespec both[2] = {c.time, c.time};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), both, 0), 0) << c.name;
        struct statx kept{};
        ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS, &kept), 0);
        if (kept.stx_mtime.tv_sec != c.time.tv_sec || kept.stx_mtime.tv_nsec != c.time.tv_nsec)
            GTEST_SKIP() << "this tmpfs does not keep " << c.name << " (" << c.time.tv_sec << " s)";
    }
    run_options options;
    options.errors_to = scratch.path() / "errors.txt";
    const run_result r = run_tool(tool(), {f.string()}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_bytes(options.errors_to), "");  // a sanitizer reports here
    const auto by_name = blocks_by_name(only_run().blocks);
    EXPECT_EQ(by_name.size(), std::size(cases) + 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(by_name.count(c.name), 1u);
        EXPECT_NE(by_name.at(c.name).find("  ftLastAccessTime = " + c.count +
                                          "\r\n"
                                          "  ftLastWriteTime  = " +
                                          c.count + "\r\n\r\n"),
                  std::string::npos)
            << by_name.at(c.name);
    }
}

TEST_F(end_to_end, one_query_at_a_time_and_many_in_flight_write_the_same_log) {
    const fs::path mixed = scratch.path() / "mixed";
    fs::create_directory(mixed);
    fs::create_directory(mixed / "sub");
    fs::create_directory_symlink("sub", mixed / "link to dir");
    fs::create_symlink("nowhere", mixed / "dangling");
    ASSERT_EQ(::mkfifo((mixed / "fifo").c_str(), 0644), 0);
    test_support::write_bytes(mixed / ".hidden", "12345");
    for (const char* name : {"a\nb", "a\rb", "\x01\x1f\x7f", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF\xFE", "\xC0\xAF"})
        test_support::write_bytes(mixed / name, "");
    const fs::path big = scratch.path() / "big";
    fill_folder(big, 5000, "entry-");
    for (int i = 0; i < 5000; i += 97) fs::create_symlink("entry-0", big / ("link-" + std::to_string(i)));

    for (const fs::path& f : {mixed, big, folder()}) {
        SCOPED_TRACE(f.string());
        run_tool(tool(), {f.string()});  // the folder's own access time moves on its first listing only
        std::string logs[2];
        for (const bool one_cpu : {true, false}) {
            for (const fs::path& log : logs_in(tool_dir())) fs::remove(log);
            run_options options;
            options.one_cpu = one_cpu;
            const run_result r = run_tool(tool(), {f.string()}, options);
            EXPECT_EQ(r.status, 0);
            logs[one_cpu] = only_log();
        }
        ASSERT_EQ(runs_in(logs[0]).size(), 1u);
        EXPECT_GE(runs_in(logs[0])[0].blocks.size(), 2u);
        EXPECT_TRUE(logs[0] == logs[1]) << "the logs differ";
    }
}

}  // namespace
