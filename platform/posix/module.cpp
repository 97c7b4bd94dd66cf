// GetModuleFileNameW on Linux: the file that holds the program's own code, in Windows
// form. Not /proc/self/exe, which names the dynamic loader when the program is run
// through it (`ld.so ./tolvane`). Without /proc there is no answer, and the log goes
// into the current directory (zv/path/module_dir.cpp).
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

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

bool read_file(const char* path, std::string& text) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return n == 0;
}

// The file mapped at `address`: its mapping's range from /proc/self/maps, then the
// link /proc/self/map_files/<range>, whose target the kernel writes unescaped
// (maps itself escapes a line feed in a name and leaves a backslash, so its
// names cannot be told apart).
bool file_mapped_at(std::uintptr_t address, std::string& target) {
    std::string maps;
    if (!read_file("/proc/self/maps", maps)) return false;
    for (std::size_t line = 0; line < maps.size();) {
        std::uintmax_t start = 0, end = 0;
        if (std::sscanf(maps.c_str() + line, "%jx-%jx", &start, &end) == 2 && start <= address && address < end) {
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/map_files/%jx-%jx", start, end);
            return read_link(link, target);
        }
        const std::size_t next = maps.find('\n', line);
        if (next == std::string::npos) break;
        line = next + 1;
    }
    return false;
}

}  // namespace

extern "C" DWORD GetModuleFileNameW(HMODULE module, WCHAR* file_name, DWORD size) {
    std::string target;
    if (module != nullptr || !file_mapped_at(reinterpret_cast<std::uintptr_t>(&GetModuleFileNameW), target)) {
        SetLastError(module != nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::wstring path = platform::posix::windows_path(target);
    SetLastError(0);
    return platform::answer_module_file_name(path, file_name, size);
}
