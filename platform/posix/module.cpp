// GetModuleFileNameW from /proc/self/exe, in Windows form (paths.h).
#include <cerrno>
#include <string>
#include <unistd.h>

#include "platform/module_file_name.h"
#include "platform/platform.h"
#include "platform/posix/paths.h"

namespace {

bool read_link(const char* link, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link, buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

extern "C" DWORD GetModuleFileNameW(HMODULE module, WCHAR* file_name, DWORD size) {
    std::string target;
    if (module != nullptr || !read_link("/proc/self/exe", target)) {
        SetLastError(module != nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::wstring path = platform::posix::windows_path(target);
    SetLastError(0);
    return platform::answer_module_file_name(path, file_name, size);
}
