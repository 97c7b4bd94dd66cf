// The driver against the scripted platform: listings that fail part-way, a log
// that cannot be opened or written, and the usage path.
#include "app/driver.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <utility>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/dump_format.h"
#include "platform/fake/fake_platform.h"
#include "tests/log_reader.h"
#include "tests/support.h"
#include "zv/file/non_copyable.h"
#include "zv/file/scoped_fp.h"

namespace {

namespace fake = platform::fake;

using test_support::log_names_from;
using test_support::logs_in;
using test_support::read_bytes;
using test_support::scratch_dir;

using test_support::windows_form;

// What the log must hold for a header and these records, as a text-mode stream stores it.
std::string expected_dump(const std::wstring& folder, const std::vector<WIN32_FIND_DATAW>& records) {
    scratch_dir dir;
    const auto file = dir.path() / "expected.log";
    {
        zv::file::scoped_fp fp;
        EXPECT_TRUE(fp.open(file.wstring(), L"a+"));
        tolvane::write_dump_header(fp.get(), folder);
        for (const WIN32_FIND_DATAW& r : records) tolvane::write_dump_entry(fp.get(), r);
    }
    return read_bytes(file);
}

std::vector<WIN32_FIND_DATAW> some_records(std::size_t count) {
    std::vector<WIN32_FIND_DATAW> records = {fake::record(L".", 0x10), fake::record(L"..", 0x10)};
    for (std::size_t i = 2; i < count; ++i) {
        WIN32_FIND_DATAW r = fake::record(L"entry " + std::to_wstring(i), 0x20, L"ENTRY~" + std::to_wstring(i % 10));
        r.nFileSizeLow = static_cast<DWORD>(i * 1000);
        r.ftLastWriteTime = {static_cast<DWORD>(i), 0x01D00000};
        records.push_back(r);
    }
    return records;
}

class driver : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::current().module_path = windows_form(tool_dir.path() / "tolvane.exe");
    }
    int run_on(const std::wstring& folder) { return tolvane::run({L"tolvane", folder}); }

    scratch_dir tool_dir;
    const std::wstring folder = L"D:\\Work";
};

TEST_F(driver, dumps_every_record_into_the_log_beside_the_executable) {
    const auto records = some_records(5);
    fake::current().records = records;
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(run_on(folder), 0);
    const std::time_t after = std::time(nullptr);

    const auto logs = logs_in(tool_dir.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::string name = logs[0].filename().string();
    const auto names_by_start = log_names_from(before, static_cast<int>(after - before) + 1);
    EXPECT_NE(std::find(names_by_start.begin(), names_by_start.end(), name), names_by_start.end()) << name;
    EXPECT_EQ(read_bytes(logs[0]), expected_dump(folder, records));
    EXPECT_EQ(fake::current().patterns, std::vector<std::wstring>{L"\\\\?\\D:\\Work\\*"});
    EXPECT_EQ(fake::current().next_calls, records.size());
    EXPECT_EQ(fake::current().closed_searches, 1u);
    EXPECT_EQ(fake::current().key_waits, 0u);
}

TEST_F(driver, a_listing_that_fails_part_way_keeps_its_blocks_and_ends_with_status_1) {
    const auto records = some_records(6);
    fake::current().records = records;
    fake::current().fail_after = 3;
    EXPECT_EQ(run_on(folder), 1);
    const auto logs = logs_in(tool_dir.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(read_bytes(logs[0]),
              expected_dump(folder, std::vector<WIN32_FIND_DATAW>(records.begin(), records.begin() + 3)));
    EXPECT_EQ(fake::current().closed_searches, 1u);
}

// FindClose may set a last error of its own: the listing's end is told from the
// error FindNextFileW left, read before the search is closed.
TEST_F(driver, the_end_of_the_listing_is_read_before_the_search_is_closed) {
    struct close_case {
        const char* what;
        std::optional<std::size_t> fail_after;
        DWORD close_error;
        int status;
    };
    const close_case cases[] = {
        {"complete, closing sets another error", std::nullopt, ERROR_INVALID_PARAMETER, 0},
        {"cut short, closing sets the end-of-listing error", 2, ERROR_NO_MORE_FILES, 1},
    };
    for (const close_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake::current().records = some_records(4);
        fake::current().fail_after = c.fail_after;
        fake::current().close_error = c.close_error;
        EXPECT_EQ(run_on(folder), c.status);
        EXPECT_EQ(fake::current().closed_searches, 1u);
        EXPECT_EQ(GetLastError(), c.close_error);
    }
}

TEST_F(driver, an_enumeration_that_cannot_start_leaves_the_header_alone) {
    fake::current().first_error = ERROR_PATH_NOT_FOUND;
    EXPECT_EQ(run_on(L"D:\\missing\\"), 1);
    const auto logs = logs_in(tool_dir.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(read_bytes(logs[0]), "D:\\missing\\\r\n\r\n");
    EXPECT_EQ(fake::current().closed_searches, 0u);
}

// A run ended mid-dump (killed, the machine switched off) leaves the log's last line
// open: the next run in the same second starts its dump on a line of its own.
TEST_F(driver, a_log_left_inside_a_line_gets_a_line_end_before_the_next_header) {
    const auto records = some_records(3);
    const std::string dumped = expected_dump(folder, records);
    struct earlier_case {
        const char* what;
        std::string earlier;  // what the log held before the run
        std::string between;  // what the run writes before its header
    };
    const earlier_case cases[] = {
        {"cut inside a line", "D:\\Old\r\n\r\n.\r\n  ftLastAccessTime = 1314", "\r\n"},
        {"cut after a whole line", "D:\\Old\r\n\r\n.\r\n", ""},
        {"a whole header before", "D:\\Old\r\n\r\n", ""},
        {"empty", "", ""},
    };
    for (const earlier_case& c : cases) {
        SCOPED_TRACE(c.what);
        const scratch_dir dir;
        fake::reset();
        fake::current().module_path = windows_form(dir.path() / "tolvane.exe");
        fake::current().records = records;
        for (const std::string& name : log_names_from(std::time(nullptr), 5))
            test_support::write_bytes(dir.path() / name, c.earlier);
        EXPECT_EQ(run_on(folder), 0);
        std::size_t changed = 0;
        for (const auto& log : logs_in(dir.path())) {
            const std::string bytes = read_bytes(log);
            if (bytes == c.earlier) continue;
            ++changed;
            EXPECT_EQ(bytes, c.earlier + c.between + dumped);
        }
        EXPECT_EQ(changed, 1u);
    }
}

TEST_F(driver, a_log_that_cannot_be_opened_gives_no_dump_text_anywhere_and_status_1) {
    // A missing folder, and a folder that is a regular file, which defeats root too.
    test_support::write_bytes(tool_dir.path() / "a file", "");
    for (const char* dir : {"no such folder", "a file"}) {
        SCOPED_TRACE(dir);
        fake::reset();
        fake::current().module_path = windows_form(tool_dir.path() / dir / "tolvane.exe");
        fake::current().records = some_records(4);
        testing::internal::CaptureStdout();
        EXPECT_EQ(run_on(folder), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(logs_in(tool_dir.path()).empty());
        // The listing still ran to its end.
        EXPECT_EQ(fake::current().next_calls, 4u);
    }
}

TEST_F(driver, only_the_first_argument_is_the_folder) {
    fake::current().records = some_records(3);
    EXPECT_EQ(tolvane::run({L"tolvane", L"C:\\first", L"C:\\second", L""}), 0);
    EXPECT_EQ(fake::current().patterns, std::vector<std::wstring>{L"\\\\?\\C:\\first\\*"});
}

TEST_F(driver, without_a_folder_it_shows_the_usage_waits_for_a_key_and_ends_with_1) {
    const std::vector<std::vector<std::wstring>> argument_lists = {{L"tolvane"}, {L"tolvane", L""}, {}};
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(args.size());
        fake::reset();
        fake::current().module_path = windows_form(tool_dir.path() / "tolvane.exe");
        testing::internal::CaptureStdout();
        EXPECT_EQ(tolvane::run(args), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Please specify a folder path as first argument, or drag and drop a folder onto "
                  "this program.\n\nAny key to quit.\n");
        EXPECT_EQ(fake::current().key_waits, 1u);
        EXPECT_TRUE(fake::current().patterns.empty());
        EXPECT_TRUE(logs_in(tool_dir.path()).empty());
    }
}

#ifdef _WIN32
// Windows drops the trailing dots of a folder's name from an ordinary path and keeps
// them behind \\?\; Wine does the same, though it reaches paths beyond 260 units in
// either form. So with a folder "tool." beside "tool", where the lock's file and the
// dump land shows which form each was handed.
TEST_F(driver, a_log_deeper_than_260_units_is_locked_and_opened_in_the_long_form) {
    const std::wstring long_form = L"\\\\?\\";
    std::vector<std::wstring> made;
    std::wstring deep = windows_form(tool_dir.path());
    while (deep.size() < 300) {
        deep += L"\\a folder with a long name";
        made.push_back(deep);
    }
    const std::wstring dotted = deep + L"\\tool.";
    const std::wstring plain = deep + L"\\tool";
    made.push_back(dotted);
    made.push_back(plain);
    for (const std::wstring& dir : made) ASSERT_TRUE(std::filesystem::create_directory(long_form + dir));
    fake::current().module_path = dotted + L"\\tolvane.exe";
    const auto records = some_records(4);
    fake::current().records = records;
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(run_on(folder), 0);
    const std::time_t after = std::time(nullptr);

    std::vector<std::wstring> in_dotted, in_plain;
    for (std::time_t t = before; t <= after; ++t) {
        const std::wstring name = L"\\Tolvane-" + std::to_wstring(static_cast<std::uint32_t>(t)) + L".log";
        for (auto [dir, found] : {std::pair{&dotted, &in_dotted}, std::pair{&plain, &in_plain}}) {
            const std::wstring file = long_form + *dir + name;
            if (std::FILE* f = _wfopen(file.c_str(), L"rb")) {
                std::fclose(f);
                found->push_back(file);
            }
        }
    }
    ASSERT_EQ(in_dotted.size(), 1u);
    EXPECT_EQ(read_bytes(in_dotted[0]), expected_dump(folder, records));
    EXPECT_EQ(in_plain, std::vector<std::wstring>{});

    // std::filesystem cannot remove what lies this deep; undo it level by level.
    for (const auto& files : {in_dotted, in_plain})
        for (const std::wstring& file : files) std::filesystem::remove(file);
    for (auto dir = made.rbegin(); dir != made.rend(); ++dir) std::filesystem::remove(long_form + *dir);
}
#endif

#ifndef _WIN32
// Lowers this process's file-size limit for one scope, so that writes past it fail
// (EFBIG) as on a full disk; the signal that would end the process is ignored.
class file_size_limit : zv::non_copyable {
public:
    explicit file_size_limit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{bytes, saved_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_signal_);
    }

private:
    rlimit saved_{};
    void (*saved_signal_)(int) = SIG_DFL;
};

// Ends the test binary if a run hangs, so a hang fails instead of blocking CI.
class watchdog : zv::non_copyable {
public:
    watchdog() { ::alarm(120); }
    ~watchdog() { ::alarm(0); }
};

// A log that refuses its writes part-way (a full disk): the dump is lost, so the
// run must not report success; the listing still runs to its end.
TEST_F(driver, a_log_that_cannot_be_written_ends_with_status_1) {
    fake::current().records = some_records(2000);
    int status = -1;
    {
        const file_size_limit limit(16 * 1024);
        status = run_on(folder);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(fake::current().next_calls, 2000u);
    const auto logs = logs_in(tool_dir.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_LE(std::filesystem::file_size(logs[0]), 16u * 1024);
}

// A FIFO, a device that refuses writes and one that swallows them, a link to a file
// (planted by anyone who may write to the folder) and a link that leads nowhere, in
// the log's place for every second the run may start in: the run ends at once with
// 1, lists nothing, writes nothing anywhere, creates nothing and waits for nothing.
TEST_F(driver, a_log_name_that_is_no_regular_file_ends_the_run_at_once_with_1) {
    const watchdog hang_fails;
    enum class kind { fifo, full, null, file, dangling };
    struct special_case {
        const char* what;
        kind made_as;
        std::size_t records;
    };
    const special_case cases[] = {
        {"FIFO, small folder", kind::fifo, 4}, {"FIFO, more than the pipe holds", kind::fifo, 5000},
        {"link to /dev/full", kind::full, 4},  {"link to /dev/null", kind::null, 4},
        {"link to a file", kind::file, 4},     {"link to a file that does not exist", kind::dangling, 4},
    };
    for (const special_case& c : cases) {
        SCOPED_TRACE(c.what);
        const scratch_dir dir;
        const scratch_dir elsewhere;
        const auto victim = elsewhere.path() / "victim.txt";
        const std::string kept = "what the file held\n";
        test_support::write_bytes(victim, kept);
        fake::reset();
        fake::current().module_path = windows_form(dir.path() / "tolvane.exe");
        fake::current().records = some_records(c.records);
        std::vector<int> readers;
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now; t < now + 5; ++t) {
            const auto log = dir.path() / ("Tolvane-" + std::to_string(static_cast<std::uint32_t>(t)) + ".log");
            if (c.made_as == kind::fifo) {
                ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
                // Held open, so that whatever reached the pipe stays there to be seen.
                readers.push_back(::open(log.c_str(), O_RDONLY | O_NONBLOCK));
                ASSERT_GE(readers.back(), 0);
            } else {
                const std::filesystem::path target = c.made_as == kind::full   ? "/dev/full"
                                                     : c.made_as == kind::null ? "/dev/null"
                                                     : c.made_as == kind::file ? victim
                                                                               : elsewhere.path() / "new.txt";
                std::filesystem::create_symlink(target, log);
            }
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(run_on(folder), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(fake::current().patterns.empty());
        EXPECT_EQ(fake::current().next_calls, 0u);
        for (const int reader : readers) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO got dump text";
            ::close(reader);
        }
        std::size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            ++entries;
            EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry.path())))
                << entry.path();
        }
        EXPECT_EQ(entries, 5u);
        EXPECT_EQ(read_bytes(victim), kept);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(elsewhere.path() / "new.txt")));
    }
}
#endif

}  // namespace
