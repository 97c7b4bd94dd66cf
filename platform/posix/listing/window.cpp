#include "platform/posix/listing/window.h"

#include <fcntl.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <ctime>

#include "platform/posix/handles.h"

namespace platform::posix {

namespace {

// Past this many names the folder is worth a thread; below it a thread costs more
// than it saves.
constexpr std::size_t small_folder = 32;
// A gather this long waited on something other than a CPU: a warm status query
// takes a few microseconds, a FUSE or network round trip or a disk read far more.
constexpr std::uint64_t slow_gather_ns = 100'000;
// The cap lifts while at least this many of the last 16 gathers were slow.
constexpr int slow_of_recent = 4;
// After 16 quick gathers in a row, a worker claims 16 entries at once: fewer trips
// through the mutex. Otherwise one at a time, so that slow entries spread over every
// thread and the rule hears of each one as it finishes.
constexpr unsigned batch = 16;
// Workers are woken while a long read of names goes on, not only at its end.
constexpr std::size_t wake_every = 64;

}  // namespace

std::uint64_t monotonic_nanoseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

entry_window::entry_window(const listing_source& source, window_size size, window_gatherer gatherer)
    : source_(source),
      capacity_(std::max<std::size_t>(size.entries, 2)),
      max_workers_(size.workers),
      quick_workers_(std::min(size.quick_workers, size.workers)),
      gatherer_(gatherer),
      entries_(new gathered_entry[capacity_]),
      ready_(capacity_, false) {
    threads_.reserve(max_workers_);
    refill();
    no_more_threads_ = ended_ && read_ <= small_folder;
    if (quick_workers_ > 0) start_worker();
}

entry_window::~entry_window() {
    {
        const mutex_lock lock(mutex_);
        stopping_ = true;
        work_arrived_.notify_all();
        cap_lifted_.notify_all();
    }
    for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
}

const gathered_entry* entry_window::next(int& readdir_error) {
    if (handed_) {
        ++taken_;
        --known_ready_;
        handed_ = false;
    }
    // Topped up a batch of names at a time, so that the threads seldom run out of names.
    if (!ended_ && taken_ + capacity_ - read_ >= std::min(wake_every, capacity_ / 2)) refill();
    if (taken_ == read_) {
        readdir_error = readdir_error_;
        return nullptr;
    }
    if (known_ready_ == 0) await_next();
    handed_ = true;
    return &entries_[taken_ % capacity_];
}

unsigned entry_window::worker_cap() {
    const mutex_lock lock(mutex_);
    return cap();
}

// Reads names until the window is full or the folder ends; readdir, and the names read
// whole, stay on this thread.
void entry_window::refill() {
    const std::uint64_t limit = taken_ + capacity_;
    std::size_t unannounced = 0;
    while (read_ < limit) {
        // The slot's last entry was handed out and released, and the slot is past
        // filled_: no other thread touches it.
        if (!next_name(source_, entries_[read_ % capacity_], readdir_error_)) {
            ended_ = true;
            break;
        }
        ++read_;
        if (++unannounced == wake_every) {
            publish(read_);
            unannounced = 0;
        }
    }
    if (unannounced > 0) publish(read_);
}

// The names up to `filled` are the workers' to claim; one idle worker is told.
void entry_window::publish(std::uint64_t filled) {
    bool wake = false;
    {
        const mutex_lock lock(mutex_);
        for (std::uint64_t i = filled_; i < filled; ++i) ready_[i % capacity_] = false;
        filled_ = filled;
        wake = wake_one_more();
    }
    // After the unlock: the woken worker does not wake only to wait for the mutex.
    if (wake) work_arrived_.notify_one();
}

// Until the entry at taken_ is gathered; meanwhile the caller gathers what no thread
// has started rather than wait. Leaves known_ready_ at least 1.
void entry_window::await_next() {
    mutex_lock lock(mutex_);
    for (bool first_look = true;; first_look = false) {
        known_ready_ = 0;
        while (taken_ + known_ready_ < claimed_ && ready_[(taken_ + known_ready_) % capacity_]) ++known_ready_;
        if (known_ready_ > 0) return;
        // Gathers lag behind the listing: one more thread, where the cap allows.
        if (first_look && threads_.size() < cap() && !no_more_threads_) {
            lock.unlock();
            start_worker();
            lock.lock();
            continue;
        }
        if (claimed_ < filled_) {
            // One at a time: the entry it waits for may be gathered meanwhile.
            const claim c = claim_entries(1);
            lock.unlock();
            const std::uint32_t slow_bits = gather(source_, c);
            lock.lock();
            finish(c, slow_bits);
            continue;
        }
        caller_waiting_ = true;
        awaited_ = taken_;
        while (!ready_[taken_ % capacity_]) entry_ready_.wait(mutex_);
        caller_waiting_ = false;
    }
}

// After 16 quick gathers in a row a batch, otherwise one at a time.
unsigned entry_window::claim_size() const { return quick_run_ >= batch ? batch : 1; }

// The next entries no thread has started, at least one and at most `most`.
entry_window::claim entry_window::claim_entries(unsigned most) {
    const claim c{claimed_, static_cast<unsigned>(std::min<std::uint64_t>(most, filled_ - claimed_))};
    claimed_ += c.count;
    return c;
}

// Whether one more idle worker is to be woken: while queries are slow, for every claim
// that no worker already told to come will take; while they are quick, only where
// that leaves a backlog of a quarter window, so that the fewest workers run long
// stretches of batches rather than many wake for one each. Where it says so, the
// thread that asked notifies work_arrived_ once, after letting the mutex go.
bool entry_window::wake_one_more() {
    const std::uint64_t unclaimed = filled_ - claimed_;
    const std::uint64_t told = std::uint64_t{wakeups_} * claim_size();
    const std::uint64_t backlog = claim_size() == 1 ? 1 : std::max<std::size_t>(capacity_ / 4, 1);
    if (idle_workers_ <= wakeups_ || unclaimed < told + backlog) return false;
    ++wakeups_;
    return true;
}

// Gathers the claimed entries through `source` (the caller's, or the worker's own
// descriptor of the folder) and times each; bit i of the result is set where the i-th
// was slow.
std::uint32_t entry_window::gather(const listing_source& source, claim c) {
    std::uint32_t slow_bits = 0;
    std::uint64_t before = gatherer_.now();
    for (unsigned i = 0; i < c.count; ++i) {
        gatherer_.gather(source, entries_[(c.first + i) % capacity_]);
        const std::uint64_t after = gatherer_.now();
        if (after - before >= slow_gather_ns) slow_bits |= 1u << i;
        before = after;
    }
    return slow_bits;
}

// The claimed entries are gathered; the rule hears how long they took.
void entry_window::finish(claim c, std::uint32_t slow_bits) {
    for (unsigned i = 0; i < c.count; ++i) ready_[(c.first + i) % capacity_] = true;
    const bool was_slow = queries_slow();
    recent_ = static_cast<std::uint16_t>((static_cast<std::uint32_t>(recent_) << c.count) | slow_bits);
    // The quick gathers after the last slow one of these, or added to the run before.
    const unsigned quick = slow_bits == 0 ? quick_run_ + c.count : c.count - std::bit_width(slow_bits);
    quick_run_ = std::min(quick, batch);
    if (!was_slow && queries_slow()) cap_lifted_.notify_all();
    if (caller_waiting_ && awaited_ >= c.first && awaited_ < c.first + c.count) entry_ready_.notify_one();
}

bool entry_window::queries_slow() const { return std::popcount(recent_) >= slow_of_recent; }

unsigned entry_window::cap() const { return queries_slow() ? max_workers_ : quick_workers_; }

void entry_window::work() {
    // A descriptor of the folder of its own: every call through a descriptor that
    // threads share writes one count they all share, 8 % of the listing's CPU on 8
    // CPUs (3 % with one each). Where the folder cannot be opened again, the shared one.
    const descriptor own(::openat(source_.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    listing_source source = source_;
    if (own.valid()) source.fd = own.get();
    mutex_lock lock(mutex_);
    const unsigned index = next_worker_++;
    while (!stopping_) {
        if (index >= cap()) {
            cap_lifted_.wait(mutex_);
            continue;
        }
        if (claimed_ == filled_) {
            // Asleep until told to come: a spurious wake-up, or one taken by another
            // worker, finds no wake-up left and sleeps again.
            ++idle_workers_;
            while (wakeups_ == 0 && !stopping_) work_arrived_.wait(mutex_);
            if (wakeups_ > 0) --wakeups_;
            --idle_workers_;
            continue;
        }
        const claim c = claim_entries(claim_size());
        const bool wake = wake_one_more();
        lock.unlock();
        if (wake) work_arrived_.notify_one();
        const std::uint32_t slow_bits = gather(source, c);
        lock.lock();
        finish(c, slow_bits);
    }
}

}  // namespace platform::posix
