// The FAT and exFAT overlay from attribute bytes as the drivers give them, the 8.3
// names from the pairs VFAT_IOCTL_READDIR_BOTH fills, and the probe on a folder that
// is on neither (the drivers themselves are met in scripts/vm-test.sh).
#include "platform/posix/fat/fat.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>

#include "platform/posix/fat/fat_read.h"
#include "tests/support.h"

namespace {

using platform::posix::fat_names;

TEST(overlay_fat, the_byte_as_windows_reports_it) {
    struct {
        const char* row;
        std::optional<std::uint32_t> byte;
        bool directory;
        DWORD expected;
    } cases[] = {
        {"nothing read: the ordinary word", std::nullopt, false, 0x222},
        {"a hidden file", 0x22, false, 0x22},
        {"a system file", 0x24, false, 0x24},
        {"read-only, hidden and system, no archive bit", 0x07, false, 0x07},
        {"a file with no bit is NORMAL", 0x00, false, 0x80},
        {"a folder with no bit", 0x10, true, 0x10},
        {"a hidden folder", 0x12, true, 0x12},
        {"a folder's kind from its type, not its byte", 0x02, true, 0x12},
        {"no DIRECTORY for a file whatever its byte", 0x30, false, 0x20},
        {"the volume-label bit and bits above are not Windows' to report", 0xC8, false, 0x80},
        {"all the bits kept", 0xFF, true, 0x37},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAW data{};
        data.dwFileAttributes = 0x222;  // what the Linux table gave: archive, hidden, sparse
        platform::posix::overlay_fat(c.byte, c.directory, data);
        EXPECT_EQ(data.dwFileAttributes, c.expected) << c.row;
    }
}

TEST(fat_names, the_short_name_only_beside_a_long_one) {
    struct {
        fat_names names;
        const char* listed;
        const char* alternate;
    } cases[] = {
        {{"ALONGF~1.TXT", "a long file name.txt"}, "a long file name.txt", "ALONGF~1.TXT"},
        {{"DOTFIL~1", ".dotfile"}, ".dotfile", "DOTFIL~1"},
        {{"lower.txt", ""}, "lower.txt", ""},  // lower-case flags, no long name
        {{"UPPER.TXT", ""}, "UPPER.TXT", ""},
        {{".", ""}, ".", ""},
        {{"..", ""}, "..", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::posix::fat_listed_name(c.names), c.listed);
        EXPECT_EQ(platform::posix::fat_alternate_name(c.names), c.alternate) << c.listed;
    }
}

TEST(probe_fat, another_file_system_is_no_fat_volume_and_reads_nothing) {
    const test_support::scratch_dir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct statfs fs{};
    ASSERT_EQ(::fstatfs(fd, &fs), 0);
    int fault = 0;
    EXPECT_FALSE(platform::posix::probe_fat(fd, static_cast<unsigned long>(fs.f_type), fault).has_value());
    EXPECT_EQ(fault, 0);
    ::close(fd);
    platform::posix::statx_support statx;
    platform::posix::entry_status status;
    const auto read = platform::posix::read_fat_entry(nullptr, -1, "x", DT_REG, statx, status);
    EXPECT_FALSE(read.byte.has_value());
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(status.error, EBADF);  // the status alone was asked, by name
}

TEST(probe_fat, a_status_that_cannot_be_read_is_a_fault) {
    int fault = 0;
    // The FAT driver's number, on a descriptor that is none: the root cannot be told.
    EXPECT_TRUE(platform::posix::probe_fat(-1, 0x4D44, fault).has_value());
    EXPECT_EQ(fault, EBADF);
}

}  // namespace
