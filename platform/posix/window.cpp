#include "platform/posix/window.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>

namespace platform::posix {

namespace {

// Past this many names the folder is worth a thread; below it a thread costs more
// than it saves.
constexpr std::size_t small_folder = 32;
// Entries ahead, and the most threads gathering them: enough in flight to hide a
// network mount's latency, few enough to stay small.
constexpr std::size_t window_entries = 256;
constexpr unsigned most_workers = 16;
// Workers are woken while a long read of names goes on, not only at its end.
constexpr std::size_t wake_every = 64;
// A worker runs the status and xattr calls only; the NTFS reparse buffer (16 KiB)
// is its largest frame.
constexpr std::size_t worker_stack = 256 * 1024;
// Spins before the caller sleeps on an entry a worker is gathering.
constexpr int spins = 200;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void take_dirent(const dirent& entry, gathered_entry& out) {
    out.name.assign(entry.d_name);
    out.type = entry.d_type;
}

void gather_entry(const listing_source& source, gathered_entry& out) {
    out.status = read_entry_status(source.fd, out.name.c_str(), out.type, *source.statx);
    if (source.ntfs != nullptr)
        out.ntfs = read_ntfs_attributes(*source.ntfs, out.name.c_str());
    else
        out.ntfs.reset();
}

window_size default_window_size() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // One CPU gains nothing from threads; a mask too large to read is taken as one.
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) <= 1) return {};
    return {window_entries, most_workers};
}

entry_window::entry_window(const listing_source& source, window_size size)
    : source_(source),
      capacity_(std::max<std::size_t>(size.entries, 2)),
      max_workers_(size.workers),
      slots_(new slot[capacity_]) {
    threads_.reserve(max_workers_);
    refill();
    if (ended_ && filled_.load(std::memory_order_relaxed) <= small_folder) return;
    if (max_workers_ > 0) start_worker();
}

entry_window::~entry_window() {
    stopping_.store(true);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        work_arrived_.notify_all();
    }
    for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
}

const gathered_entry* entry_window::next(int& readdir_error) {
    if (handed_) {
        ++taken_;
        handed_ = false;
    }
    if (!ended_ && filled_.load(std::memory_order_relaxed) - taken_ <= capacity_ / 2) refill();
    if (taken_ == filled_.load(std::memory_order_relaxed)) {
        readdir_error = readdir_error_;
        return nullptr;
    }
    slot& s = slots_[taken_ % capacity_];
    if (!s.ready.load(std::memory_order_acquire)) {
        // Not started yet: the caller gathers it itself rather than wait.
        if (claim(taken_))
            gather(taken_);
        else
            wait_for(taken_);
    }
    handed_ = true;
    return &s.entry;
}

// Reads names until the window is full or the folder ends; readdir stays on this thread.
void entry_window::refill() {
    std::uint64_t filled = filled_.load(std::memory_order_relaxed);
    const std::uint64_t limit = taken_ + capacity_;
    std::size_t unannounced = 0;
    while (filled < limit) {
        errno = 0;
        const dirent* entry = ::readdir(source_.dir);
        if (entry == nullptr) {
            ended_ = true;
            readdir_error_ = errno;
            break;
        }
        // The slot's last entry was handed out and released: no worker touches it.
        slot& s = slots_[filled % capacity_];
        take_dirent(*entry, s.entry);
        s.ready.store(false, std::memory_order_relaxed);
        ++filled;
        if (++unannounced == wake_every) {
            publish(filled);
            unannounced = 0;
        }
    }
    publish(filled);
}

void entry_window::publish(std::uint64_t filled) {
    filled_.store(filled);
    if (sleeping_workers_.load() > 0) wake_workers();
}

void entry_window::wake_workers() {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_arrived_.notify_one();
}

bool entry_window::claim(std::uint64_t index) {
    std::uint64_t expected = index;
    return claimed_.compare_exchange_strong(expected, index + 1);
}

void entry_window::gather(std::uint64_t index) {
    slot& s = slots_[index % capacity_];
    gather_entry(source_, s.entry);
    s.ready.store(true);
    if (caller_waiting_.load()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        entry_ready_.notify_one();
    }
}

void entry_window::wait_for(std::uint64_t index) {
    const slot& s = slots_[index % capacity_];
    for (int i = 0; i < spins; ++i) {
        if (s.ready.load(std::memory_order_acquire)) return;
        cpu_relax();
    }
    // The gathers take longer than the caller's loop: more of them in flight.
    if (threads_.size() < max_workers_) start_worker();
    // Rather than sleep, the caller gathers entries no one has started.
    while (!s.ready.load(std::memory_order_acquire)) {
        std::uint64_t claimed = claimed_.load();
        if (claimed < filled_.load(std::memory_order_relaxed)) {
            if (claimed_.compare_exchange_weak(claimed, claimed + 1)) gather(claimed);
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        caller_waiting_.store(true);
        entry_ready_.wait(lock, [&] { return s.ready.load(); });
        caller_waiting_.store(false);
    }
}

void entry_window::start_worker() {
    if (threads_refused_) return;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        threads_refused_ = true;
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
        threads_refused_ = true;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
}

void* entry_window::run_worker(void* window) {
    ::pthread_setname_np(::pthread_self(), worker_name);
    static_cast<entry_window*>(window)->work();
    return nullptr;
}

void entry_window::work() {
    while (!stopping_.load(std::memory_order_relaxed)) {
        std::uint64_t claimed = claimed_.load();
        if (claimed < filled_.load()) {
            if (claimed_.compare_exchange_weak(claimed, claimed + 1)) gather(claimed);
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        sleeping_workers_.fetch_add(1);
        work_arrived_.wait(lock, [&] { return stopping_.load() || claimed_.load() < filled_.load(); });
        sleeping_workers_.fetch_sub(1);
        // One worker is woken per batch of names; where more wait than this one takes, it wakes the next.
        const std::uint64_t started = claimed_.load();
        if (filled_.load() - started > wake_every && sleeping_workers_.load() > 0) work_arrived_.notify_one();
    }
}

}  // namespace platform::posix
