// GetModuleFileNameW's answer for a known path, shared by the Linux stand-in and the
// scripted fake so both keep Win32's contract for a buffer that is too small.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace platform {

// Copies `path` and a terminator into `buffer` of `size` code units and returns the
// path's length. A path that does not fit is cut to size - 1 code units and
// terminated; then the answer is `size` with ERROR_INSUFFICIENT_BUFFER, as on Win32.
inline DWORD answer_module_file_name(std::wstring_view path, WCHAR* buffer, DWORD size) {
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        path.copy(buffer, size - 1);
        buffer[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

}  // namespace platform
