// The credentials of a share's connection, as Samba's clients take them from the
// environment. Pure but for clear_passwords, which writes the block it is given.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::posix {

// USER is "[domain\]name[%password]", PASSWD a password (it wins over USER's). Without
// a name and a password: none (a guest connection). Every copy is cleared when this goes.
struct share_credentials {
    static constexpr std::size_t field = 256;
    char domain[field]{};
    char user[field]{};
    char password[field]{};
    bool given = false;  // a name and a password
    bool too_long = false;  // a part longer than its field: nothing given is used

    share_credentials() = default;
    share_credentials(const share_credentials&) = delete;
    share_credentials& operator=(const share_credentials&) = delete;
    ~share_credentials() { clear(); }
    void clear();
};

// Fills `out` from the value of USER and the password that wins over USER's (PASSWD's,
// or the line PASSWD_FD or PASSWD_FILE gave; null where none was given).
void read_credentials(const char* user_variable, const char* password, share_credentials& out);

// Clears the passwords in an environment block: the value of PASSWD and what follows
// "%" in USER, every byte of them, where they lie.
void clear_passwords(char** environment);

// The variables the credentials are read from, in the order they are read (a later
// password wins): after USER and PASSWD, the descriptor or the file Samba's clients
// read a password from.
inline constexpr const char* credential_variables[] = {"USER", "PASSWD", "PASSWD_FD", "PASSWD_FILE"};

// Clears the passwords in the process's own environment (`environ`, which
// /proc/PID/environ shows), then removes every credential variable from it, so that
// nothing loaded later reads one.
void remove_credentials_from_environment();

// Copies `value` and its NUL into `buffer` of `size` bytes, whole; false, and nothing
// copied, where it does not fit.
bool copy_whole(std::string_view value, char* buffer, std::size_t size);

}  // namespace platform::posix
