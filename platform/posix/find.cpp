// FindFirstFileExW, FindNextFileW and FindClose over opendir/readdir and one
// statx per entry, relative to the open directory. Entries stream in readdir
// order; nothing per entry is kept.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/paths.h"
#include "platform/posix/utf8.h"

namespace {

constexpr DWORD attribute_readonly = 0x1;
constexpr DWORD attribute_hidden = 0x2;
constexpr DWORD attribute_directory = 0x10;
constexpr DWORD attribute_archive = 0x20;
constexpr DWORD attribute_device = 0x40;
constexpr DWORD attribute_sparse_file = 0x200;
constexpr DWORD attribute_reparse_point = 0x400;
constexpr DWORD attribute_compressed = 0x800;
constexpr DWORD attribute_encrypted = 0x4000;
constexpr DWORD reparse_tag_symlink = 0xA000000C;

// Seconds between 1601-01-01 and 1970-01-01, the FILETIME and Unix epochs.
constexpr std::int64_t epoch_difference = 11644473600;

struct search {
    DIR* dir = nullptr;
    std::wstring wildcard;
    bool statx_works = true;  // some sandboxes refuse statx; then fstatat, once decided
    // On an NTFS volume mounted with ntfs-3g, the record as Windows keeps it.
    bool ntfs = false;
    std::string entry_path;  // "/proc/self/fd/<dir>/", then the entry's name
    std::size_t entry_path_prefix = 0;
    std::vector<unsigned char> reparse_data;
};

DWORD win32_error(int error) {
    switch (error) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

FILETIME filetime(std::int64_t seconds, std::uint32_t nanoseconds) {
    const auto count = static_cast<std::uint64_t>((seconds + epoch_difference) * 10000000 +
                                                  nanoseconds / 100);
    return {static_cast<DWORD>(count & 0xFFFFFFFF), static_cast<DWORD>(count >> 32)};
}

// "*" and "?" as on Windows, over code units.
bool wildcard_matches(const wchar_t* name, const wchar_t* pattern) {
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name != L'\0') {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == L'\0';
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// What statx tells of one entry; fstatat where statx is refused.
struct entry_status {
    mode_t mode = 0;
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;
    std::uint64_t attributes = 0;
    bool has_birth = false;
    struct statx_timestamp birth {}, access{}, write{};
};

bool status_of(int dir, const char* name, bool& statx_works, entry_status& out) {
    if (statx_works) {
        struct statx sx {};
        if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
            out.mode = sx.stx_mode;
            out.size = sx.stx_size;
            out.blocks = sx.stx_blocks;
            out.attributes = sx.stx_attributes & sx.stx_attributes_mask;
            out.has_birth = (sx.stx_mask & STATX_BTIME) != 0;
            out.birth = sx.stx_btime;
            out.access = sx.stx_atime;
            out.write = sx.stx_mtime;
            return true;
        }
        if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        statx_works = false;
    }
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    out.mode = st.st_mode;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.blocks = static_cast<std::uint64_t>(st.st_blocks);
    out.access = {st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec), 0};
    out.write = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 0};
    return true;
}

mode_t mode_from_dirent_type(unsigned char type) {
    switch (type) {
    case DT_DIR: return S_IFDIR;
    case DT_REG: return S_IFREG;
    case DT_LNK: return S_IFLNK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    default: return 0;
    }
}

bool link_target_is_directory(int dir, const char* name) {
    struct stat target {};
    return ::fstatat(dir, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// Everything but the name, which the caller has already converted.
void fill_record(search& s, const dirent& entry, WIN32_FIND_DATAW& data) {
    const int dir = ::dirfd(s.dir);
    entry_status st;
    // An entry removed since readdir saw it still has a name and a kind.
    const bool have_status = status_of(dir, entry.d_name, s.statx_works, st);
    if (!have_status) st.mode = mode_from_dirent_type(entry.d_type);

    DWORD attributes = 0;
    const bool no_write_bit = (st.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (S_ISDIR(st.mode)) {
        attributes |= attribute_directory;
        if (no_write_bit) attributes |= attribute_readonly;
    } else if (S_ISREG(st.mode)) {
        attributes |= attribute_archive;
        if (no_write_bit) attributes |= attribute_readonly;
        if (st.blocks * 512 < st.size) attributes |= attribute_sparse_file;
        data.nFileSizeHigh = static_cast<DWORD>(st.size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(st.size & 0xFFFFFFFF);
    } else if (S_ISLNK(st.mode)) {
        attributes |= attribute_reparse_point;
        if (link_target_is_directory(dir, entry.d_name)) attributes |= attribute_directory;
        data.dwReserved0 = reparse_tag_symlink;
    } else if (S_ISCHR(st.mode) || S_ISBLK(st.mode) || S_ISFIFO(st.mode) || S_ISSOCK(st.mode)) {
        attributes |= attribute_device;
    }
    if (entry.d_name[0] == '.' && !is_dot_or_dot_dot(entry.d_name)) attributes |= attribute_hidden;
    if ((st.attributes & STATX_ATTR_IMMUTABLE) != 0) attributes |= attribute_readonly;
    if ((st.attributes & STATX_ATTR_COMPRESSED) != 0) attributes |= attribute_compressed;
    if ((st.attributes & STATX_ATTR_ENCRYPTED) != 0) attributes |= attribute_encrypted;
    data.dwFileAttributes = attributes;

    if (st.has_birth) data.ftCreationTime = filetime(st.birth.tv_sec, st.birth.tv_nsec);
    if (have_status) {
        data.ftLastAccessTime = filetime(st.access.tv_sec, st.access.tv_nsec);
        data.ftLastWriteTime = filetime(st.write.tv_sec, st.write.tv_nsec);
    }
}

std::uint32_t little_endian_32(const unsigned char* b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

FILETIME little_endian_filetime(const unsigned char* b) {
    return {little_endian_32(b), little_endian_32(b + 4)};
}

// ntfs-3g's own attributes hold what Windows' enumeration reports: the attribute
// word, the short name, the raw times and the reparse tag. A field whose attribute
// is missing or malformed keeps the ordinary mapping.
void fill_from_ntfs(search& s, const dirent& entry, WIN32_FIND_DATAW& data) {
    std::string& path = s.entry_path;
    path.resize(s.entry_path_prefix);
    path += entry.d_name;

    unsigned char attributes[4];
    const bool has_attributes = ::lgetxattr(path.c_str(), "system.ntfs_attrib", attributes, 4) == 4;
    const DWORD ordinary_tag = data.dwReserved0;
    if (has_attributes) {
        data.dwFileAttributes = little_endian_32(attributes);
        data.dwReserved0 = 0;
    }

    char short_name[64];
    const ssize_t name_size = ::lgetxattr(path.c_str(), "system.ntfs_dos_name", short_name, sizeof short_name);
    if (name_size > 0) {
        WCHAR units[sizeof short_name];
        const std::size_t n = platform::posix::utf8_to_utf16(
            std::string_view(short_name, static_cast<std::size_t>(name_size)), units);
        const std::size_t kept = n < 13 ? n : 13;
        std::copy(units, units + kept, data.cAlternateFileName);
        data.cAlternateFileName[kept] = L'\0';
    }

    unsigned char times[32];
    if (::lgetxattr(path.c_str(), "system.ntfs_times", times, sizeof times) >= 24) {
        data.ftCreationTime = little_endian_filetime(times);
        data.ftLastWriteTime = little_endian_filetime(times + 8);
        data.ftLastAccessTime = little_endian_filetime(times + 16);
    }

    if (has_attributes && (data.dwFileAttributes & attribute_reparse_point) != 0) {
        s.reparse_data.resize(16 * 1024);  // the largest reparse buffer there is
        if (::lgetxattr(path.c_str(), "system.ntfs_reparse_data", s.reparse_data.data(),
                        s.reparse_data.size()) >= 4)
            data.dwReserved0 = little_endian_32(s.reparse_data.data());
        else
            data.dwReserved0 = ordinary_tag;
    }
}

// Whether the folder lies on a volume whose driver answers ntfs-3g's attributes;
// asked once, so other file systems pay nothing per entry.
void detect_ntfs(search& s) {
    unsigned char attributes[4];
    const int fd = ::dirfd(s.dir);
    s.ntfs = ::fgetxattr(fd, "system.ntfs_attrib", attributes, sizeof attributes) == 4;
    if (s.ntfs) {
        s.entry_path = "/proc/self/fd/" + std::to_string(fd) + "/";
        s.entry_path_prefix = s.entry_path.size();
    }
}

// The next entry that matches, into `data`; false at the end or on an error, with
// the last error telling which.
bool next_match(search& s, WIN32_FIND_DATAW& data) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(s.dir);
        if (entry == nullptr) {
            SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : win32_error(errno));
            return false;
        }
        data = WIN32_FIND_DATAW{};
        std::string_view name(entry->d_name);
        if (name.size() >= MAX_PATH) name = name.substr(0, MAX_PATH - 1);
        platform::posix::utf8_to_utf16(name, data.cFileName);
        if (s.wildcard != L"*" && !wildcard_matches(data.cFileName, s.wildcard.c_str())) continue;
        fill_record(s, *entry, data);
        if (s.ntfs) fill_from_ntfs(s, *entry, data);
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
    std::string directory = ".";
    std::wstring wildcard(pattern);
    if (last_separator != std::wstring_view::npos) {
        directory = platform::posix::kernel_path(pattern.substr(0, last_separator + 1));
        wildcard = pattern.substr(last_separator + 1);
    }

    const int fd = platform::posix::open_path(directory, O_RDONLY | O_DIRECTORY);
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
    s->wildcard = std::move(wildcard);
    detect_ntfs(*s);
    if (!next_match(*s, *static_cast<WIN32_FIND_DATAW*>(find_data))) {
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
    return next_match(*static_cast<search*>(handle), *find_data) ? 1 : 0;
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
