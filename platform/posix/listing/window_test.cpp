// The listing with a window of entries in flight against the listing one entry at a
// time, in process, on the same real folders: the same dump, byte for byte.
#include "platform/posix/listing/window.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include "platform/posix/utf8.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using platform::posix::window_size;
using test_support::scratch_dir;

constexpr window_size one_at_a_time{0, 0, 0};
// As on a machine with two CPUs: one worker while queries are quick, 32 once slow.
constexpr window_size two_cpus{256, 32, 1};

struct listing {
    std::string dump;  // every record's block, in the order they came
    std::size_t records = 0;
    DWORD end_error = 0;
};

listing list(const fs::path& dir, window_size window) {
    listing out;
    const std::wstring pattern = platform::posix::utf8_to_utf16(dir.string()) + L"\\*";
    WIN32_FIND_DATAW data{};
    const HANDLE h = platform::posix::find_first_file(pattern.c_str(), &data, window);
    if (h == INVALID_HANDLE_VALUE) {
        out.end_error = GetLastError();
        return out;
    }
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&bytes, &size);
    do {
        tolvane::write_dump_entry(stream, data);
        ++out.records;
    } while (FindNextFileW(h, &data));
    out.end_error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    std::fclose(stream);
    out.dump.assign(bytes, size);
    std::free(bytes);
    return out;
}

void make_file(const fs::path& path, const std::string& bytes = "") { test_support::write_bytes(path, bytes); }

// Every kind the mapping tells apart, and names the log must carry byte for byte.
void make_mixed_folder(const fs::path& d) {
    fs::create_directory(d / "sub");
    fs::create_directory_symlink(d / "sub", d / "link to dir");
    fs::create_symlink(d / "nowhere", d / "dangling");
    fs::create_symlink(d / "plain.txt", d / "link to file");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    make_file(d / ".hidden");
    make_file(d / "plain.txt", "12345");
    make_file(d / "read-only.txt", "x");
    ::chmod((d / "read-only.txt").c_str(), 0444);
    const int fd = ::open((d / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4294967296), 0);
    ::close(fd);
    for (const char* name : {"a\nb", "a\rb", "\x01\x1f\x7f", "\t lead ", "caf\xC3\xA9", "\xF0\x9F\x98\x80",
                             "bad \xFF\xFE name", "\xC0\xAF"})
        make_file(d / name);
    make_file(d / std::string(255, 'x'));
}

// Past what one read of names returns, with every kind spread through it.
void make_big_folder(const fs::path& d, int count) {
    fs::create_directory(d);
    for (int i = 0; i < count; ++i) {
        const std::string name = "entry " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'n');
        switch (i % 50) {
            case 0: fs::create_directory(d / name); break;
            case 1: fs::create_symlink("entry 0", d / name); break;
            case 2: fs::create_symlink("nowhere", d / name); break;
            case 3: ASSERT_EQ(::mkfifo((d / name).c_str(), 0644), 0); break;
            default: make_file(d / name, std::string(static_cast<std::size_t>(i % 7), 'b'));
        }
    }
}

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

TEST(window, gives_the_dump_of_one_entry_at_a_time_for_every_size) {
    scratch_dir scratch;
    // Every folder listed has a parent that nothing else changes: /tmp's times move
    // with every other test's scratch folder, and ".." shows them.
    const fs::path root = scratch.path() / "root";
    const fs::path mixed = root / "mixed";
    fs::create_directories(mixed);
    make_mixed_folder(mixed);
    const fs::path big = root / "big";
    make_big_folder(big, 3000);

    const window_size windows[] = {{2, 1, 1}, {3, 16, 1}, {7, 2, 2}, {64, 4, 1}, {256, 1, 1}, two_cpus, {256, 16, 16}};
    for (const fs::path& folder : {mixed, big, root}) {
        list(folder, one_at_a_time);  // the folder's own access time moves on its first listing only
        const listing expected = list(folder, one_at_a_time);
        ASSERT_GT(expected.records, 2u);
        EXPECT_EQ(expected.end_error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
        for (const window_size& w : windows) {
            SCOPED_TRACE(folder.filename().string() + ": " + std::to_string(w.entries) + " entries, " +
                         std::to_string(w.quick_workers) + " to " + std::to_string(w.workers) + " workers");
            const listing got = list(folder, w);
            EXPECT_EQ(got.records, expected.records);
            EXPECT_EQ(got.end_error, expected.end_error);
            EXPECT_TRUE(got.dump == expected.dump) << "the dumps differ";
        }
    }
    ::chmod((mixed / "read-only.txt").c_str(), 0644);
}

TEST(window, fails_to_start_as_one_entry_at_a_time_does) {
    scratch_dir scratch;
    make_file(scratch.path() / "file");
    for (const fs::path& path : {scratch.path() / "missing", scratch.path() / "file"}) {
        SCOPED_TRACE(path.string());
        const listing expected = list(path, one_at_a_time);
        const listing got = list(path, two_cpus);
        EXPECT_EQ(got.records, 0u);
        EXPECT_NE(got.end_error, 0u);
        EXPECT_EQ(got.end_error, expected.end_error);
    }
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
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) ::_exit(2);
    std::fclose(statm);
    // Room for the window's ring (about 140 KiB), none for a worker's stack (256 KiB).
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 200 * 1024;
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
// queries are quick, 32 once they are slow, and none at all on one CPU.
TEST(window, one_worker_fewer_than_the_cpus_while_quick_none_on_one) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) cpus.push_back(cpu);
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{3}, cpus.size()}) {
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
        EXPECT_EQ(size.entries, k == 1 ? 0u : 256u);
    }
}

// The names of a folder in readdir order, as a listing of it meets them.
std::vector<std::string> readdir_order(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// How long each entry's query is to seem to take, and which thread gathered each.
struct latency_plan {
    std::map<std::string, std::uint64_t> nanoseconds;  // by name; read only while listing
    std::uint64_t otherwise = 2'000;
    std::uint64_t sleep_us = 0;  // for real, on the entries named above
    std::mutex mutex;
    std::map<std::string, pthread_t> gathered_by;
};
latency_plan* plan = nullptr;  // the test's own, while it lists

// Each thread's own clock, which the stand-in gather moves on by the latency the plan
// gives the entry: the window times each gather on the thread that ran it, so every
// gather seems to take exactly that long, whatever the threads do meanwhile.
thread_local std::uint64_t seeming_now = 0;
std::uint64_t seeming_clock() { return seeming_now; }

void planned_gather(const platform::posix::listing_source& source, platform::posix::gathered_entry& entry) {
    platform::posix::gather_entry(source, entry);
    const auto planned = plan->nanoseconds.find(entry.name);
    seeming_now += planned == plan->nanoseconds.end() ? plan->otherwise : planned->second;
    if (planned != plan->nanoseconds.end() && plan->sleep_us > 0) ::usleep(static_cast<useconds_t>(plan->sleep_us));
    const std::lock_guard<std::mutex> lock(plan->mutex);
    plan->gathered_by[entry.name] = ::pthread_self();
}

constexpr platform::posix::window_gatherer planned{planned_gather, seeming_clock};

// Lists `dir` through a window the test makes itself, calling `each(position, window)`
// with every entry; the number of entries.
template <class each_entry>
std::size_t list_through(const fs::path& dir, window_size size, platform::posix::window_gatherer gatherer,
                         each_entry each) {
    DIR* d = ::opendir(dir.c_str());
    platform::posix::statx_support statx;
    std::size_t entries = 0;
    {
        platform::posix::entry_window window({d, ::dirfd(d), &statx, nullptr}, size, gatherer);
        int readdir_error = -1;
        while (window.next(readdir_error) != nullptr) each(entries++, window);
        EXPECT_EQ(readdir_error, 0);
    }
    ::closedir(d);
    return entries;
}

TEST(window, quick_queries_keep_the_quick_cap) {
    scratch_dir scratch;
    const fs::path big = scratch.path() / "big";
    make_big_folder(big, 3000);
    for (const window_size& size : {two_cpus, window_size{256, 16, 3}}) {
        SCOPED_TRACE(std::to_string(size.quick_workers) + " while quick");
        latency_plan quick;  // every query 2 us
        plan = &quick;
        unsigned most = 0;
        const std::size_t entries = list_through(big, size, planned, [&](std::size_t, auto& window) {
            EXPECT_EQ(window.worker_cap(), size.quick_workers);
            most = std::max(most, window.workers());
        });
        EXPECT_EQ(entries, 3002u);
        EXPECT_GE(most, 1u);
        EXPECT_LE(most, size.quick_workers);
    }
}

TEST(window, a_small_folder_starts_no_thread_however_slow_its_queries) {
    scratch_dir scratch;
    for (int i = 0; i < 30; ++i) make_file(scratch.path() / std::to_string(i));
    latency_plan slow;
    slow.otherwise = 1'000'000;
    plan = &slow;
    const std::size_t entries = list_through(scratch.path(), two_cpus, planned, [](std::size_t position, auto& window) {
        // Lifted after four slow gathers, and still nothing starts.
        EXPECT_EQ(window.worker_cap(), position >= 3 ? two_cpus.workers : two_cpus.quick_workers);
        EXPECT_EQ(window.workers(), 0u);
    });
    EXPECT_EQ(entries, 32u);
}

// With no worker while quick, the caller gathers alone, in readdir order: the rule
// hears of each gather in turn, and the cap lifts with the fourth slow one of 16.
TEST(window, four_slow_gathers_of_the_last_sixteen_lift_the_cap) {
    scratch_dir scratch;
    const fs::path big = scratch.path() / "big";
    make_big_folder(big, 2000);
    const std::vector<std::string> order = readdir_order(big);
    const struct {
        std::size_t every;  // every so many entries in readdir order, from the first, one is slow
        std::uint64_t latency;  // ns
        std::size_t lifts_at;  // the position after whose gather the cap lifts; 0: never
    } cases[] = {
        {5, 100'000, 15},  // 0, 5, 10, 15: the fourth of 16
        {5, 99'999, 0},  // as often, but just quick
        {6, 1'000'000, 0},  // never more than 3 of 16
        {1, 100'000, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("every " + std::to_string(c.every) + "th takes " + std::to_string(c.latency) + " ns");
        latency_plan p;
        for (std::size_t i = 0; i < order.size(); i += c.every) p.nanoseconds[order[i]] = c.latency;
        plan = &p;
        bool lifted = false;
        unsigned most = 0;
        list_through(big, window_size{256, 16, 0}, planned, [&](std::size_t position, auto& window) {
            most = std::max(most, window.workers());
            if (lifted) return;
            lifted = window.worker_cap() == 16;
            EXPECT_EQ(lifted, c.lifts_at != 0 && position == c.lifts_at) << "at " << position;
            EXPECT_EQ(window.workers(), 0u) << "at " << position;
        });
        EXPECT_EQ(lifted, c.lifts_at != 0);
        // Lifted, the caller starts workers as it finds entries not yet gathered.
        EXPECT_EQ(most > 0, c.lifts_at != 0);
    }
}

// Slow for the first thousand entries (for real as well, so that workers start),
// quick after: the cap lifts, and once the last 16 gathers were quick it is back,
// and the workers above it gather nothing more.
TEST(window, a_window_that_starts_slow_and_turns_quick_lowers_the_cap_again) {
    scratch_dir scratch;
    const fs::path big = scratch.path() / "big";
    make_big_folder(big, 3000);
    const std::vector<std::string> order = readdir_order(big);
    latency_plan p;
    for (std::size_t i = 0; i < 1000; ++i) p.nanoseconds[order[i]] = 1'000'000;
    p.sleep_us = 200;
    plan = &p;
    unsigned most = 0;
    const std::size_t entries = list_through(big, two_cpus, planned, [&](std::size_t position, auto& window) {
        most = std::max(most, window.workers());
        // Every gather finished so far was slow: the entries up to 256 beyond this one.
        if (position >= 16 && position + 256 + 16 <= 1000) {
            EXPECT_EQ(window.worker_cap(), two_cpus.workers) << "at " << position;
        }
        // The last slow gather finished before entry 999 was handed out, when no entry
        // past 999 + 256 had been read; 16 of those have finished since.
        if (position >= 1000 + 256 + 16) {
            EXPECT_EQ(window.worker_cap(), 1u) << "at " << position;
        }
    });
    EXPECT_EQ(entries, 3002u);
    EXPECT_GT(most, 1u) << "slow queries started no more workers than quick ones";
    // Claimed once the cap was back: by the caller and the one worker under it.
    std::set<pthread_t> late;
    for (std::size_t i = 1000 + 2 * 256 + 16; i < order.size(); ++i) late.insert(p.gathered_by.at(order[i]));
    EXPECT_LE(late.size(), 2u);
}

// A worker's first gather waits until the caller has gathered an entry while that
// worker was at it: a caller that waited for the worker's entry instead of gathering
// what nobody has started would never get there.
struct rendezvous {
    pthread_t caller{};
    std::mutex mutex;
    std::condition_variable changed;
    int caller_gathers = 0;
    bool worker_waits = false;
    bool caller_helped = false;
    bool worker_gave_up = false;
};
rendezvous* meeting = nullptr;

void meeting_gather(const platform::posix::listing_source& source, platform::posix::gathered_entry& entry) {
    std::unique_lock<std::mutex> lock(meeting->mutex);
    if (::pthread_equal(::pthread_self(), meeting->caller)) {
        // The caller's first gather lets a worker claim an entry first; any later one helps.
        if (meeting->caller_gathers++ == 0) {
            meeting->changed.wait_for(lock, std::chrono::seconds(10), [] { return meeting->worker_waits; });
        } else if (meeting->worker_waits) {
            meeting->caller_helped = true;
            meeting->changed.notify_all();
        }
    } else if (!meeting->worker_waits) {
        meeting->worker_waits = true;
        meeting->changed.notify_all();
        meeting->worker_gave_up =
            !meeting->changed.wait_for(lock, std::chrono::seconds(10), [] { return meeting->caller_helped; });
    }
    lock.unlock();
    platform::posix::gather_entry(source, entry);
}

TEST(window, the_caller_gathers_what_no_worker_has_started_rather_than_wait) {
    scratch_dir scratch;
    const fs::path big = scratch.path() / "big";
    make_big_folder(big, 500);
    rendezvous r;
    r.caller = ::pthread_self();
    meeting = &r;
    const std::size_t entries =
        list_through(big, window_size{256, 1, 1}, {meeting_gather, seeming_clock}, [](std::size_t, auto&) {});
    EXPECT_EQ(entries, 502u);
    EXPECT_TRUE(r.worker_waits);
    EXPECT_TRUE(r.caller_helped);
    EXPECT_FALSE(r.worker_gave_up) << "the caller waited for the worker's entry";
}

}  // namespace
