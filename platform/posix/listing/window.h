// A bounded window of directory entries read ahead of the one the listing hands out,
// their status queries (and NTFS attribute reads) in flight on a few threads the
// window owns. The caller's thread reads the names (readdir is not safe on one DIR*
// from several); the workers, and the caller where none has started an entry yet,
// gather them (gather.h); the entries come out in readdir order with what one query
// at a time would have gathered.
//
// No more workers than help. A quick query (a warm local disk) is CPU work, and a
// thread beyond the CPUs only queues for one: while queries are quick, at most one
// worker fewer than the CPUs the process may use, the caller's thread being the last.
// A query that takes 100 us or more waits on something else (a network or FUSE round
// trip, a disk read), and more of them in flight hide that wait: once at least 4 of
// the last 16 gathers took that long, up to 32 workers; when fewer than 4 of the last
// 16 did, the cap is back and the workers above it sleep until it lifts again. A
// worker starts with the window, and one more each time the caller finds the entry
// it hands out next not yet gathered, while the cap allows.
//
// Hand-offs cost little per entry: a worker claims a batch of entries at a time, and
// sleeps only when none is left to claim. The caller wakes one idle worker when it
// publishes names, never all of them; a worker that claims a batch wakes the next
// idle one only while queries are slow or a quarter window is still unclaimed, so
// that while they are quick the fewest workers run long stretches of batches.
#pragma once

#include <pthread.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/posix/listing/annotated_mutex.h"
#include "platform/posix/listing/gather.h"

namespace platform::posix {

// What the workers are called in /proc/<pid>/task/<tid>/comm.
inline constexpr const char* worker_name = "tolvane-gather";

// How many entries may be ahead and how many threads may gather them.
struct window_size {
    std::size_t entries = 0;
    unsigned workers = 0;  // the most, once queries are slow
    unsigned quick_workers = 0;  // the most while they are quick
};

// The window for this process: none (0 workers) where it may run on one CPU only.
window_size default_window_size();

// The monotonic clock, in nanoseconds.
std::uint64_t monotonic_nanoseconds();

// How the window gathers an entry and how it times the gathers: gather_entry and the
// monotonic clock, except in tests, which decide how long each query seems to take.
struct window_gatherer {
    void (*gather)(const listing_source&, gathered_entry&) = gather_entry;
    std::uint64_t (*now)() = monotonic_nanoseconds;
};

class entry_window {
public:
    // Reads the first names ahead; starts no thread where the folder ended within a
    // few entries, and gathers on the caller's thread where a thread cannot start.
    entry_window(const listing_source& source, window_size size, window_gatherer gatherer = {});
    entry_window(const entry_window&) = delete;
    entry_window& operator=(const entry_window&) = delete;
    // Stops and joins every worker: none outlives the window.
    ~entry_window();

    // The next entry in readdir order, gathered; valid until the next call. Null at
    // the end of the listing, with `readdir_error` the errno readdir ended with (0
    // for the end proper).
    const gathered_entry* next(int& readdir_error);

    // How many workers have started, and how many may gather now (for tests).
    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
    unsigned worker_cap() EXCLUDES(mutex_);

private:
    // Entries [first, first + count), claimed by one thread to gather.
    struct claim {
        std::uint64_t first = 0;
        unsigned count = 0;
    };

    void refill();
    void publish(std::uint64_t filled) EXCLUDES(mutex_);
    void await_next() EXCLUDES(mutex_);
    unsigned claim_size() const REQUIRES(mutex_);
    claim claim_entries(unsigned most) REQUIRES(mutex_);
    bool wake_one_more() REQUIRES(mutex_);
    std::uint32_t gather(const listing_source& source, claim c);
    void finish(claim c, std::uint32_t slow_bits) REQUIRES(mutex_);
    bool queries_slow() const REQUIRES(mutex_);
    unsigned cap() const REQUIRES(mutex_);
    void start_worker();
    void work() EXCLUDES(mutex_);
    static void* run_worker(void* window);

    const listing_source source_;
    const std::size_t capacity_;
    const unsigned max_workers_;
    const unsigned quick_workers_;
    const window_gatherer gatherer_;
    // An entry is written by the caller before it is published and by the one thread
    // that claimed it; read by the caller once it is ready.
    const std::unique_ptr<gathered_entry[]> entries_;

    // The caller's own: entries handed out, names read, how many from taken_ on it
    // knows are gathered (an entry stays gathered until the caller refills its slot),
    // how readdir ended, and the workers it started (no more where one could not
    // start, or for a folder too small to be worth one).
    std::uint64_t taken_ = 0;
    bool handed_ = false;
    std::uint64_t read_ = 0;
    std::uint64_t known_ready_ = 0;
    bool ended_ = false;
    int readdir_error_ = 0;
    std::vector<pthread_t> threads_;
    bool no_more_threads_ = false;

    // taken_ <= claimed_ <= filled_ <= taken_ + capacity_.
    annotated_mutex mutex_;
    std::vector<char> ready_ GUARDED_BY(mutex_);  // per slot: gathered
    std::uint64_t filled_ GUARDED_BY(mutex_) = 0;  // names published to the workers
    std::uint64_t claimed_ GUARDED_BY(mutex_) = 0;  // gathers started
    std::uint16_t recent_ GUARDED_BY(mutex_) = 0;  // of the last 16 gathers, one bit for each slow one
    unsigned quick_run_ GUARDED_BY(mutex_) = 0;  // gathers in a row that were quick, up to 16
    unsigned next_worker_ GUARDED_BY(mutex_) = 0;  // the index the next worker to run takes
    unsigned idle_workers_ GUARDED_BY(mutex_) = 0;  // under the cap, waiting for names
    unsigned wakeups_ GUARDED_BY(mutex_) = 0;  // idle workers told to come, not yet come
    bool caller_waiting_ GUARDED_BY(mutex_) = false;
    std::uint64_t awaited_ GUARDED_BY(mutex_) = 0;  // the entry the caller waits for, while it does
    bool stopping_ GUARDED_BY(mutex_) = false;
    annotated_condition work_arrived_;  // a wake-up for an idle worker, or stop
    annotated_condition cap_lifted_;  // for the workers above the cap, or stop
    annotated_condition entry_ready_;  // the awaited entry is gathered
};

}  // namespace platform::posix
