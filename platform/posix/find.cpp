// FindFirstFileExW, FindNextFileW and FindClose over opendir/readdir. Per entry: the
// name, its status read relative to the open directory (entry_status.h), the record
// mapped from it (record.h) and, on an NTFS volume, what ntfs-3g keeps (ntfs.h).
// Entries stream in readdir order; nothing per entry is kept.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/entry_status.h"
#include "platform/posix/ntfs.h"
#include "platform/posix/paths.h"
#include "platform/posix/record.h"

namespace {

namespace posix = platform::posix;

struct search {
    DIR* dir = nullptr;
    posix::statx_support statx;
    std::optional<posix::ntfs_volume> ntfs;
    int first_fault = 0;  // the errno of the first entry delivered without its whole record
};

DWORD win32_error(int error) {
    switch (error) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// A listing with an entry delivered in part is not whole; the first fault is told at its end.
void remember_fault(search& s, int error) {
    if (s.first_fault == 0) s.first_fault = error;
}

DWORD end_of_listing_error(const search& s) {
    return s.first_fault == 0 ? ERROR_NO_MORE_FILES : win32_error(s.first_fault);
}

// The next entry readdir gives that the listing shows; null at the end or on an error,
// with errno telling which.
const dirent* next_listed(search& s) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(s.dir);
        if (entry == nullptr || !s.ntfs || posix::ntfs_lists(*s.ntfs, entry->d_name)) return entry;
    }
}

// The next entry into `data`; false at the end or on an error, with the last error
// telling which.
bool next_entry(search& s, WIN32_FIND_DATAW& data) {
    for (;;) {
        const dirent* entry = next_listed(s);
        if (entry == nullptr) {
            remember_fault(s, errno);
            SetLastError(end_of_listing_error(s));
            return false;
        }
        const int dir = ::dirfd(s.dir);
        const posix::entry_status status = posix::read_entry_status(dir, entry->d_name, entry->d_type, s.statx);
        // Gone since readdir saw it: left out, as if the folder had been read a moment later.
        if (status.error == ENOENT) continue;
        WIN32_FIND_DATAW record = posix::map_record(entry->d_name, entry->d_type, status);
        posix::set_file_name(entry->d_name, record);
        int fault = status.error;
        if (s.ntfs) {
            const posix::ntfs_attributes raw = posix::read_ntfs_attributes(*s.ntfs, entry->d_name);
            posix::overlay_ntfs(raw, record);
            fault = posix::ntfs_fault(raw, status.error);
            if (fault == ENOENT) continue;
        }
        remember_fault(s, fault);
        data = record;
        return true;
    }
}

}  // namespace

extern "C" HANDLE FindFirstFileExW(const WCHAR* file_name, FINDEX_INFO_LEVELS, void* find_data,
                                   FINDEX_SEARCH_OPS, void*, DWORD) {
    if (file_name == nullptr || find_data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring_view pattern(file_name);
    const std::size_t last_separator = pattern.find_last_of(L"\\/");
    const std::size_t wildcard_start = last_separator == std::wstring_view::npos ? 0 : last_separator + 1;
    // The tool asks for whole folders only; other patterns are not matched here.
    if (pattern.substr(wildcard_start) != L"*") {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const std::string directory =
        wildcard_start == 0 ? std::string(".") : posix::kernel_path(pattern.substr(0, wildcard_start));

    const int fd = posix::open_path(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        SetLastError(win32_error(errno));
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        SetLastError(win32_error(errno));
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    auto s = std::make_unique<search>();
    s->dir = dir;
    int probe_fault = 0;
    s->ntfs = posix::probe_ntfs(fd, probe_fault);
    remember_fault(*s, probe_fault);
    if (!next_entry(*s, *static_cast<WIN32_FIND_DATAW*>(find_data))) {
        if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_FILE_NOT_FOUND);
        ::closedir(dir);
        return INVALID_HANDLE_VALUE;
    }
    return s.release();
}

extern "C" BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* find_data) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || find_data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return next_entry(*static_cast<search*>(handle), *find_data) ? 1 : 0;
}

extern "C" BOOL FindClose(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* s = static_cast<search*>(handle);
    ::closedir(s->dir);
    delete s;
    return 1;
}
