#include "platform/posix/smb/listing.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/posix/smb/credentials.h"
#include "platform/posix/smb/error.h"
#include "platform/posix/smb/library.h"
#include "platform/posix/smb/record.h"
#include "platform/posix/smb/unc.h"

extern char** environ;

namespace platform::posix {

namespace {

// How long the library waits to connect and for each answer: a server that stops
// answering ends the listing after this, never hangs it. Long enough for a NAS to
// spin up its disks.
constexpr int answer_timeout_ms = 20000;

struct context_freer {
    decltype(&::smbc_free_context) free_context;
    void operator()(SMBCCTX* context) const { free_context(context, 1); }
};

struct directory_closer {
    SMBCCTX* context;
    smbc_closedir_fn closedir;
    void operator()(SMBCFILE* directory) const { closedir(context, directory); }
};

// The library's debug output goes nowhere: it may name users, and the tool prints nothing.
void discard_log(void*, int, const char*) {}

// Gives `value` whole to the library's buffer, or leaves it empty where it does not fit.
void give(const char* value, char* buffer, int size) {
    if (size > 0 && !copy_whole(value, buffer, static_cast<std::size_t>(size))) buffer[0] = '\0';
}

// The library asks for credentials per connection; they live in the context's user data
// while the listing opens.
void give_credentials(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroup_size,
                      char* user, int user_size, char* password, int password_size) {
    // The context's user data is read through the library itself, loaded by now.
    const share_credentials* credentials = nullptr;
    smb_api api{};
    if (const library_handle library = loaded_smbclient(api))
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

// Clears the passwords in the process's environment when the opening ends, however
// it ends: connected, refused, or given up before a connection was tried.
struct environment_passwords_cleared {
    environment_passwords_cleared() = default;
    environment_passwords_cleared(const environment_passwords_cleared&) = delete;
    environment_passwords_cleared& operator=(const environment_passwords_cleared&) = delete;
    ~environment_passwords_cleared() { clear_passwords(environ); }
};

}  // namespace

// Destroyed in reverse order: the directory closes, then the context, then the library's handle.
struct share_listing {
    library_handle library;
    smb_api api{};
    std::unique_ptr<SMBCCTX, context_freer> context{nullptr, context_freer{nullptr}};
    std::unique_ptr<SMBCFILE, directory_closer> directory{nullptr, directory_closer{nullptr, nullptr}};
    // readdirplus, not readdirplus2: the same record, without the struct stat that
    // costs readdirplus2 a parse of each entry's whole URL (20 us an entry).
    smbc_readdirplus_fn readdirplus = nullptr;
};

void share_listing_deleter::operator()(share_listing* listing) const { delete listing; }

share_listing_ptr open_share_listing(std::wstring_view folder) {
    const environment_passwords_cleared on_return;
    const std::optional<share_urls> urls = share_urls_of(folder);
    if (!urls) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    share_listing_ptr listing(new share_listing);
    listing->library = load_smbclient(listing->api);
    if (!listing->library) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const smb_api& api = listing->api;
    SMBCCTX* context = api.smbc_new_context();
    if (context == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    listing->context = {context, context_freer{api.smbc_free_context}};

    share_credentials credentials;
    read_credentials(std::getenv("USER"), std::getenv("PASSWD"), credentials);
    if (credentials.too_long) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    api.smbc_setLogCallback(context, nullptr, discard_log);
    api.smbc_setDebug(context, 0);
    api.smbc_setTimeout(context, answer_timeout_ms);
    // A cached Kerberos ticket first, as Samba's clients do; the name and password
    // where there is none. Given credentials that fail are never traded for a guest's.
    api.smbc_setOptionUseKerberos(context, 1);
    api.smbc_setOptionFallbackAfterKerberos(context, 1);
    api.smbc_setOptionNoAutoAnonymousLogin(context, credentials.given ? 1 : 0);
    api.smbc_setOptionUserData(context, &credentials);
    api.smbc_setFunctionAuthDataWithContext(context, give_credentials);

    int error = 0;
    int root_error = -1;
    SMBCFILE* directory = nullptr;
    if (api.smbc_init_context(context) == nullptr) {
        error = errno;
    } else {
        const smbc_opendir_fn opendir = api.smbc_getFunctionOpendir(context);
        errno = 0;
        directory = opendir(context, urls->folder.c_str());
        error = errno;
        if (directory == nullptr && urls->folder == urls->root) {
            root_error = error;
        } else if (directory == nullptr && (error == ENOENT || error == EACCES || error == EPERM)) {
            errno = 0;
            SMBCFILE* root = opendir(context, urls->root.c_str());
            root_error = root != nullptr ? 0 : errno;
            if (root != nullptr) api.smbc_getFunctionClosedir(context)(context, root);
        }
    }
    // Connected or refused: the password is no longer needed here.
    api.smbc_setOptionUserData(context, nullptr);
    credentials.clear();
    if (directory == nullptr) {
        SetLastError(share_error(error, root_error));
        return nullptr;
    }
    listing->directory = {directory, directory_closer{context, api.smbc_getFunctionClosedir(context)}};
    listing->readdirplus = api.smbc_getFunctionReaddirPlus(context);
    return listing;
}

bool next_share_entry(share_listing& listing, WIN32_FIND_DATAW& data) {
    errno = 0;
    const libsmb_file_info* info = listing.readdirplus(listing.context.get(), listing.directory.get());
    if (info == nullptr) {
        SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : share_error(errno, -1));
        return false;
    }
    data = share_record(*info);
    return true;
}

}  // namespace platform::posix
