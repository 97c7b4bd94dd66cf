// One extended attribute of an entry of an open directory, read relative to the
// directory where the kernel can (getxattrat, Linux 6.13 on), else by the entry's
// path: neither way goes through /proc, which a chroot or a small container may lack.
#pragma once

#include <sys/types.h>
#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/posix/entry/newer_call.h"

namespace platform::posix {

// Whether a read of an entry's attribute that failed with `error` found no such
// attribute, rather than failing to read one: ENODATA (the entry has none) or
// EOPNOTSUPP (the entry lies on a file system that keeps none: a mount point, ".."
// of a volume's root).
inline bool attribute_absent(int error) { return error == ENODATA || error == EOPNOTSUPP; }

// The entries of one directory, read through a descriptor of it that each call is
// given: the listing's threads each read through their own.
class directory_xattrs {
public:
    // `path` is the path the directory was opened by (as the kernel takes it; relative
    // to the current directory, which the run does not change).
    explicit directory_xattrs(std::string path);
    directory_xattrs(directory_xattrs&& other) noexcept;
    directory_xattrs(const directory_xattrs&) = delete;
    directory_xattrs& operator=(const directory_xattrs&) = delete;
    directory_xattrs& operator=(directory_xattrs&& other) noexcept;

    // Reads the attribute `attribute` of the entry `name` of the open directory `dir`,
    // not following a final symbolic link, into `buffer` of `capacity` bytes: the
    // value's size, or -1 with the errno in `error` (ENODATA: the entry has none;
    // ERANGE: the value is larger than the buffer). Safe to call from several threads
    // at once.
    ssize_t read(int dir, const char* name, const char* attribute, void* buffer, std::size_t capacity,
                 int& error) const;

    // Whether the entry `name` of `dir` has the attribute `attribute`, from the list
    // of its attributes' names, which the kernel gives also to a reader it keeps the
    // values from: 1 where it has, 0 where it has not, -1 with the errno in `error`
    // where the list could not be read.
    int has(int dir, const char* name, const char* attribute, int& error) const;

private:
    std::string prefix_;  // the directory's path and a slash, for kernels without getxattrat
    // getxattrat and listxattrat, each given up for good where the kernel has none or
    // a filter refuses it (the folder itself refused as well): reads go by path then.
    mutable newer_call get_by_descriptor_;
    mutable newer_call list_by_descriptor_;
};

}  // namespace platform::posix
