// Lists one folder through FindFirstFileExW and FindNextFileW, as the tool does, and
// prints how many entries came and the last error the listing ended with:
// "entries N error E". The share test reads it where the dump alone cannot tell
// which error Windows would have given. Where the listing left a password in the
// process's environment (PASSWD's value, or what follows "%" in USER), it says so
// on standard error, without the password.
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/utf8.h"

namespace {

bool password_in_environment() {
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* text = *entry;
        if (std::strncmp(text, "PASSWD=", 7) == 0 && text[7] != '\0') return true;
        if (std::strncmp(text, "USER=", 5) == 0) {
            const char* cut = std::strchr(text + 5, '%');
            if (cut != nullptr && cut[1] != '\0') return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: share_probe FOLDER\n");
        return 2;
    }
    const std::wstring pattern = platform::posix::utf8_to_utf16(argv[1]) + L"\\*";
    WIN32_FIND_DATAW data{};
    long entries = 0;
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do ++entries;
        while (FindNextFileW(search, &data));
    }
    const DWORD error = GetLastError();
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    std::printf("entries %ld error %lu\n", entries, static_cast<unsigned long>(error));
    if (password_in_environment()) std::fprintf(stderr, "a password is still in the environment\n");
    return 0;
}
