// A mutex, its scoped lock and a condition variable that clang's thread-safety
// analysis (-Wthread-safety) can follow: libstdc++'s own carry no annotations, so a
// field read without its mutex would compile unnoticed. Elsewhere the annotations
// are empty and these are std::mutex and std::condition_variable.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TOLVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TOLVANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TOLVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TOLVANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TOLVANE_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) TOLVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TOLVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TOLVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TOLVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace platform::posix {

class CAPABILITY("mutex") annotated_mutex {
public:
    annotated_mutex() = default;
    annotated_mutex(const annotated_mutex&) = delete;
    annotated_mutex& operator=(const annotated_mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class annotated_condition;
    std::mutex mutex_;
};

// Holds the mutex for its scope; unlock() and lock() let it go for a stretch inside it.
class SCOPED_CAPABILITY mutex_lock {
public:
    explicit mutex_lock(annotated_mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~mutex_lock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    mutex_lock(const mutex_lock&) = delete;
    mutex_lock& operator=(const mutex_lock&) = delete;

    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

private:
    annotated_mutex& mutex_;
    bool held_ = true;
};

class annotated_condition {
public:
    // Lets the mutex go while it waits, holds it again when it returns; a wake-up may
    // be spurious, so the caller tests its condition again.
    void wait(annotated_mutex& mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
        condition_.wait(lock);
        lock.release();  // still held: the caller's lock owns it
    }
    void notify_one() { condition_.notify_one(); }
    void notify_all() { condition_.notify_all(); }

private:
    std::condition_variable condition_;
};

}  // namespace platform::posix
