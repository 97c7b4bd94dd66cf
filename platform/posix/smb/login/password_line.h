// A password given as Samba's clients take one from PASSWD_FD and PASSWD_FILE: the
// first line read from that descriptor or file. Read here, with a bound, so that
// libsmbclient never reads them itself (it would block on a silent pipe with no bound,
// and print its complaints on stderr).
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace platform::posix {

enum class line_read { read, too_long, failed };

// The line's bytes (without its newline), cleared when this goes. Holds at most
// `field` - 1 bytes, as the credentials' fields do.
struct password_line {
    static constexpr std::size_t field = 256;
    char text[field]{};
    std::size_t size = 0;

    password_line() = default;
    password_line(const password_line&) = delete;
    password_line& operator=(const password_line&) = delete;
    ~password_line();
    std::string_view value() const { return {text, size}; }
};

// The first line of the descriptor PASSWD_FD names (`number`: decimal digits), read up
// to its newline or its end before `deadline`; failed where the number is no number,
// the descriptor cannot be read or gives no line in time.
line_read read_password_from_descriptor(const char* number, std::chrono::steady_clock::time_point deadline,
                                        password_line& out);

// The first line of the file PASSWD_FILE names, read as a descriptor is; failed where
// it cannot be opened.
line_read read_password_from_file(const char* path, std::chrono::steady_clock::time_point deadline, password_line& out);

}  // namespace platform::posix
