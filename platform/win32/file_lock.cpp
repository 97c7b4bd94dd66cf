#include <windows.h>

#include "platform/runtime.h"

namespace platform {

namespace {

// Locks on Windows are mandatory: a byte far beyond any log's end is locked, so
// readers and our own stream's writes through its handle are never refused.
constexpr DWORD lock_offset_high = 0x7FFFFFFF;
constexpr DWORD lock_offset_low = 0xFFFFFFFE;

}  // namespace

file_lock::file_lock(const std::wstring& path)
    : handle_(reinterpret_cast<std::intptr_t>(
          CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))) {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    if (handle == INVALID_HANDLE_VALUE) return;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        special_ = true;
        return;
    }
    OVERLAPPED at{};
    at.Offset = lock_offset_low;
    at.OffsetHigh = lock_offset_high;
    LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

file_lock::~file_lock() {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace platform
