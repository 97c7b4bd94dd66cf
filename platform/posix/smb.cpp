#include "platform/posix/smb.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>
#include <vector>

#include "platform/posix/entry/record.h"
#include "platform/posix/utf8.h"
#include "platform/posix/entry/win32_error.h"
#include "zv/path/separator.h"

extern char** environ;

namespace platform::posix {

namespace {

// Debian's libsmbclient package; the unversioned name comes only with the headers.
constexpr char library_name[] = "libsmbclient.so.0";

// How long the library waits to connect and for each answer: a server that stops
// answering ends the listing after this, never hangs it. Long enough for a NAS to
// spin up its disks.
constexpr int answer_timeout_ms = 20000;

using zv::is_separator;

// "UNC" in any case, alone or followed by a separator: the rest of "\\?\UNC\".
bool starts_with_unc(std::wstring_view s) {
    if (s.size() < 3 || (s.size() > 3 && !is_separator(s[3]))) return false;
    return (s[0] == L'U' || s[0] == L'u') && (s[1] == L'N' || s[1] == L'n') && (s[2] == L'C' || s[2] == L'c');
}

// What follows the two separators or "\\?\UNC\": server\share\folder.
std::wstring_view after_unc_prefix(std::wstring_view folder) {
    if (folder.size() >= 4 && folder[2] == L'?' && is_separator(folder[3]))
        return folder.substr(std::min(folder.size(), std::size_t{8}));
    return folder.substr(2);
}

std::vector<std::wstring_view> components(std::wstring_view path) {
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        parts.push_back(path.substr(start, end - start));
        if (end == path.size()) return parts;
        start = end + 1;
    }
}

void append_encoded(std::string& url, std::wstring_view component) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : utf16_to_utf8(component)) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            url += c;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 0xF];
        }
    }
}

FILETIME time_of(const timespec& t) {
    // The library gives UTIME_OMIT for a time the server left unset (0 on the wire).
    if (t.tv_nsec < 0 || t.tv_nsec >= 1000000000) return {0, 0};
    return filetime(t.tv_sec, static_cast<std::uint32_t>(t.tv_nsec));
}

// Copies `value` and its NUL into `buffer` of `size` bytes, whole; false, and nothing
// copied, where it does not fit.
bool copy_whole(std::string_view value, char* buffer, std::size_t size) {
    if (value.size() >= size) return false;
    value.copy(buffer, value.size());
    buffer[value.size()] = '\0';
    return true;
}

// Gives `value` whole to the library's buffer, or leaves it empty where it does not fit.
void give(const char* value, char* buffer, int size) {
    if (size > 0 && !copy_whole(value, buffer, static_cast<std::size_t>(size))) buffer[0] = '\0';
}

bool is_connection_error(int error) {
    switch (error) {
    case ECONNREFUSED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    case EADDRNOTAVAIL:
    case EINVAL:  // the server's name was not found: the library's URLs are ours, well formed
        return true;
    default: return false;
    }
}

// A server killed mid-answer shows as any of these, depending on where the library
// was in the exchange when the connection went.
bool is_lost_connection(int error) {
    switch (error) {
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
    case EPIPE:
    case ENOTCONN:
        return true;
    default: return false;
    }
}

// The few calls of the library used here, bound with dlsym.
struct smb_api {
    decltype(&::smbc_new_context) smbc_new_context;
    decltype(&::smbc_init_context) smbc_init_context;
    decltype(&::smbc_free_context) smbc_free_context;
    decltype(&::smbc_setDebug) smbc_setDebug;
    decltype(&::smbc_setLogCallback) smbc_setLogCallback;
    decltype(&::smbc_setTimeout) smbc_setTimeout;
    decltype(&::smbc_setOptionUseKerberos) smbc_setOptionUseKerberos;
    decltype(&::smbc_setOptionFallbackAfterKerberos) smbc_setOptionFallbackAfterKerberos;
    decltype(&::smbc_setOptionNoAutoAnonymousLogin) smbc_setOptionNoAutoAnonymousLogin;
    decltype(&::smbc_setOptionUserData) smbc_setOptionUserData;
    decltype(&::smbc_setFunctionAuthDataWithContext) smbc_setFunctionAuthDataWithContext;
    decltype(&::smbc_getFunctionOpendir) smbc_getFunctionOpendir;
    decltype(&::smbc_getFunctionReaddirPlus) smbc_getFunctionReaddirPlus;
    decltype(&::smbc_getFunctionClosedir) smbc_getFunctionClosedir;
};

template <class Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

#define TOLVANE_BIND(name) bind(library, #name, api.name)
bool bind_api(void* library, smb_api& api) {
    return TOLVANE_BIND(smbc_new_context) && TOLVANE_BIND(smbc_init_context) && TOLVANE_BIND(smbc_free_context) &&
           TOLVANE_BIND(smbc_setDebug) && TOLVANE_BIND(smbc_setLogCallback) && TOLVANE_BIND(smbc_setTimeout) &&
           TOLVANE_BIND(smbc_setOptionUseKerberos) && TOLVANE_BIND(smbc_setOptionFallbackAfterKerberos) &&
           TOLVANE_BIND(smbc_setOptionNoAutoAnonymousLogin) && TOLVANE_BIND(smbc_setOptionUserData) &&
           TOLVANE_BIND(smbc_setFunctionAuthDataWithContext) && TOLVANE_BIND(smbc_getFunctionOpendir) &&
           TOLVANE_BIND(smbc_getFunctionReaddirPlus) && TOLVANE_BIND(smbc_getFunctionClosedir);
}
#undef TOLVANE_BIND

struct library_closer {
    void operator()(void* library) const { ::dlclose(library); }
};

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

// The library asks for credentials per connection; they live in the context's user data
// while the listing opens.
void give_credentials(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroup_size,
                      char* user, int user_size, char* password, int password_size) {
    // The context's user data is read through the library itself, loaded by now.
    const share_credentials* credentials = nullptr;
    if (void* library = ::dlopen(library_name, RTLD_NOW | RTLD_NOLOAD)) {
        decltype(&::smbc_getOptionUserData) user_data = nullptr;
        if (bind(library, "smbc_getOptionUserData", user_data))
            credentials = static_cast<const share_credentials*>(user_data(context));
        ::dlclose(library);
    }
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

}  // namespace

bool names_share(std::wstring_view folder) {
    if (folder.size() < 2 || !is_separator(folder[0]) || !is_separator(folder[1])) return false;
    if (folder.size() == 2) return true;
    const wchar_t third = folder[2];
    const bool device_path = (third == L'.' || third == L'?') && (folder.size() == 3 || is_separator(folder[3]));
    if (!device_path) return true;
    return third == L'?' && folder.size() > 4 && starts_with_unc(folder.substr(4));
}

std::optional<share_urls> share_urls_of(std::wstring_view folder) {
    const std::vector<std::wstring_view> parts = components(after_unc_prefix(folder));
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;
    std::vector<std::wstring_view> path;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == L".") continue;
        if (parts[i] == L"..") {
            if (!path.empty()) path.pop_back();  // never above the share's root
            continue;
        }
        path.push_back(parts[i]);
    }
    share_urls urls;
    urls.root = "smb://";
    append_encoded(urls.root, parts[0]);
    urls.root += '/';
    append_encoded(urls.root, parts[1]);
    urls.root += '/';
    urls.folder = urls.root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) urls.folder += '/';
        append_encoded(urls.folder, path[i]);
    }
    return urls;
}

WIN32_FIND_DATAW share_record(const libsmb_file_info& info) {
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = info.attrs != 0 ? info.attrs : FILE_ATTRIBUTE_NORMAL;
    data.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFF);
    data.ftCreationTime = time_of(info.btime_ts);
    data.ftLastAccessTime = time_of(info.atime_ts);
    data.ftLastWriteTime = time_of(info.mtime_ts);
    set_file_name(info.name != nullptr ? info.name : "", data);
    if (info.short_name != nullptr) set_alternate_file_name(utf8_to_utf16(info.short_name), data);
    return data;
}

DWORD share_error(int error, int root_error) {
    if (is_connection_error(error)) return ERROR_BAD_NETPATH;
    if (is_lost_connection(error)) return ERROR_NETNAME_DELETED;
    if (error == ENOENT || error == EACCES || error == EPERM) {
        // The library tells a missing share and a missing folder, a refused sign-in and a
        // refused folder, alike: the share's root tells them apart.
        if (root_error == ENOENT) return ERROR_BAD_NET_NAME;
        if (root_error == EACCES || root_error == EPERM) return ERROR_LOGON_FAILURE;
        if (root_error > 0) return share_error(root_error, -1);
    }
    return win32_error(error);
}

void share_credentials::clear() {
    ::explicit_bzero(domain, sizeof domain);
    ::explicit_bzero(user, sizeof user);
    ::explicit_bzero(password, sizeof password);
    given = false;
}

void read_credentials(const char* user_variable, const char* password_variable, share_credentials& out) {
    out.clear();
    out.too_long = false;
    std::string_view name = user_variable != nullptr ? user_variable : "";
    std::string_view password;
    bool has_password = false;
    if (const std::size_t cut = name.find('%'); cut != std::string_view::npos) {
        password = name.substr(cut + 1);
        name = name.substr(0, cut);
        has_password = true;
    }
    if (password_variable != nullptr) {
        password = password_variable;
        has_password = true;
    }
    std::string_view domain;
    if (const std::size_t cut = name.find_first_of("\\/"); cut != std::string_view::npos) {
        domain = name.substr(0, cut);
        name = name.substr(cut + 1);
    }
    if (name.empty() || !has_password) return;  // a guest
    if (!copy_whole(domain, out.domain, sizeof out.domain) || !copy_whole(name, out.user, sizeof out.user) ||
        !copy_whole(password, out.password, sizeof out.password)) {
        out.clear();
        out.too_long = true;
        return;
    }
    out.given = true;
}

void clear_passwords(char** environment) {
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        char* text = *entry;
        if (std::strncmp(text, "PASSWD=", 7) == 0) {
            ::explicit_bzero(text + 7, std::strlen(text + 7));
        } else if (std::strncmp(text, "USER=", 5) == 0) {
            if (char* cut = std::strchr(text + 5, '%')) ::explicit_bzero(cut + 1, std::strlen(cut + 1));
        }
    }
}

// Destroyed in reverse order: the directory closes, then the context, then the library's handle.
struct share_listing {
    std::unique_ptr<void, library_closer> library;
    smb_api api{};
    std::unique_ptr<SMBCCTX, context_freer> context{nullptr, context_freer{nullptr}};
    std::unique_ptr<SMBCFILE, directory_closer> directory{nullptr, directory_closer{nullptr, nullptr}};
    // readdirplus, not readdirplus2: the same record, without the struct stat that
    // costs readdirplus2 a parse of each entry's whole URL (20 us an entry).
    smbc_readdirplus_fn readdirplus = nullptr;
};

void share_listing_deleter::operator()(share_listing* listing) const { delete listing; }

// Clears the passwords in the process's environment when the opening ends, however
// it ends: connected, refused, or given up before a connection was tried.
struct environment_passwords_cleared {
    environment_passwords_cleared() = default;
    environment_passwords_cleared(const environment_passwords_cleared&) = delete;
    environment_passwords_cleared& operator=(const environment_passwords_cleared&) = delete;
    ~environment_passwords_cleared() { clear_passwords(environ); }
};

share_listing_ptr open_share_listing(std::wstring_view folder) {
    const environment_passwords_cleared on_return;
    const std::optional<share_urls> urls = share_urls_of(folder);
    if (!urls) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    share_listing_ptr listing(new share_listing);
    // Kept mapped once loaded (RTLD_NODELETE): its libraries are not made to be unloaded.
    listing->library.reset(::dlopen(library_name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!listing->library || !bind_api(listing->library.get(), listing->api)) {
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

#if defined(__SANITIZE_ADDRESS__)
// libsmbclient's talloc keeps one block for the process's life (it is never unloaded):
// LeakSanitizer is told of that library's allocations alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\n"; }
// The tool prints nothing: not the count of what was suppressed either.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
