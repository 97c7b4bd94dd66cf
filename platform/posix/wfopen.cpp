// _wfopen for Linux: the wide Windows-form path is mapped to the kernel's, and a
// mode without "b" gives a text-mode stream in which every "\n" reaches the file
// as "\r\n", so a log written here is byte-identical to one written on Windows.
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/posix/handles.h"
#include "platform/posix/paths.h"

namespace {

// Input translated and written at a time: the size of the buffer stdio is given.
constexpr std::size_t chunk_size = std::size_t{1} << 16;

// The text-mode stream's own state; stdio does the buffering in front of it.
struct text_file {
    int fd;
    bool failed = false;  // a write failed: stdio drops the buffer and would go on after a gap
    // Room for a chunk with every byte a line feed. Fixed, made with the stream: the
    // write callback runs inside fwrite, where nothing may allocate or throw.
    char translated[2 * chunk_size];
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// `size` bytes of `data` with every "\n" as "\r\n", into `out` (room for 2 * size).
// Eight bytes at a time: a dump's lines are short, and a search call for each of
// them cost more than the copy.
std::size_t translate(const char* data, std::size_t size, char* out) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    char* to = out;
    const char* from = data;
    const char* end = data + size;
    if constexpr (std::endian::native == std::endian::little) {
        while (end - from >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, from, sizeof word);
            const std::uint64_t zeroed = word ^ (ones * '\n');  // a line feed's byte is 0 here
            // The lowest byte marked is the first line feed (a borrow marks only bytes above it).
            const std::uint64_t marks = (zeroed - ones) & ~zeroed & highs;
            if (marks == 0) {
                std::memcpy(to, from, sizeof word);
                to += sizeof word;
                from += sizeof word;
                continue;
            }
            const auto before = static_cast<std::size_t>(std::countr_zero(marks) / 8);
            std::memcpy(to, from, before);
            to += before;
            *to++ = '\r';
            *to++ = '\n';
            from += before + 1;
        }
    }
    for (; from != end; ++from) {
        if (*from == '\n') *to++ = '\r';
        *to++ = *from;
    }
    return static_cast<std::size_t>(to - out);
}

// Called by stdio with a full buffer; 0 tells it the write failed (ferror, fclose).
ssize_t text_write(void* cookie, const char* data, std::size_t size) noexcept {
    auto* file = static_cast<text_file*>(cookie);
    // Nothing more after a failed write, so what the file holds stays a prefix of the text.
    if (file->failed) return 0;
    for (std::size_t done = 0; done < size;) {
        const std::size_t chunk = std::min(size - done, chunk_size);
        if (!write_all(file->fd, file->translated, translate(data + done, chunk, file->translated))) {
            file->failed = true;
            return 0;
        }
        done += chunk;
    }
    return static_cast<ssize_t>(size);
}

int text_seek(void* cookie, off64_t* offset, int whence) {
    const off64_t at = ::lseek64(static_cast<text_file*>(cookie)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int text_close(void* cookie) {
    auto* file = static_cast<text_file*>(cookie);
    const int result = ::close(file->fd);
    delete file;
    return result;
}

struct open_mode {
    int flags = 0;
    const char* stdio_mode = nullptr;
    bool binary = false;
};

// The C runtime's mode letters; what follows a comma (",ccs=...") is not ours.
bool parse_mode(const wchar_t* mode, open_mode& out) {
    bool plus = false;
    for (const wchar_t* m = mode + 1; *m != L'\0' && *m != L','; ++m) {
        if (*m == L'+')
            plus = true;
        else if (*m == L'b')
            out.binary = true;
    }
    switch (mode[0]) {
        case L'r':
            out.flags = plus ? O_RDWR : O_RDONLY;
            out.stdio_mode = plus ? "r+" : "r";
            return true;
        case L'w':
            out.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            out.stdio_mode = plus ? "w+" : "w";
            return true;
        case L'a':
            out.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            out.stdio_mode = plus ? "a+" : "a";
            return true;
        default: return false;
    }
}

}  // namespace

// Exhausted memory surfaces as std::bad_alloc before any descriptor is open, so
// nothing leaks; the scoped file handle keeps it from escaping its open.
extern "C" FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
    open_mode parsed;
    if (filename == nullptr || mode == nullptr || !parse_mode(mode, parsed)) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string path = platform::posix::kernel_path(filename);
    auto file = parsed.binary ? nullptr : std::make_unique<text_file>();
    // A symbolic link at the name is not followed (ELOOP): what the tool opens is a
    // log in its own folder, never the file a link leads to.
    platform::posix::descriptor fd(platform::posix::open_path(path, parsed.flags | O_NOFOLLOW, 0666));
    if (!fd.valid()) return nullptr;
    FILE* stream = nullptr;
    if (parsed.binary) {
        stream = ::fdopen(fd.get(), parsed.stdio_mode);
    } else {
        file->fd = fd.get();
        stream = ::fopencookie(file.get(), parsed.stdio_mode,
                               cookie_io_functions_t{nullptr, text_write, text_seek, text_close});
        if (stream != nullptr) file.release();
    }
    if (stream == nullptr) return nullptr;  // the descriptor is closed, errno kept
    fd.release();  // the stream's now
    // Only the thread that opened the stream uses it, while the listing's workers run
    // beside it: without this, glibc takes the stream's lock on every call once a
    // second thread exists.
    ::__fsetlocking(stream, FSETLOCKING_BYCALLER);
    return stream;
}
