/*
 * Reads one line from a descriptor or a file into a password_line, giving up at a fixed deadline.
 * Both entry points end in read_line, which waits with poll before each byte. It writes no NUL:
 * size alone tells where the line ends.
 */
#include "platform/posix/smb/login/password_line.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/posix/handles.h"

namespace platform::posix {

namespace {

// One byte at a time, as Samba's clients read it: what follows the line stays unread.
line_read read_line(int fd, std::chrono::steady_clock::time_point deadline, password_line& out) {
    out.size = 0;
    for (;;) {
        // Worked out anew on each turn, so bytes that trickle in do not extend the wait. Rounded
        // up, so a last fraction of a millisecond is still waited for and not taken as 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return line_read::failed;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0 || (ready.revents & POLLNVAL) != 0) return line_read::failed;
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return line_read::failed;
        if (got == 0 || byte == '\n') return line_read::read;
        // Tested after the newline, so 255 bytes and a newline pass and a 256th byte is refused.
        // One byte stays free for a caller's NUL.
        if (out.size + 1 >= password_line::field) return line_read::too_long;
        out.text[out.size++] = byte;
    }
}

}  // namespace

password_line::~password_line() { ::explicit_bzero(text, sizeof text); }

line_read read_password_from_descriptor(const char* number, std::chrono::steady_clock::time_point deadline,
                                        password_line& out) {
    const std::string_view text = number;
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // The whole text must be the number: "3x" stops early at x. from_chars accepts a minus sign,
    // and poll ignores a negative descriptor, so -1 would wait out the deadline.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || fd < 0) return line_read::failed;
    return read_line(fd, deadline, out);
}

line_read read_password_from_file(const char* path, std::chrono::steady_clock::time_point deadline,
                                  password_line& out) {
    // Not blocking in open itself where the name is a FIFO with no writer.
    const descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return line_read::failed;
    return read_line(file.get(), deadline, out);
}

}  // namespace platform::posix
