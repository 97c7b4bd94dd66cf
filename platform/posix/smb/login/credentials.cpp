/*
 * Splits the USER value and a password into the fixed fields of share_credentials, and wipes
 * passwords out of the environment. read_credentials copies what it keeps, so it must run before
 * the wiping, which zeroes the very bytes getenv points to. A part that does not fit empties all
 * the fields rather than being cut.
 */
#include "platform/posix/smb/login/credentials.h"

#include <string.h>  // explicit_bzero
#include <unistd.h>  // environ
#include <cstdlib>
#include <cstring>

namespace platform::posix {

bool copy_whole(std::string_view value, char* buffer, std::size_t size) {
    if (value.size() >= size) return false;
    value.copy(buffer, value.size());
    buffer[value.size()] = '\0';
    return true;
}

void share_credentials::clear() {
    ::explicit_bzero(domain, sizeof domain);
    ::explicit_bzero(user, sizeof user);
    ::explicit_bzero(password, sizeof password);
    given = false;
}

void read_credentials(const char* user_variable, const char* password_variable, share_credentials& out) {
    out.clear();
    // clear() leaves too_long alone, so without this an object read into again would keep an old
    // refusal.
    out.too_long = false;
    std::string_view name = user_variable != nullptr ? user_variable : "";
    std::string_view password;
    bool has_password = false;
    // The first % is the cut, made before the domain is looked for, so a slash or a further %
    // stays in the password: "anna%a/b%c" gives the name anna and the password a/b%c.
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

void remove_credentials_from_environment() {
    // Wiping comes first: once unsetenv has taken an entry out of environ, clear_passwords can no
    // longer find its bytes.
    clear_passwords(environ);
    for (const char* name : credential_variables) ::unsetenv(name);
}

}  // namespace platform::posix
