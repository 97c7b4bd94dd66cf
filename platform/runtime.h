// The platform's own services that are not Win32 calls. Free of Win32 types, so the
// Windows implementation can include it beside <windows.h>.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zv/file/non_copyable.h"
#include "zv/file/scoped_handle.h"

namespace platform {

// The process's arguments as wide strings: on Windows split from the raw command
// line, on Linux converted from argv.
std::vector<std::wstring> arguments(int argc, char** argv);

// Waits for one key press on the console, without echo and without Enter; returns
// at once when there is no console to read from.
void wait_for_key();

// The C runtime's bounded formatters. On Windows they return -1 for a text longer
// than the count and fill the count exactly, without terminator, for one that
// fits exactly; elsewhere they always write a terminator.
int format_narrow(char* buffer, std::size_t count, const char* format, std::va_list args);
int format_wide(wchar_t* buffer, std::size_t count, const wchar_t* format, std::va_list args);
#ifdef _WIN32
inline constexpr bool formatter_writes_terminator = false;
#else
inline constexpr bool formatter_writes_terminator = true;
#endif

// An exclusive lock on the file at `path` (Windows form), held for the holder's
// lifetime and released at the latest when the process ends. Runs that share a log
// take it before they open the log, so each appends its dump whole. Waits for it,
// except where the path names no regular file: that is only reported.
class file_lock : zv::non_copyable {
public:
    explicit file_lock(const std::wstring& path);
    // The path names a FIFO, a device, a symbolic link or the like, which no log may
    // be: a pipe blocks the writer once it is full, a device may swallow what it is
    // given, a link leads the dump elsewhere.
    bool on_special_file() const { return special_; }
    // The file is not empty and does not end with a line feed: a run was ended in the
    // middle of a line. Read once the lock is held, through the lock's own handle.
    bool ends_inside_a_line() const { return open_line_; }

private:
    // A descriptor on Linux, a HANDLE on Windows: each platform's file closes it.
    static void close_handle(std::intptr_t h);
    zv::file::scoped_handle<zv::file::closed_by<std::intptr_t, close_handle>> handle_;
    bool special_ = false;
    bool open_line_ = false;
};

}  // namespace platform
