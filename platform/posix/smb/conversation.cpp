/*
 * Runs the blocking library calls of one share listing on a separate thread and lets the listing
 * stop waiting for them. That thread opens the folder, sleeps until the stage is closing or the
 * wait was given up, then closes the folder and frees the context. The stage and the flags are
 * shared under the conversation's mutex, while the library calls run without it. The thread and
 * the exit handler each hold a shared_ptr, so the conversation outlives a listing that has given
 * up.
 */
#include "platform/posix/smb/conversation.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>  // on_exit

#include "platform/posix/smb/deadline.h"

namespace platform::posix {

namespace {

using stage = conversation::stage;

// How often a wait reads the connections to see whether the server is still heard.
constexpr std::chrono::milliseconds silence_check{100};

// The check and the flag share one critical section, so the exit handler either finds in_library
// set or has set exiting before the thread goes in.
bool enter_library(conversation& talk) {
    const std::lock_guard lock(talk.mutex);
    if (talk.exiting) return false;
    talk.in_library = true;
    return true;
}

void leave_library(conversation& talk, stage reached) {
    const std::lock_guard lock(talk.mutex);
    talk.in_library = false;
    talk.now = reached;
    talk.changed.notify_all();
}

void open_folder(conversation& talk) {
    const smb_api& api = talk.api;
    const smbc_opendir_fn opendir = api.smbc_getFunctionOpendir(talk.context);
    errno = 0;
    talk.directory = opendir(talk.context, talk.urls.folder.c_str());
    talk.error = errno;
    // The folder is the root itself, so one errno serves for both: ENOENT here makes share_error
    // answer ERROR_BAD_NET_NAME without a second opendir.
    if (talk.directory == nullptr && talk.urls.folder == talk.urls.root) {
        talk.root_error = talk.error;
    } else if (talk.directory == nullptr && (talk.error == ENOENT || talk.error == EACCES || talk.error == EPERM)) {
        errno = 0;
        SMBCFILE* root = opendir(talk.context, talk.urls.root.c_str());
        talk.root_error = root != nullptr ? 0 : errno;
        if (root != nullptr) api.smbc_getFunctionClosedir(talk.context)(talk.context, root);
    }
    // Connected or refused: the password is no longer needed here.
    api.smbc_setOptionUserData(talk.context, nullptr);
    talk.credentials.clear();
}

void close_folder(conversation& talk) {
    if (talk.directory != nullptr) talk.api.smbc_getFunctionClosedir(talk.context)(talk.context, talk.directory);
    talk.directory = nullptr;
    talk.api.smbc_free_context(talk.context, 1);
    talk.context = nullptr;
}

void converse(const std::shared_ptr<conversation>& talk) {
    if (!enter_library(*talk)) return;
    open_folder(*talk);
    leave_library(*talk, stage::opened);
    {
        std::unique_lock lock(talk->mutex);
        talk->changed.wait(lock, [&] { return talk->now == stage::closing || talk->given_up; });
    }
    if (!enter_library(*talk)) return;
    close_folder(*talk);
    leave_library(*talk, stage::closed);
}

void at_process_exit(int status, void* argument) {
    auto* kept = static_cast<std::shared_ptr<conversation>*>(argument);
    {
        const std::lock_guard lock((*kept)->mutex);
        (*kept)->exiting = true;
        if ((*kept)->in_library) {
            // What the program printed goes out still; the library writes to neither.
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(status);
        }
    }
    // Deleted only once the lock is released: this may be the last reference, and the mutex goes
    // with it.
    delete kept;
}

}  // namespace

std::thread start_conversation(std::shared_ptr<conversation> talk) {
    return std::thread([talk = std::move(talk)] { converse(talk); });
}

// The timeout counts from the last data received, not from the call: with 20 s and data last seen
// at 15 s, it gives up just after 35 s.
bool wait_for(conversation& talk, stage wanted, std::chrono::seconds timeout) {
    server_silence silence(std::chrono::steady_clock::now());
    std::unique_lock lock(talk.mutex);
    while (!talk.changed.wait_for(lock, silence_check, [&] { return talk.now >= wanted; })) {
        // The connections are read unlocked so that the thread can report its stage meanwhile; the
        // stage is therefore looked at again before giving up.
        lock.unlock();
        const bool silent = silence.longer_than(timeout);
        lock.lock();
        if (silent && talk.now < wanted) {
            talk.given_up = true;
            talk.changed.notify_all();
            return false;
        }
    }
    return true;
}

void guard_process_exit(std::shared_ptr<conversation> talk) {
    auto* kept = new std::shared_ptr<conversation>(std::move(talk));
    if (::on_exit(at_process_exit, kept) != 0) delete kept;
}

}  // namespace platform::posix
