// A bounded window of directory entries read ahead of the one the listing hands out,
// with their status queries (and NTFS attribute reads) in flight on a small pool of
// threads the window owns. One thread reads the names (readdir is not safe on one DIR*
// from several), workers gather, and the entries come out in readdir order with what
// one query at a time would have gathered. Sequential listings use `gather_entry`
// alone on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

#include "platform/posix/entry_status.h"
#include "platform/posix/ntfs.h"

namespace platform::posix {

// Everything one entry's record is mapped from: what readdir said, and what the
// status query and the NTFS reads returned, errors included.
struct gathered_entry {
    // A string, not dirent's nominal 256 bytes: an NTFS name of 255 UTF-16 units takes
    // up to 765. A slot's string keeps its room, so refilling it seldom allocates.
    std::string name;
    unsigned char type = DT_UNKNOWN;  // d_type
    entry_status status;
    std::optional<ntfs_attributes> ntfs;  // read on an NTFS volume only
};

// What the listing reads from: the open directory, and how to query its entries.
struct listing_source {
    DIR* dir = nullptr;  // read on the caller's thread only
    int fd = -1;         // the same directory, for the queries
    statx_support* statx = nullptr;
    const ntfs_volume* ntfs = nullptr;  // null off NTFS volumes
};

// Copies what readdir said of `entry` into `out`.
void take_dirent(const dirent& entry, gathered_entry& out);

// Runs the system calls for the entry whose name and type `out` holds.
void gather_entry(const listing_source& source, gathered_entry& out);

// What the workers are called in /proc/<pid>/task/<tid>/comm.
inline constexpr const char* worker_name = "tolvane-gather";

// How many entries may be ahead and how many threads may gather them.
struct window_size {
    std::size_t entries = 0;
    unsigned workers = 0;
};

// The window for this process: none (0 workers) where it may run on one CPU only.
window_size default_window_size();

class entry_window {
public:
    // Reads the first names ahead; starts no thread where the folder ended within a
    // few entries, and gathers on the caller's thread where a thread cannot start.
    entry_window(const listing_source& source, window_size size);
    entry_window(const entry_window&) = delete;
    entry_window& operator=(const entry_window&) = delete;
    // Stops and joins every worker: none outlives the window.
    ~entry_window();

    // The next entry in readdir order, gathered; valid until the next call. Null at
    // the end of the listing, with `readdir_error` the errno readdir ended with (0
    // for the end proper).
    const gathered_entry* next(int& readdir_error);

    // How many workers run now (for tests).
    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

private:
    struct slot {
        gathered_entry entry;
        std::atomic<bool> ready{false};
    };

    void refill();
    void publish(std::uint64_t filled);
    bool claim(std::uint64_t index);
    void gather(std::uint64_t index);
    void wait_for(std::uint64_t index);
    void start_worker();
    void wake_workers();
    void work();
    static void* run_worker(void* window);

    const listing_source source_;
    const std::size_t capacity_;
    const unsigned max_workers_;
    std::unique_ptr<slot[]> slots_;

    // The caller's own counters: entries handed out, and whether readdir ended.
    std::uint64_t taken_ = 0;
    bool handed_ = false;
    bool ended_ = false;
    int readdir_error_ = 0;

    // taken_ <= claimed_ <= filled_ <= taken_ + capacity_.
    std::atomic<std::uint64_t> filled_{0};   // names read into the ring
    std::atomic<std::uint64_t> claimed_{0};  // gathers started
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> sleeping_workers_{0};
    std::atomic<bool> caller_waiting_{false};
    std::mutex mutex_;
    std::condition_variable work_arrived_;
    std::condition_variable entry_ready_;
    std::vector<pthread_t> threads_;
    bool threads_refused_ = false;
};

}  // namespace platform::posix
