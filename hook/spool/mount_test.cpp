/*
 * Tests the mount-table parsers on fixed texts: finding a mountinfo line by id or by device,
 * reading its FUSE owner, and parsing fstab, utab, passwd and uid_map lines and octal escapes.
 * Most tests are tables of input, expected result and a reason that is streamed into each failure
 * message. On Linux a last test checks statmountFacts against the live /proc/self/mountinfo for
 * every mount the process can reach.
 */
#include "hook/spool/mount.h"

#if defined(__linux__)
#include <errno.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zel {
namespace {

// Lines as /proc/self/mountinfo shows them: mount id, parent, major:minor,
// root, mount point, options, optional fields, "-", type, source, super
// options.
constexpr std::string_view mountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "46 28 0:41 / /tmp/zel.hooks rw,nosuid,nodev,relatime - fuse /home/them/src "
    "rw,user_id=65534,group_id=65534,default_permissions,allow_other\n"
    "48 28 0:42 / /home/me/mnt rw,nosuid shared:5 master:3 - fuse.sshfs me@host: "
    "rw,user_id=1000,group_id=1000\n"
    "50 28 0:44 / /no-user rw - fuse src rw,group_id=0\n"
    "53 28 0:46 / /with\\040space rw,user_id=0 - fuse.bindfs /x\\040y rw,user_id=7\n"
    "54 28 0:47 / /bad rw - fuse src rw,user_id=12x\n"
    "55 28 0:48 / /huge rw - fuse src rw,user_id=99999999999\n"
    "460 28 0:50 / /late rw - tmpfs tmpfs rw\n"
    "56 28 0:49 / /last rw - fuse src user_id=5";

TEST(Mount, TheMountIsFoundByItsIdAndAFuseMountsUserInItsSuperOptions) {
  // An id of 0 is what an emulator that does not pass the id on reports:
  // the device then names the file system, whose every mount shows the same
  // type and super options.
  const struct {
    uint64_t id;
    dev_t device;
    const char* type;  // nullptr: no such line
    // What fuseMountUser gives for the line's super options; absent for non-FUSE lines as well.
    std::optional<uid_t> user;
    const char* why;
  } cases[] = {
      {46, makedev(0, 41), "fuse", 65534, "another user's FUSE mount"},
      {48, makedev(0, 41), "fuse.sshfs", 1000, "optional fields before the separator"},
      {50, makedev(0, 41), "fuse", std::nullopt, "no user_id among the super options"},
      {53, makedev(0, 41), "fuse.bindfs", 7, "a user_id among the mount options does not count"},
      {54, makedev(0, 41), "fuse", std::nullopt, "not a number"},
      {55, makedev(0, 41), "fuse", std::nullopt, "out of range"},
      {56, makedev(0, 41), "fuse", 5, "the last line, without a line break"},
      {22, makedev(0, 41), "ext4", std::nullopt, "not FUSE: no user_id"},
      {460, makedev(0, 41), "tmpfs", std::nullopt,
       "an id that begins like another is not that one"},
      {99, makedev(0, 41), nullptr, std::nullopt, "no such mount"},
      {4, makedev(0, 41), nullptr, std::nullopt, "an id seen only as a minor number"},
      {0, makedev(0, 41), "fuse", 65534, "no id: another user's FUSE mount, by its device"},
      {0, makedev(8, 1), "ext4", std::nullopt, "no id: a block device"},
      {0, makedev(0, 49), "fuse", 5, "no id: the last line, without a line break"},
      {0, makedev(0, 4), nullptr, std::nullopt, "no id: a minor number that begins like another"},
      {0, makedev(41, 0), nullptr, std::nullopt, "no id: major and minor the other way round"},
  };
  for (const auto& c : cases) {
    const std::optional<MountInfoLine> line = mountInfoLine(mountinfo, c.id, c.device);
    // ASSERT ends the test at the first case whose presence is wrong, so no later case runs on a
    // bad lookup.
    ASSERT_EQ(line.has_value(), c.type != nullptr) << c.why;
    if (line) {
      EXPECT_EQ(line->type, c.type) << c.why;
      EXPECT_EQ(fuseMountUser(line->superOptions), c.user) << c.why;
    }
  }
  // The id matches, but without the "-" field the type and super options cannot be placed, so the
  // line counts as malformed.
  EXPECT_EQ(mountInfoLine("46 28 0:41 / /m rw fuse src user_id=0\n", 46, makedev(0, 41)),
            std::nullopt)
      << "no separator";
}

// A type is FUSE only as "fuse" or "fuseblk" exactly, or followed by a dot. So "fusectl" and
// "fuse2" fail although they begin the same way, and so does the empty type.
TEST(Mount, FuseTypesWithAndWithoutSubtype) {
  for (const char* type : {"fuse", "fuseblk", "fuse.sshfs", "fuse.bindfs", "fuseblk.ntfs"}) {
    EXPECT_TRUE(fuseType(type)) << type;
  }
  for (const char* type : {"ext4", "tmpfs", "nfs", "overlay", "fusectl", "fuse2", ""}) {
    EXPECT_FALSE(fuseType(type)) << type;
  }
}

// /etc/fstab as administrators write it: tabs or spaces, comments, octal
// escapes in the mount point, a trailing slash.
constexpr std::string_view fstab =
    "# <file system> <mount point> <type> <options> <dump> <pass>\n"
    "UUID=1 / ext4 errors=remount-ro 0 1\n"
    "/home/them/disk.img /mnt/usb ext4 loop,user,noauto,nosuid,nodev 0 0\n"
    "/dev/sdb1\t/mnt/shared\tvfat\tusers,noauto\t0\t0\n"
    "/dev/sdc1 /mnt/mine/ ext4 owner,noauto 0 0\n"
    "/dev/sdd1 /mnt/with\\040space ext4 group 0 0\n"
    "  /dev/sde1 /mnt/indented ext4 defaults,user 0 0\n"
    "/dev/sdf1 /mnt/usernames ext4 user_xattr,usrquota 0 0\n"
    "#/dev/sdg1 /mnt/commented ext4 user 0 0\n"
    "/dev/sdh1 /mnt/nooptions\n";

// A match needs the whole mount point after unescaping; a trailing slash in fstab is allowed
// ("/mnt/mine/"). Neither an ancestor nor a descendant matches. Options must be whole words, so
// "user_xattr" and "usrquota" do not count. Commented lines and lines without an options field
// never match.
TEST(Mount, FstabLinesThatLetUsersMount) {
  const struct {
    const char* at;
    bool lets;
  } cases[] = {
      {"/mnt/usb", true},        {"/mnt/shared", true},     {"/mnt/mine", true},
      {"/mnt/with space", true}, {"/mnt/indented", true},   {"/mnt/usernames", false},
      {"/mnt/commented", false}, {"/mnt/nooptions", false}, {"/", false},
      {"/mnt/usb/inner", false}, {"/mnt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fstabLetsUsersMount(fstab, c.at), c.lets) << c.at;
  }
  EXPECT_FALSE(fstabLetsUsersMount("", "/mnt/usb"));
}

// Only an OPTS "user=" key names a mounter; "uhelper=" alone leaves it unknown.
TEST(Mount, UtabNamesWhoMountedAMountPoint) {
  // As libmount writes it: one line a mount, KEY=VALUE fields.
  constexpr std::string_view utab =
      "SRC=/dev/loop0 TARGET=/mnt/usb ROOT=/ OPTS=user=them\n"
      "SRC=/dev/sdb1 TARGET=/mnt/with\\040space ROOT=/ OPTS=uhelper=udisks2,user=me\n"
      "SRC=/dev/sdc1 TARGET=/mnt/helper ROOT=/ OPTS=uhelper=udisks2\n"
      "SRC=/dev/sdd1 TARGET=/mnt/users ROOT=/ OPTS=x-gvfs-show\n";
  EXPECT_EQ(utabMountUser(utab, "/mnt/usb"), "them");
  // A trailing slash on the queried point still finds the TARGET.
  EXPECT_EQ(utabMountUser(utab, "/mnt/usb/"), "them");
  EXPECT_EQ(utabMountUser(utab, "/mnt/with space"), "me");
  EXPECT_EQ(utabMountUser(utab, "/mnt/helper"), std::nullopt);
  EXPECT_EQ(utabMountUser(utab, "/mnt/users"), std::nullopt);
  // A parent of a recorded TARGET has no record of its own.
  EXPECT_EQ(utabMountUser(utab, "/mnt"), std::nullopt);
  EXPECT_EQ(utabMountUser("", "/mnt/usb"), std::nullopt);
}

// The name is matched as the whole first field, and the uid is the third field, which must parse
// fully. "12y" and a line that ends before the uid field both give absent.
TEST(Mount, PasswdGivesTheUidOfAName) {
  constexpr std::string_view passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
      "them:x:1003:1003::/home/them:/bin/sh\n"
      "broken:x:12y:1::/:/bin/sh\n"
      "short:x";
  EXPECT_EQ(passwdUser(passwd, "root"), 0u);
  EXPECT_EQ(passwdUser(passwd, "nobody"), 65534u);
  EXPECT_EQ(passwdUser(passwd, "them"), 1003u);
  EXPECT_EQ(passwdUser(passwd, "the"), std::nullopt) << "a prefix of a name";
  EXPECT_EQ(passwdUser(passwd, "broken"), std::nullopt);
  EXPECT_EQ(passwdUser(passwd, "short"), std::nullopt);
  EXPECT_EQ(passwdUser(passwd, "absent"), std::nullopt);
}

// Only one line mapping 0 onto 0 for 4294967295 ids, the whole 32-bit range, counts as identity.
// The padding the kernel writes is allowed, but a fourth field is not.
TEST(Mount, OnlyTheWholeRangeOntoItselfIsTheIdentityMap) {
  EXPECT_TRUE(identityUidMap("         0          0 4294967295\n"));
  EXPECT_TRUE(identityUidMap("0 0 4294967295"));
  // Two lines that together cover the range are still not the identity map.
  EXPECT_FALSE(identityUidMap("0 0 1000\n1000 1000 4294966295\n")) << "two lines";
  EXPECT_FALSE(identityUidMap("0 0 1004\n1004 1003 1\n")) << "a user moved onto another's number";
  EXPECT_FALSE(identityUidMap("0 1000 1\n"));
  EXPECT_FALSE(identityUidMap("")) << "no mapping at all";
  EXPECT_FALSE(identityUidMap("0 0 4294967295 x\n"));
}

// An escape is a backslash followed by exactly three octal digits, such as \040 → space and \134 →
// backslash. "\08" (8 is not octal) and "\04" (cut short at the end) are kept as they are.
TEST(Mount, OctalEscapesOfTheMountTables) {
  EXPECT_EQ(unescapedMountField("/a\\040b"), "/a b");
  EXPECT_EQ(unescapedMountField("/tab\\011newline\\012back\\134slash"),
            "/tab\tnewline\nback\\slash");
  EXPECT_EQ(unescapedMountField("/not\\08"), "/not\\08");
  EXPECT_EQ(unescapedMountField("/end\\04"), "/end\\04");
  EXPECT_EQ(unescapedMountField("plain"), "plain");
}

#if defined(__linux__)

// Every mount this process sees, as the kernel's statmount tells it and as
// mountinfo lists it: the same type and super options, found under the id
// mountinfo lists. A misread field of statmount's answer shows here.
TEST(Mount, StatmountTellsWhatMountinfoLists) {
  std::string listed;
  {
    FILE* file = fopen("/proc/self/mountinfo", "re");
    ASSERT_NE(file, nullptr);
    char chunk[4096];
    // The file is read in chunks until fread returns 0, not by any size given in advance.
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) {
      listed.append(chunk, got);
    }
    fclose(file);
  }
  int compared = 0;
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string listedId, parent, device, root, point;
    // Only the first five fields are needed; the mount point is still escaped, for example "\040".
    fields >> listedId >> parent >> device >> root >> point;
    struct statx status {};
    // The mount on top at that point; one it hides is not reached.
    if (syscall(SYS_statx, AT_FDCWD, unescapedMountField(point).c_str(),
                AT_STATX_DONT_SYNC | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0x4000U,
                &status) != 0) {
      // A point that statx cannot reach is skipped rather than failed.
      continue;
    }
    // When the kernel leaves the requested bit out of stx_mask, stx_mnt_id is not the id that
    // statmountFacts expects, as the skip message says, so the whole test is skipped.
    if ((status.stx_mask & 0x4000U) == 0) {
      GTEST_SKIP() << "this kernel has no unique mount ids (Linux 6.8 on): statmount is not used";
    }
    // Cleared first, so that errno left by an earlier call is not read as statmount's refusal.
    errno = 0;
    const std::optional<MountFacts> facts = statmountFacts(status.stx_mnt_id);
    if (!facts && (errno == ENOSYS || errno == EPERM)) {
      GTEST_SKIP() << "statmount is not served here (errno " << errno << "), mountinfo is read";
    }
    ASSERT_TRUE(facts) << point << ": errno " << errno;
    // The lookup uses the id that statmount reports mountinfo listing the mount under, so a
    // misread listedId fails here.
    const std::optional<MountInfoLine> expected = mountInfoLine(listed, facts->listedId, 0);
    ASSERT_TRUE(expected) << point << " is listed under " << facts->listedId;
    // statmount gives the type without its subtype, so only the part before the dot is compared;
    // "fuse.sshfs" → "fuse".
    EXPECT_EQ(facts->type, expected->type.substr(0, expected->type.find('.'))) << point;
    // mountinfo puts "rw" or "ro" first, which statmount leaves out.
    std::string_view options = expected->superOptions;
    const size_t comma = options.find(',');
    // "rw,user_id=1000" becomes "user_id=1000", and a lone "rw" becomes "".
    options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
    EXPECT_EQ(facts->superOptions, options) << point;
    ++compared;
  }
  // At least one mount must have been compared, so a loop that skipped every line cannot pass with
  // nothing checked.
  EXPECT_GT(compared, 0);
  EXPECT_EQ(statmountFacts(1), std::nullopt) << "no mount has the unique id 1";
}

#endif

}  // namespace
}  // namespace zel
