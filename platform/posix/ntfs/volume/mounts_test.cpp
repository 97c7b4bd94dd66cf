// Which volume a folder's mount names, from mount table lines as the kernel writes
// them: a kernel device by its number, a FUSE image only where the mount is the
// user's own; and the lines themselves, escapes and optional fields included.
#include "platform/posix/ntfs/volume/mounts.h"

#include <gtest/gtest.h>

namespace {

// Lines as /proc/self/mountinfo gave them for ntfs-3g on an image file, on a loop
// device, and for ntfs3 (in the virtual machine), and two around them.
constexpr const char* table =
    "23 1 0:21 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "46 28 0:41 / /tmp/nt/m rw,relatime - fuse /tmp/nt/a.img rw,user_id=0,group_id=0,allow_other\n"
    "47 28 7:0 / /tmp/nt/loop rw,relatime - fuseblk /dev/loop0 rw,user_id=0,group_id=0,allow_other,blksize=4096\n"
    "48 28 7:1 / /mnt/ntfs3 ro,relatime shared:40 master:2 - ntfs3 /dev/loop1 ro,uid=0,gid=0,iocharset=utf8\n"
    "49 28 0:42 / /home/anna/My\\040Disk rw,nosuid,nodev - fuse.ntfs-3g /home/anna/disk\\040one.img "
    "rw,user_id=1000,group_id=1000\n"
    "50 28 0:43 / /mnt/other rw - fuse.sshfs anna@host:/srv rw,user_id=1000,group_id=1000\n"
    "51 28 0:44 / /mnt/cut rw - fuse\n";

TEST(ntfs_mounts, the_fields_a_choice_needs) {
    const auto lines = platform::posix::parse_mountinfo(table);
    ASSERT_EQ(lines.size(), 6u) << "the line without its source and options is left out";
    EXPECT_EQ(lines[1].major, 0u);
    EXPECT_EQ(lines[1].minor, 41u);
    EXPECT_EQ(lines[1].type, "fuse");
    EXPECT_EQ(lines[1].source, "/tmp/nt/a.img");
    EXPECT_EQ(lines[3].major, 7u);
    EXPECT_EQ(lines[3].minor, 1u);
    EXPECT_EQ(lines[3].type, "ntfs3") << "after two optional fields";
    EXPECT_EQ(lines[4].source, "/home/anna/disk one.img") << "a blank as the kernel escapes it";
    EXPECT_EQ(lines[4].super_options, "rw,user_id=1000,group_id=1000");
}

TEST(ntfs_mounts, the_volume_only_where_the_kernel_or_the_users_own_mount_names_it) {
    const auto lines = platform::posix::parse_mountinfo(table);
    struct {
        const char* row;
        unsigned major, minor;
        uid_t uid;
        const char* path;  // null: none
        bool kernel_device;
    } cases[] = {
        {"ntfs-3g on an image, root's own mount, for root", 0, 41, 0, "/tmp/nt/a.img", false},
        {"the same mount for another user: root's word only", 0, 41, 1000, nullptr, false},
        {"ntfs-3g on a loop device: the kernel's device, for anyone", 7, 0, 1000, "/dev/loop0", true},
        {"ntfs3", 7, 1, 0, "/dev/loop1", true},
        {"a user's own ntfs-3g mount, with a blank in the image's name", 0, 42, 1000, "/home/anna/disk one.img", false},
        {"that mount for root: not root's own", 0, 42, 0, nullptr, false},
        {"ext4", 0, 21, 0, nullptr, false},
        {"no mount of that device", 8, 1, 0, nullptr, false},
        {"user_id=10 is not user_id=1000", 0, 42, 10, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const auto chosen = platform::posix::choose_ntfs_volume(lines, c.major, c.minor, c.uid);
        if (c.path == nullptr) {
            EXPECT_FALSE(chosen);
            continue;
        }
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->path, c.path);
        EXPECT_EQ(chosen->kernel_device, c.kernel_device);
    }
}

}  // namespace
