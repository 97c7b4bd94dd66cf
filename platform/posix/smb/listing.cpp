#include "platform/posix/smb/listing.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "platform/posix/smb/conversation.h"
#include "platform/posix/smb/deadline.h"
#include "platform/posix/smb/library/error.h"
#include "platform/posix/smb/library/library.h"
#include "platform/posix/smb/library/record.h"
#include "platform/posix/smb/login/credentials.h"
#include "platform/posix/smb/login/password_line.h"
#include "platform/posix/smb/unc.h"

namespace platform::posix {

namespace {

// The library's debug output goes nowhere: it may name users, and the tool prints nothing.
void discard_log(void*, int, const char*) {}

// Gives `value` whole to the library's buffer, or leaves it empty where it does not fit.
void give(const char* value, char* buffer, int size) {
    if (size > 0 && !copy_whole(value, buffer, static_cast<std::size_t>(size))) buffer[0] = '\0';
}

// The library asks for credentials per connection; they live in the context's user data
// while the listing opens.
void give_credentials(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroup_size, char* user,
                      int user_size, char* password, int password_size) {
    // The context's user data is read through the library itself, loaded by now.
    const share_credentials* credentials = nullptr;
    smb_api api{};
    library_handle library;
    if (bind_loaded_smbclient(library, api))
        credentials = static_cast<const share_credentials*>(api.smbc_getOptionUserData(context));
    if (credentials == nullptr || !credentials->given) {
        // A guest: no name, no password.
        give("", user, user_size);
        give("", password, password_size);
        return;
    }
    if (credentials->domain[0] != '\0') give(credentials->domain, workgroup, workgroup_size);
    give(credentials->user, user, user_size);
    give(credentials->password, password, password_size);
}

// The credential variables leave the environment when the opening ends, however it
// ends; where it goes as far as loading the library, before that.
struct credentials_removed {
    credentials_removed() = default;
    credentials_removed(const credentials_removed&) = delete;
    credentials_removed& operator=(const credentials_removed&) = delete;
    ~credentials_removed() { remove_credentials_from_environment(); }
};

bool is_set(const char* value) { return value != nullptr && value[0] != '\0'; }

// The credentials as Samba's clients take them from the environment, into `out`; the
// error Windows gives where a password source cannot be read or a part is too long.
std::optional<DWORD> take_credentials(std::chrono::seconds timeout, share_credentials& out) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const char* password = std::getenv("PASSWD");
    password_line from_descriptor, from_file;
    for (const auto& [variable, line, from] :
         {std::tuple{"PASSWD_FD", &from_descriptor, &read_password_from_descriptor},
          std::tuple{"PASSWD_FILE", &from_file, &read_password_from_file}}) {
        const char* value = std::getenv(variable);
        if (!is_set(value)) continue;
        const line_read read = from(value, deadline, *line);
        if (read == line_read::failed) return ERROR_LOGON_FAILURE;
        if (read == line_read::too_long) return ERROR_INVALID_PARAMETER;
        line->text[line->size] = '\0';
        password = line->text;
    }
    read_credentials(std::getenv("USER"), password, out);
    if (out.too_long) return ERROR_INVALID_PARAMETER;
    return std::nullopt;
}

}  // namespace

struct share_listing {
    std::shared_ptr<conversation> talk;
    std::thread thread;
    std::chrono::seconds timeout{};
    // readdirplus, not readdirplus2: the same record, without the struct stat that
    // costs readdirplus2 a parse of each entry's whole URL (20 us an entry). It reads
    // what opendir received: no server is asked.
    smbc_readdirplus_fn readdirplus = nullptr;

    share_listing() = default;
    share_listing(const share_listing&) = delete;
    share_listing& operator=(const share_listing&) = delete;
    // The thread closes the folder and frees the context, within the same bound; it is
    // joined where it did, left to the process's end where the server fell silent.
    ~share_listing() {
        if (!thread.joinable()) return;
        bool given_up = false;
        {
            const std::lock_guard lock(talk->mutex);
            given_up = talk->given_up;
            if (!given_up) talk->now = conversation::stage::closing;
            talk->changed.notify_all();
        }
        if (!given_up && wait_for(*talk, conversation::stage::closed, timeout))
            thread.join();
        else
            thread.detach();
    }
};

void share_listing_deleter::operator()(share_listing* listing) const { delete listing; }

share_listing_ptr open_share_listing(std::wstring_view folder) {
    const credentials_removed on_return;
    std::optional<share_urls> urls = share_urls_of(folder);
    if (!urls) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    share_listing_ptr listing(new share_listing);
    listing->timeout = answer_timeout(std::getenv("TOLVANE_TEST_SMB_TIMEOUT_S"));
    auto talk = std::make_shared<conversation>();
    talk->urls = std::move(*urls);
    if (const std::optional<DWORD> refused = take_credentials(listing->timeout, talk->credentials)) {
        SetLastError(*refused);
        return nullptr;
    }
    // Nothing of the library sees a credential variable, nor any part of a password.
    remove_credentials_from_environment();

    if (!load_smbclient(talk->library, talk->api)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const smb_api& api = talk->api;
    // Before the context is made: its first one reads smb.conf, and what the library
    // says of that file (an unknown parameter, the tables of a high log level) would go
    // to stdout. The callback is the library's own for the whole process, whatever
    // the file's log settings; no context is read.
    api.smbc_setLogCallback(nullptr, nullptr, discard_log);
    SMBCCTX* context = api.smbc_new_context();
    if (context == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    api.smbc_setDebug(context, 0);
    api.smbc_setTimeout(context, static_cast<int>(std::chrono::milliseconds(listing->timeout).count()));
    // A cached Kerberos ticket first, as Samba's clients do; the name and password
    // where there is none. Given credentials that fail are never traded for a guest's.
    api.smbc_setOptionUseKerberos(context, 1);
    api.smbc_setOptionFallbackAfterKerberos(context, 1);
    api.smbc_setOptionNoAutoAnonymousLogin(context, talk->credentials.given ? 1 : 0);
    api.smbc_setOptionUserData(context, &talk->credentials);
    api.smbc_setFunctionAuthDataWithContext(context, give_credentials);
    if (api.smbc_init_context(context) == nullptr) {
        const int error = errno;
        api.smbc_free_context(context, 1);
        SetLastError(share_error(error, -1));
        return nullptr;
    }
    talk->context = context;
    // After the library has set up its own end (atexit), so that this runs first.
    guard_process_exit(talk);
    listing->talk = talk;
    listing->thread = start_conversation(talk);
    if (!wait_for(*talk, conversation::stage::opened, listing->timeout)) {
        // The server fell silent: as the library tells a wait that timed out.
        SetLastError(share_error(ETIMEDOUT, -1));
        return nullptr;
    }
    if (talk->directory == nullptr) {
        SetLastError(share_error(talk->error, talk->root_error));
        return nullptr;
    }
    listing->readdirplus = api.smbc_getFunctionReaddirPlus(context);
    return listing;
}

bool next_share_entry(share_listing& listing, WIN32_FIND_DATAW& data) {
    conversation& talk = *listing.talk;
    errno = 0;
    const libsmb_file_info* info = listing.readdirplus(talk.context, talk.directory);
    if (info == nullptr) {
        SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : share_error(errno, -1));
        return false;
    }
    data = share_record(*info);
    return true;
}

}  // namespace platform::posix
