// The library's calls that wait for a server (the sign-in and the folder's whole
// answer in opendir, the goodbye in smbc_free_context) run on a thread of their own,
// which the listing gives up on once the server has been silent longer than the
// answer timeout. libsmbclient cannot bound one call itself (its timeout holds for
// each wait, and one opendir of a server stopped mid-answer waits four times: a retry
// of the listing, then an echo), and a call under way cannot be stopped safely. A run
// lists one folder and its process ends right after, so a thread given up on ends
// with it; until then the library is not entered again once the process has begun to
// end, and the process ends at once where the thread is still inside it, rather than
// run the library's own teardown (atexit) beside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/posix/smb/library/library.h"
#include "platform/posix/smb/login/credentials.h"
#include "platform/posix/smb/unc.h"

namespace platform::posix {

struct conversation {
    enum class stage { opening, opened, closing, closed };

    // Set before the thread starts; the thread's alone until it reaches `opened`, the
    // listing's from then until it asks for `closing`.
    library_handle library;
    smb_api api{};
    SMBCCTX* context = nullptr;  // freed by the thread's closing
    share_urls urls;
    share_credentials credentials;
    SMBCFILE* directory = nullptr;  // the folder, where it opened
    int error = 0;  // the errno where it did not
    int root_error = -1;  // the share root's, where it was opened too (see share_error)

    std::mutex mutex;
    std::condition_variable changed;
    // Under `mutex`:
    stage now = stage::opening;
    bool given_up = false;  // the listing waits no longer: the thread closes by itself
    bool in_library = false;  // the thread is inside one of the library's calls
    bool exiting = false;  // the process is ending: the library is not entered again
};

// Starts the conversation's thread: it opens the folder, waits to be asked to close
// (or given up on), closes it and frees the context.
std::thread start_conversation(std::shared_ptr<conversation> talk);

// Waits until the conversation reaches `wanted`; false, and given up on, where the
// server stays silent longer than `timeout` first.
bool wait_for(conversation& talk, conversation::stage wanted, std::chrono::seconds timeout);

// Ends the process at its exit, with its status, where the conversation's thread is
// still inside the library then; keeps the conversation until then.
void guard_process_exit(std::shared_ptr<conversation> talk);

}  // namespace platform::posix
