// How many of the window's workers run: the cap while queries are quick and while
// they are slow, and the caller that gathers what no worker has started, with
// queries that seem to take the time each case plans.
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
