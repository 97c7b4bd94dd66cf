// The window's own threads: they run only while a search is open, none for a small
// folder, none where no thread can start (the listing stays whole), and as many as
// the CPUs the process may use allow.
#include "platform/posix/listing/window.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/dump_format.h"
#include "platform/posix/listing/find.h"
#include "platform/posix/listing/window_test_folders.h"
#include "platform/posix/utf8.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using platform::posix::window_size;
using test_support::scratch_dir;
using window_test::make_big_folder;
using window_test::make_file;
using window_test::two_cpus;

// The window's workers that run now, by the name they give themselves when they
// first run.
std::size_t threads_now() {
    std::size_t n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        n += test_support::read_bytes(task.path() / "comm") == std::string(platform::posix::worker_name) + "\n";
    return n;
}

// Whether a worker runs, given time to first run: on a busy machine the listing's
// own thread may have gathered every entry before a worker it started got a CPU.
bool a_worker_runs() {
    for (int i = 0; i < 1000 && threads_now() == 0; ++i) ::usleep(10'000);
    return threads_now() > 0;
}

// Whether every worker is gone, given time to leave the task list: a thread whose
// join has returned can still be listed for a moment, as the kernel wakes the
// joiner before it removes the task. A worker left running stays listed past this.
bool no_worker_left() {
    for (int i = 0; i < 2000 && threads_now() != 0; ++i) ::usleep(1'000);
    return threads_now() == 0;
}

TEST(window, its_workers_live_only_while_the_search_is_open) {
    scratch_dir scratch;
    const fs::path big = scratch.path() / "big";
    make_big_folder(big, 2000);
    ASSERT_TRUE(no_worker_left());

    const std::wstring pattern = platform::posix::utf8_to_utf16(big.string()) + L"\\*";
    WIN32_FIND_DATAW data{};
    const HANDLE h = platform::posix::find_first_file(pattern.c_str(), &data, two_cpus);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::size_t records = 1;
    while (FindNextFileW(h, &data)) ++records;
    EXPECT_TRUE(a_worker_runs());
    EXPECT_TRUE(FindClose(h));
    EXPECT_TRUE(no_worker_left());
    EXPECT_EQ(records, 2002u);

    // Closed before the end: the workers are gone as well.
    const HANDLE early = platform::posix::find_first_file(pattern.c_str(), &data, two_cpus);
    ASSERT_NE(early, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindNextFileW(early, &data));
    EXPECT_TRUE(FindClose(early));
    EXPECT_TRUE(no_worker_left());
}

TEST(window, a_small_folder_starts_no_thread) {
    scratch_dir scratch;
    for (int i = 0; i < 10; ++i) make_file(scratch.path() / std::to_string(i));
    ASSERT_TRUE(no_worker_left());  // of the tests before this one
    const std::wstring pattern = platform::posix::utf8_to_utf16(scratch.path().string()) + L"\\*";
    WIN32_FIND_DATAW data{};
    const HANDLE h = platform::posix::find_first_file(pattern.c_str(), &data, two_cpus);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::size_t records = 1;
    while (FindNextFileW(h, &data)) {
        ++records;
        EXPECT_EQ(threads_now(), 0u);
    }
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(records, 12u);
}

// Counts the records of a listing and tells how it ended and whether a worker ran.
std::size_t count_records(const fs::path& dir, window_size window, DWORD& end_error, bool& worked) {
    const std::wstring pattern = platform::posix::utf8_to_utf16(dir.string()) + L"\\*";
    WIN32_FIND_DATAW data{};
    const HANDLE h = platform::posix::find_first_file(pattern.c_str(), &data, window);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::size_t records = 1;
    worked = threads_now() > 0;
    while (FindNextFileW(h, &data)) {
        ++records;
        worked |= threads_now() > 0;
    }
    end_error = GetLastError();
    FindClose(h);
    return records;
}

// Lists `dir` with no room left in the address space for a worker's stack, and ends
// the process: 0 where the listing was whole and gathered on its own thread.
[[noreturn]] void list_with_no_room_for_a_thread(const fs::path& dir, std::size_t expected_records) {
    // The listing's own allocations (the window's ring, the names) come from a heap
    // grown and kept before the limit, so the limit needs no room for them and does
    // not depend on what this executable happened to have mapped already.
    if (::mallopt(M_MMAP_THRESHOLD, 8 << 20) == 0 || ::mallopt(M_TRIM_THRESHOLD, 64 << 20) == 0) ::_exit(2);
    void* volatile grown = std::malloc(4 << 20);  // volatile: not elided with its free
    std::free(grown);
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) ::_exit(2);
    std::fclose(statm);
    // Less than a worker's stack (256 KiB) past what is mapped now.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 128 * 1024;
    const rlimit as{limit, limit};
    if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(3);
    DWORD end_error = 0;
    bool worked = true;
    const std::size_t records = count_records(dir, two_cpus, end_error, worked);
    if (worked) {
        std::fputs("a worker did start: the limit left room for its stack\n", stderr);
        ::_exit(4);
    }
    ::_exit(records == expected_records && end_error == ERROR_NO_MORE_FILES ? 0 : 5);
}

// In a fresh process (no thread stack cached from earlier tests) whose address space
// has no room for a thread's stack: the listing gathers on its own thread, whole.
TEST(window, a_thread_that_cannot_start_leaves_the_listing_whole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs address space beyond any small limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scratch_dir scratch;
    const fs::path big = scratch.path() / "big";
    make_big_folder(big, 1000);
    EXPECT_EXIT(list_with_no_room_for_a_thread(big, 1002), ::testing::ExitedWithCode(0), "");
}

// Pinned to the first k of its CPUs, the process gets one worker fewer than k while
// queries are quick, 32 once they are slow, and none at all on one CPU; the window
// holds 64 entries for each thread that gathers while they are quick, at least 256.
TEST(window, one_worker_fewer_than_the_cpus_while_quick_none_on_one) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) cpus.push_back(cpu);
    const std::map<std::size_t, std::size_t> entries_on{{1, 0}, {2, 256}, {3, 256}, {4, 256}, {5, 320}, {8, 512}};
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                                std::size_t{8}, cpus.size()}) {
        if (k > cpus.size()) continue;
        SCOPED_TRACE(std::to_string(k) + " CPUs");
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < k; ++i) CPU_SET(cpus[i], &some);
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        const window_size size = platform::posix::default_window_size();
        ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
        EXPECT_EQ(size.workers, k == 1 ? 0u : 32u);
        EXPECT_EQ(size.quick_workers, std::min<unsigned>(static_cast<unsigned>(k) - 1, 32));
        if (entries_on.count(k) != 0) {
            EXPECT_EQ(size.entries, entries_on.at(k));
        }
        if (k > 33) {
            EXPECT_EQ(size.entries, 33u * 64);
        }
    }
}

}  // namespace
