// A newer system call beside the older one that answers the same question (statx
// beside fstatat, getxattrat beside lgetxattr by path), and the one rule by which the
// older takes over: a kernel without the newer call (ENOSYS), or a refusal of it that
// the same question about the folder itself meets too (a filter, an emulation layer),
// gives the newer call up for good, once, for every later entry.
#pragma once

#include <sys/types.h>
#include <atomic>
#include <cerrno>

namespace platform::posix {

struct newer_call {
    // What an entry that alone meets a refusal gets.
    enum class lone_refusal {
        older_answers,  // the older call answers for it
        stands,  // the refusal is its answer
    };

    // Whether the newer call is still asked: true until it is given up.
    std::atomic<bool> works{true};

    // Asks `newer` while it works, else `older`; each returns a size, or -1 with errno
    // set. Where the newer call fails with an error that `refusal` takes for a refusal
    // of the call rather than the entry's answer, `folder_refuses(error)` tells whether
    // the folder meets it too: then, or where the error is ENOSYS, the newer call is
    // given up. Returns what answered, errno set where that is -1. Safe to call from
    // several threads at once.
    template <class Newer, class Refusal, class FolderRefuses, class Older>
    ssize_t ask(Newer&& newer, Refusal&& refusal, FolderRefuses&& folder_refuses, lone_refusal lone, Older&& older) {
        if (works.load(std::memory_order_relaxed)) {
            const ssize_t answer = newer();
            if (answer >= 0) return answer;
            const int error = errno;
            if (!refusal(error)) return answer;
            if (error == ENOSYS || folder_refuses(error)) {
                works.store(false, std::memory_order_relaxed);
            } else if (lone == lone_refusal::stands) {
                errno = error;
                return answer;
            }
        }
        return older();
    }
};

}  // namespace platform::posix
