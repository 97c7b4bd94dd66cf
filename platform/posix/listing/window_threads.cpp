// The window's threads: how many this process may use, and how one starts.
#include "platform/posix/listing/window.h"

#include <sched.h>
#include <algorithm>
#include <csignal>

namespace platform::posix {

namespace {

// Entries ahead: at least enough in flight to hide a network mount's latency, and 64
// names for each thread that gathers while queries are quick, so that none runs out
// of names to claim while the caller hands out the ones before. With 256 on 8 CPUs the
// workers slept and woke 11,000 times in a listing of a million entries, 600 with 512.
// The most threads gathering: a file or folder costs two round trips on a network
// mount (its status and its user.DOSATTRIB), so twice the threads that one would need.
constexpr std::size_t least_window_entries = 256;
constexpr std::size_t entries_per_thread = 64;
constexpr unsigned most_workers = 32;
// A worker runs the status and xattr calls only; the NTFS reparse buffer (16 KiB)
// is its largest frame.
constexpr std::size_t worker_stack = 256 * 1024;

}  // namespace

window_size default_window_size() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // One CPU gains nothing from threads; a mask too large to read is taken as one.
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) <= 1) return {};
    const unsigned quick = std::min(static_cast<unsigned>(CPU_COUNT(&cpus)) - 1, most_workers);
    return {std::max(least_window_entries, entries_per_thread * (quick + 1)), most_workers, quick};
}

void entry_window::start_worker() {
    if (no_more_threads_) return;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        no_more_threads_ = true;
        return;
    }
    ::pthread_attr_setstacksize(&attributes, worker_stack);
    // Signals stay with the caller's thread: the worker starts with all of them blocked.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    // A thread that cannot start leaves the gathers to the caller, never an error.
    if (::pthread_create(&thread, &attributes, run_worker, this) == 0)
        threads_.push_back(thread);
    else
        no_more_threads_ = true;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
}

void* entry_window::run_worker(void* window) {
    ::pthread_setname_np(::pthread_self(), worker_name);
    static_cast<entry_window*>(window)->work();
    return nullptr;
}

}  // namespace platform::posix
