#include <windows.h>

#include "platform/runtime.h"

namespace platform {

namespace {

// Locks on Windows are mandatory: a byte far beyond any log's end is locked, so
// readers and our own stream's writes through its handle are never refused.
constexpr DWORD lock_offset_high = 0x7FFFFFFF;
constexpr DWORD lock_offset_low = 0xFFFFFFFE;

}  // namespace

// FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link at the log's name is opened itself,
// never followed (a dangling one would create its target), and then refused. A link
// to a folder or a junction is a folder, which this open cannot take: it fails, and
// so does the runtime's open of the log, and nothing is written. Without
// FILE_SHARE_DELETE nobody can rename or delete the file while the lock is held, so
// the runtime's open of the same name finds this file, not a link put in its place
// after the check.
file_lock::file_lock(const std::wstring& path)
    : handle_(reinterpret_cast<std::intptr_t>(
          CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr))) {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_.get());
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK || (GetFileInformationByHandle(handle, &information) &&
                                                  (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        special_ = true;
        return;
    }
    OVERLAPPED at{};
    at.Offset = lock_offset_low;
    at.OffsetHigh = lock_offset_high;
    LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size) || size.QuadPart == 0) return;
    OVERLAPPED last_byte{};
    last_byte.Offset = static_cast<DWORD>(size.QuadPart - 1);
    last_byte.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD read = 0;
    open_line_ = ReadFile(handle, &last, 1, &read, &last_byte) && read == 1 && last != '\n';
}

void file_lock::close_handle(std::intptr_t h) { CloseHandle(reinterpret_cast<HANDLE>(h)); }

}  // namespace platform
