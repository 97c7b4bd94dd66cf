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
    bool given = false;     // a name and a password
    bool too_long = false;  // a part longer than its field: nothing given is used

    share_credentials() = default;
    share_credentials(const share_credentials&) = delete;
    share_credentials& operator=(const share_credentials&) = delete;
    ~share_credentials() { clear(); }
    void clear();
};

// Fills `out` from the values of USER and PASSWD (null where unset).
void read_credentials(const char* user_variable, const char* password_variable, share_credentials& out);

// Clears the passwords in the process's own environment block (`environ`): the value
// of PASSWD and what follows "%" in USER.
void clear_passwords(char** environment);

// Copies `value` and its NUL into `buffer` of `size` bytes, whole; false, and nothing
// copied, where it does not fit.
bool copy_whole(std::string_view value, char* buffer, std::size_t size);

}  // namespace platform::posix
