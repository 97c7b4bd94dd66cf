// Which entries a listing on NTFS shows, and the probe on a folder that is not on NTFS.
#include "platform/posix/ntfs/driver/ntfs_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "tests/support.h"

namespace {

// Both columns run for each name, so a name hidden at the root must still show elsewhere; "..."
// and ".hidden" prove the match is on the whole name, not a leading dot.
TEST(ntfs_lists, neither_dot_nor_dot_dot_at_the_volume_root) {
    struct {
        const char* name;
        bool at_root, elsewhere;
    } cases[] = {
        {".", false, true},      {"..", false, true},  {"...", true, true},
        {".hidden", true, true}, {"data", true, true}, {"$Extend", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The attribute reader is only a placeholder: the answer rests on the root flag and the
        // name.
        EXPECT_EQ(platform::posix::ntfs_lists({platform::posix::directory_xattrs("d"), true}, c.name), c.at_root);
        EXPECT_EQ(platform::posix::ntfs_lists({platform::posix::directory_xattrs("d"), false}, c.name), c.elsewhere);
    }
}

TEST(probe_ntfs, a_folder_elsewhere_is_not_on_ntfs) {
    // Assumes the scratch folder's own file system is not NTFS.
    test_support::scratch_dir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct statfs fs{};
    ASSERT_EQ(::fstatfs(fd, &fs), 0);
    int fault = 0;
    const auto fs_type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFF;
    EXPECT_FALSE(platform::posix::probe_ntfs(fd, dir.path().string(), fs_type, fault).has_value());
    // "Not NTFS" is an answer, not a failed read, so no errno may be left behind.
    EXPECT_EQ(fault, 0);
    ::close(fd);
}

}  // namespace
