// FindFirstFileExW, FindNextFileW and FindClose over opendir/readdir. Where the folder's own NTFS
// index gives the records, they come from it (from_index.h). Otherwise, per entry: the name (on
// vfat with its 8.3 name), its status read relative to the open directory (entry_status.h), the
// record mapped from it (record.h) and what the volume keeps of Windows' own (gather.h). Entries
// stream in readdir order (on NTFS the names are read whole first, and come in the index's order);
// at most a bounded window of them is read ahead, their queries in flight (window.h); nothing else
// per entry is kept, but the names of those left out as gone.
#include "platform/posix/listing/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/cifs/cifs.h"
#include "platform/posix/cifs/cifs_read.h"
#include "platform/posix/entry/entry_status.h"
#include "platform/posix/entry/record.h"
#include "platform/posix/entry/win32_error.h"
#include "platform/posix/fat/fat.h"
#include "platform/posix/fat/fat_read.h"
#include "platform/posix/handles.h"
#include "platform/posix/listing/from_index.h"
#include "platform/posix/listing/gather.h"
#include "platform/posix/listing/window.h"
#include "platform/posix/ntfs/driver/ntfs_read.h"
#include "platform/posix/paths.h"
#include "platform/posix/smb/listing.h"
#include "platform/posix/smb/unc.h"

namespace {

namespace posix = platform::posix;
using posix::win32_error;

// Destroyed in reverse order: the window's workers are joined before the directory closes.
struct search {
    // No directory for a folder on a share.
    explicit search(DIR* opened = nullptr) : dir(opened) {}

    posix::share_listing_ptr share;  // a folder on an SMB share: listed through it, nothing below is used
    posix::directory_stream dir;
    posix::statx_support statx;
    std::optional<posix::ntfs_volume> ntfs;
    std::optional<posix::dosattrib_volume> dosattrib;  // off NTFS volumes only
    std::optional<posix::fat_volume> fat;
    std::optional<posix::cifs_volume> cifs;
    // On NTFS: the folder's own index, where it held every name readdir gave when the search
    // began, or else the names read whole, in the index's order.
    posix::ntfs_listing listed;
    int first_fault = 0;  // the errno of the first entry delivered without its whole record
    std::vector<std::string> gone;  // names left out, found nowhere: looked for once more at the end
    posix::gathered_entry current;  // the entry at hand, one at a time
    std::unique_ptr<posix::entry_window> window;  // null: one entry at a time

    posix::listing_source source() {
        return {dir.get(),
                ::dirfd(dir.get()),
                &statx,
                ntfs ? &*ntfs : nullptr,
                dosattrib ? &*dosattrib : nullptr,
                fat ? &*fat : nullptr,
                cifs ? &*cifs : nullptr,
                listed.names ? &*listed.names : nullptr};
    }
};

// A listing with an entry delivered in part is not whole; the first fault is told at its end,
// where an entry left out as gone that readdir still lists is one (gather.h).
void remember_fault(search& s, int error) {
    if (s.first_fault == 0) s.first_fault = error;
}

DWORD end_of_listing_error(search& s) {
    if (s.first_fault == 0) remember_fault(s, posix::gone_fault(::dirfd(s.dir.get()), std::exchange(s.gone, {})));
    return s.first_fault == 0 ? ERROR_NO_MORE_FILES : win32_error(s.first_fault);
}

// The next entry in the listing's order with what its queries returned; null at the end,
// with `readdir_error` the errno readdir ended with (0 for the end proper).
const posix::gathered_entry* next_gathered(search& s, int& readdir_error) {
    if (s.window) return s.window->next(readdir_error);
    if (!posix::next_name(s.source(), s.current, readdir_error)) return nullptr;
    posix::gather_entry(s.source(), s.current);
    return &s.current;
}

// The record of a gathered entry into `data`; false where it is left out, gone since readdir
// saw it, as if the folder had been read a moment later: its name kept for the end.
bool take_gathered(search& s, const posix::gathered_entry& entry, WIN32_FIND_DATAW& data) {
    const int fault = posix::gathered_fault(entry);
    if (fault == ENOENT) {
        s.gone.push_back(entry.name);
        return false;
    }
    remember_fault(s, fault);
    posix::record_of(entry, data);
    return true;
}

// The next entry of a listing the folder's index gives: the index's record, or for
// "." and ".." the driver's.
bool next_listed(search& s, WIN32_FIND_DATAW& data) {
    std::string_view dot;
    while (posix::next_listed(*s.listed.index, data, dot)) {
        if (dot.empty()) return true;
        s.current.name = dot;
        s.current.type = DT_DIR;
        posix::gather_entry(s.source(), s.current);
        if (take_gathered(s, s.current, data)) return true;
    }
    SetLastError(end_of_listing_error(s));
    return false;
}

// The next entry into `data`; false at the end or on an error, with the last error
// telling which.
bool next_entry(search& s, WIN32_FIND_DATAW& data) {
    if (s.share) return posix::next_share_entry(*s.share, data);
    if (s.listed.index) return next_listed(s, data);
    for (;;) {
        int readdir_error = 0;
        const posix::gathered_entry* entry = next_gathered(s, readdir_error);
        if (entry == nullptr) {
            remember_fault(s, readdir_error);
            SetLastError(end_of_listing_error(s));
            return false;
        }
        if (s.ntfs && !posix::ntfs_lists(*s.ntfs, entry->name)) continue;
        if (s.fat && !posix::fat_lists(*s.fat, entry->name)) continue;
        if (take_gathered(s, *entry, data)) return true;
    }
}

// The search's handle once its first entry is in `data`; none for a folder with no
// entry at all, or where the first could not be read.
HANDLE first_of(std::unique_ptr<search> s, WIN32_FIND_DATAW& data) {
    if (!next_entry(*s, data)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return s.release();
}

// FindFirstFileExW for a folder on an SMB share (smb/listing.h).
HANDLE first_on_share(std::wstring_view folder, WIN32_FIND_DATAW& data) {
    auto s = std::make_unique<search>();
    s->share = posix::open_share_listing(folder);
    if (!s->share) return INVALID_HANDLE_VALUE;
    return first_of(std::move(s), data);
}

}  // namespace

HANDLE platform::posix::find_first_file(const WCHAR* file_name, WIN32_FIND_DATAW* find_data, window_size window) {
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
    if (posix::names_share(pattern.substr(0, wildcard_start)))
        return first_on_share(pattern.substr(0, wildcard_start), *find_data);
    const std::string directory =
        wildcard_start == 0 ? std::string(".") : posix::kernel_path(pattern.substr(0, wildcard_start));

    posix::descriptor opened(posix::open_path(directory, O_RDONLY | O_DIRECTORY));
    if (!opened.valid()) {
        SetLastError(win32_error(errno));
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = ::fdopendir(opened.get());
    if (dir == nullptr) {
        SetLastError(win32_error(errno));
        return INVALID_HANDLE_VALUE;
    }
    const int fd = opened.release();  // the directory stream's now
    auto s = std::make_unique<search>(dir);
    int probe_fault = 0;
    const unsigned long fs_type = posix::file_system_type(fd, probe_fault);
    remember_fault(*s, probe_fault);
    s->fat = posix::probe_fat(fd, fs_type, probe_fault);
    remember_fault(*s, probe_fault);
    if (!s->fat) s->cifs = posix::probe_cifs(directory, fs_type);
    if (!s->fat && !s->cifs) {
        s->ntfs = posix::probe_ntfs(fd, directory, fs_type, probe_fault);
        remember_fault(*s, probe_fault);
        if (s->ntfs) s->listed = posix::list_ntfs_folder(dir, *s->ntfs, window.workers > 0);
    }
    // Where the volume keeps Windows' own record, Samba's and Wine's are not asked.
    if (!s->ntfs && !s->fat && !s->cifs) {
        s->dosattrib = posix::probe_dosattrib(fd, directory, probe_fault);
        remember_fault(*s, probe_fault);
    }
    // Where the index gives the records, only "." and ".." are asked for: no window.
    if (!s->listed.index && window.workers > 0 && window.entries > 0)
        s->window = std::make_unique<posix::entry_window>(s->source(), window);
    return first_of(std::move(s), *find_data);
}

extern "C" HANDLE FindFirstFileExW(const WCHAR* file_name, FINDEX_INFO_LEVELS, void* find_data, FINDEX_SEARCH_OPS,
                                   void*, DWORD) {
    return posix::find_first_file(file_name, static_cast<WIN32_FIND_DATAW*>(find_data), posix::default_window_size());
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
    // The window's workers are gone when this returns.
    delete static_cast<search*>(handle);
    return 1;
}
