// The cifs overlay from values as the kernel's SMB client gives them, and the probe
// of a folder that is on no such mount (the client itself is met in
// scripts/vm-test.sh).
#include "platform/posix/cifs/cifs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/posix/cifs/cifs_read.h"
#include "tests/support.h"

namespace {

using test_support::bytes;

std::uint64_t filetime_bits(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

TEST(overlay_cifs, the_servers_word_and_creation_time_as_held) {
    struct {
        const char* row;
        std::optional<std::string> attributes, creation_time;
        DWORD expected_attributes;
        std::uint64_t expected_creation;
    } cases[] = {
        {"nothing read: the ordinary record", std::nullopt, std::nullopt, 0x22, 5},
        {"the server's word as it is", bytes({0x24, 0, 0, 0}), std::nullopt, 0x24, 5},
        {"NORMAL as the server says it", bytes({0x80, 0, 0, 0}), std::nullopt, 0x80, 5},
        {"all 32 bits of the word", bytes({0x27, 0x02, 0x01, 0x80}), std::nullopt, 0x80010227, 5},
        {"a word of three bytes is malformed", bytes({0x24, 0, 0}), std::nullopt, 0x22, 5},
        {"a creation time little-endian", std::nullopt, bytes({8, 7, 6, 5, 4, 3, 2, 1}), 0x22, 0x0102030405060708},
        // ksmbd stores -1 for a time a client set so: held as it is, not saturated.
        {"a creation time of all ones, unsaturated", std::nullopt,
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0x22, 0xFFFFFFFFFFFFFFFF},
        {"a creation time of seven bytes is malformed", std::nullopt, bytes({8, 7, 6, 5, 4, 3, 2}), 0x22, 5},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAW data{};
        data.dwFileAttributes = 0x22;
        data.ftCreationTime = {5, 0};
        platform::posix::overlay_cifs({c.attributes, c.creation_time}, data);
        EXPECT_EQ(data.dwFileAttributes, c.expected_attributes) << c.row;
        EXPECT_EQ(filetime_bits(data.ftCreationTime), c.expected_creation) << c.row;
    }
}

TEST(probe_cifs, another_file_system_is_no_cifs_mount_and_reads_nothing) {
    const test_support::scratch_dir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct statfs fs{};
    ASSERT_EQ(::fstatfs(fd, &fs), 0);
    EXPECT_FALSE(platform::posix::probe_cifs(dir.path(), static_cast<unsigned long>(fs.f_type)).has_value());
    ::close(fd);
    const auto read = platform::posix::read_cifs(nullptr, -1, "x");
    EXPECT_FALSE(read.values.attributes.has_value());
    EXPECT_EQ(read.error, 0);
}

}  // namespace
