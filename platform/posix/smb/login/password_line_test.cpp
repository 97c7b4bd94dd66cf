// A password read from a descriptor or a file as Samba's clients read it, with a bound.
#include "platform/posix/smb/login/password_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <string>

namespace {

using namespace platform::posix;
using clock_type = std::chrono::steady_clock;

// Closes both ends when it goes. close_writer sets the write end to -1 so that the destructor does
// not close that number a second time, when it could already belong to another descriptor.
struct pipe_ends {
    int read = -1, write = -1;
    pipe_ends() {
        int ends[2];
        if (::pipe(ends) == 0) read = ends[0], write = ends[1];
    }
    ~pipe_ends() {
        ::close(read);
        if (write >= 0) ::close(write);
    }
    void close_writer() {
        ::close(write);
        write = -1;
    }
};

// The last column checks that nothing behind the newline is consumed, which holds because
// read_line takes a byte at a time.
TEST(password_line, is_the_first_line_of_the_descriptor) {
    const struct {
        const char* row;
        std::string written;
        line_read expected;
        std::string password;
        std::string left;  // what stays unread
    } cases[] = {
        {"a line", "se%cr et\nnext\n", line_read::read, "se%cr et", "next\n"},
        {"its end without a newline", "secret", line_read::read, "secret", ""},
        {"an empty line", "\nsecret\n", line_read::read, "", "secret\n"},
        {"nothing before its end", "", line_read::read, "", ""},
        {"a carriage return is the password's", "secret\r\n", line_read::read, "secret\r", ""},
        {"255 bytes fit", std::string(255, 'p') + "\n", line_read::read, std::string(255, 'p'), ""},
        {"256 are refused, never cut", std::string(256, 'p') + "\n", line_read::too_long, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        pipe_ends p;
        ASSERT_EQ(::write(p.write, c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
        // With the writer closed, a line without a newline finishes at the end of input; with it
        // open, the read would wait for the deadline and fail. The data is already in the pipe, at
        // most 257 bytes, and stays readable.
        p.close_writer();
        password_line line;
        const std::string number = std::to_string(p.read);
        EXPECT_EQ(read_password_from_descriptor(number.c_str(), clock_type::now() + std::chrono::seconds{5}, line),
                  c.expected);
        // A refused line has been partly consumed, so neither its text nor what is left is
        // compared.
        if (c.expected != line_read::read) continue;
        EXPECT_EQ(std::string(line.value()), c.password);
        char rest[64] = {};
        const ssize_t got = ::read(p.read, rest, sizeof rest);
        EXPECT_EQ(std::string(rest, got > 0 ? static_cast<std::size_t>(got) : 0), c.left);
    }
}

// The three bytes are read at once, and then poll waits for a fourth. A part of a line is no
// password: the result is failed, not "sec".
TEST(password_line, a_descriptor_silent_until_the_deadline_gives_none) {
    pipe_ends p;
    ASSERT_EQ(::write(p.write, "sec", 3), 3);  // no newline, and the writer stays
    password_line line;
    const std::string number = std::to_string(p.read);
    const auto started = clock_type::now();
    EXPECT_EQ(read_password_from_descriptor(number.c_str(), started + std::chrono::milliseconds{200}, line),
              line_read::failed);
    // The deadline counts from `started`, and read_line does not give up before it, so this bound
    // holds however slow the machine is.
    EXPECT_GE(clock_type::now() - started, std::chrono::milliseconds{200});
}

TEST(password_line, a_descriptor_that_is_none_gives_none) {
    pipe_ends p;
    // Kept before close_writer overwrites it with -1. The number is well formed but names no open
    // descriptor, which poll reports as POLLNVAL without waiting.
    const int closed = p.write;
    p.close_writer();
    // The other rows fail before anything is read: from_chars skips no leading blank, leaves the x
    // unread and reports twenty digits as out of range for an int, while -1 parses and is refused
    // for its sign.
    for (const std::string& number :
         {std::to_string(closed), std::string(""), std::string("-1"), std::string("x"), std::to_string(p.read) + "x",
          std::string(" ") + std::to_string(p.read), std::string("99999999999999999999")}) {
        SCOPED_TRACE(number);
        password_line line;
        EXPECT_EQ(read_password_from_descriptor(number.c_str(), clock_type::now() + std::chrono::seconds{1}, line),
                  line_read::failed);
    }
}

TEST(password_line, is_the_first_line_of_the_file) {
    // An array and not a pointer to a literal, since mkstemp writes the name it chose over the
    // X's.
    char path[] = "/tmp/tolvane-password-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "secret\nnext\n", 12), 12);
    ::close(fd);
    password_line line;
    EXPECT_EQ(read_password_from_file(path, clock_type::now() + std::chrono::seconds{5}, line), line_read::read);
    EXPECT_EQ(std::string(line.value()), "secret");
    ::unlink(path);
    password_line missing;
    // The same path once the file is gone: open fails, so the result comes at once and not after
    // five seconds.
    EXPECT_EQ(read_password_from_file(path, clock_type::now() + std::chrono::seconds{5}, missing), line_read::failed);
}

}  // namespace
