/*
 * Checks mount.h's two pure helpers without reading any real mount: fuseFileSystemType against a
 * few statfs magic numbers, and fuseMountUser against a fixed mountinfo text in which each line
 * exercises one parsing case. Each table row gives a device and the user expected, and its reason
 * is printed when the row fails.
 */
#include "hook/platform/mount.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(Mount, OnlyFuseIsTakenAsMountableByUsers) {
  EXPECT_TRUE(fuseFileSystemType(0x65735546));   // fuse and fuseblk
  EXPECT_FALSE(fuseFileSystemType(0xEF53));      // ext2/3/4
  EXPECT_FALSE(fuseFileSystemType(0x01021994));  // tmpfs
  EXPECT_FALSE(fuseFileSystemType(0x6969));      // nfs: the mount is root's choice
  EXPECT_FALSE(fuseFileSystemType(0x794C7630));  // overlayfs
}

// Lines as /proc/self/mountinfo shows them: mount id, parent, major:minor,
// root, mount point, options, optional fields, "-", type, source, super
// options.
constexpr std::string_view mountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "46 28 0:41 / /tmp/zel.hooks rw,nosuid,nodev,relatime - fuse /home/them/src "
    "rw,user_id=65534,group_id=65534,default_permissions,allow_other\n"
    "47 28 0:41 /sub /tmp/again rw,nosuid,nodev,relatime - fuse /home/them/src "
    "rw,user_id=65534,group_id=65534\n"
    "48 28 0:42 / /home/me/mnt rw,nosuid shared:5 master:3 - fuse.sshfs me@host: "
    "rw,user_id=1000,group_id=1000\n"
    "49 28 0:4 / /usb rw - fuseblk /dev/sdb1 rw,user_id=0,group_id=0,allow_other\n"
    "50 28 0:44 / /no-user rw - fuse src rw,group_id=0\n"
    "51 28 0:45 / /a rw - fuse src rw,user_id=1000\n"
    "52 28 0:45 / /b rw - fuse src rw,user_id=1001\n"
    "53 28 0:46 / /with\\040space rw,user_id=0 - fuse.bindfs /x\\040y rw,user_id=7\n"
    "54 28 0:47 / /bad rw - fuse src rw,user_id=12x\n"
    "55 28 0:48 / /huge rw - fuse src rw,user_id=99999999999\n"
    "56 28 0:49 / /last rw - fuse src user_id=5";

// Device 0:41 sits on two lines with the same user_id, which shows that agreeing mount points are
// accepted. Device 0:46 shows that only the third field after the separator is read; its source
// keeps the escape \040, so no real space splits it.
TEST(Mount, TheMountingUserIsFoundByDevice) {
  const struct {
    unsigned major;
    unsigned minor;
    std::optional<uid_t> user;
    const char* why;
  } cases[] = {
      {0, 41, 65534, "mounted in two places, both lines agree"},
      {0, 42, 1000, "optional fields before the separator"},
      {0, 4, 0, "0:4 is not 0:41 or 0:42"},
      {0, 44, std::nullopt, "no user_id among the super options"},
      {0, 45, std::nullopt, "two lines of one device that disagree"},
      {0, 46, 7, "a user_id among the mount options does not count"},
      {0, 47, std::nullopt, "not a number"},
      {0, 48, std::nullopt, "out of range"},
      {0, 49, 5, "the last line, without a line break"},
      {8, 1, std::nullopt, "not FUSE: no user_id"},
      {0, 99, std::nullopt, "no such device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuseMountUser(mountinfo, c.major, c.minor), c.user) << c.why;
  }
  // Empty text never enters the loop, so nothing is found.
  EXPECT_EQ(fuseMountUser("", 0, 41), std::nullopt);
  // The device matches, but without " - " lineUserId finds no super options, and that makes the
  // whole answer absent.
  EXPECT_EQ(fuseMountUser("46 28 0:41 / /m rw fuse src user_id=0\n", 0, 41), std::nullopt)
      << "no separator";
}

}  // namespace
}  // namespace zel
