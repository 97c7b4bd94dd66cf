#include "platform/posix/fat/fat.h"

namespace platform::posix {

namespace {

// The bits of a FAT or exFAT directory entry that Windows reports as they are.
constexpr std::uint32_t kept_bits =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

}  // namespace

DWORD fat_attribute_word(std::uint32_t byte, bool directory) {
    const DWORD word = (byte & kept_bits) | (directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    return word == 0 ? FILE_ATTRIBUTE_NORMAL : word;
}

void overlay_fat(std::optional<std::uint32_t> byte, bool directory, WIN32_FIND_DATAW& data) {
    if (byte) data.dwFileAttributes = fat_attribute_word(*byte, directory);
}

}  // namespace platform::posix
