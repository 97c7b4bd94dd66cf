// Lists one folder through FindFirstFileExW and FindNextFileW, as the tool does, and
// prints how many entries came and the last error the listing ended with:
// "entries N error E". The share test reads it where the dump alone cannot tell
// which error Windows would have given.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/posix/utf8.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: share_probe FOLDER\n");
        return 2;
    }
    const std::wstring pattern = platform::posix::utf8_to_utf16(argv[1]) + L"\\*";
    WIN32_FIND_DATAW data{};
    long entries = 0;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do ++entries;
        while (FindNextFileW(search, &data));
    }
    const DWORD error = GetLastError();
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    std::printf("entries %ld error %lu\n", entries, static_cast<unsigned long>(error));
    return 0;
}
