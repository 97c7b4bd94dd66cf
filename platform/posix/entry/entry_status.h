// The system calls for one directory entry: its status, read relative to the open
// directory, as a plain value. No mapping happens here (see record.h), so entries can
// be read anywhere and mapped later, in listing order. Beside it the one status of the
// folder itself that every listing reads: its file system's type.
#pragma once

#include <sys/stat.h>
#include <cstdint>

#include "platform/posix/entry/newer_call.h"

namespace platform::posix {

// Whether statx works here (newer_call.h): fstatat answers once it is given up. An
// entry refused alone is read by fstatat alone.
using statx_support = newer_call;

// What the system told of one entry.
struct entry_status {
    int error = 0;  // the errno of a failed read; then nothing below was read
    mode_t mode = 0;
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;  // 512-byte units allocated
    std::uint64_t attributes = 0;  // the STATX_ATTR_* bits the file system vouches for
    bool has_birth = false;
    struct statx_timestamp birth{}, access{}, write{};
    bool link_to_directory = false;  // a symbolic link whose target is a directory
};

// Reads the status of `name` in the directory `dir` without following a final
// symbolic link; for a link (by its status, or by `dirent_type` where the status
// could not be read) also whether its target is a directory. An empty `name` is no
// entry (ENOENT), never `dir` itself.
entry_status read_entry_status(int dir, const char* name, unsigned char dirent_type, statx_support& statx);

// The same status of the entry open as `entry`, a descriptor opened for it (not
// following a link).
entry_status read_opened_status(int entry, unsigned char dirent_type, statx_support& statx);

// The number statfs gives the file system of the open directory `dir`, which picks
// where Windows' record is read from; 0 where it cannot be read, its errno in `fault`.
unsigned long file_system_type(int dir, int& fault);

}  // namespace platform::posix
