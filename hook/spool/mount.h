// File systems that the way to the spool crosses into. Most are mounted by
// root from the system's own tables and report owners as the kernel keeps
// them. One that an unprivileged user mounted reports whatever its mounter
// chooses (FUSE), or holds what its mounter put on the device (a disk image
// mounted through an fstab line with "user"), so who mounted it decides
// whether it is believed. That is decided from what the kernel and the
// system's tables say, before any call reaches inside the mount: its
// daemon, which may never answer, is never asked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hook/platform/entry.h"

namespace zel {

// What mountOrigin learned of a mount the walk enters.
struct MountOrigin {
  bool userMountable = false;      // An unprivileged user may have mounted it.
  std::optional<uid_t> mountedBy;  // Who mounted it, when userMountable and known.
  int error = 0;                   // Why it could not be told, when userMountable and unknown.
};

// A system file read whole, at most once a walk.
struct TableFile {
  bool read = false;                // Whether it was read (or tried).
  std::optional<std::string> text;  // Its bytes; absent when it could not be read.
  int error = 0;                    // Why not (ENOENT: there is none).
};

// What the walk read of the system's mount tables, each the first time a
// mount it enters needs it (Linux).
struct MountTables {
  TableFile fstab;      // /etc/fstab: which mount points users may mount.
  TableFile utab;       // /run/mount/utab: who mounted them (libmount's "user=").
  TableFile mountinfo;  // /proc/self/mountinfo: each mount's type and super options.
  TableFile uidMap;     // /proc/self/uid_map: whether uids are the kernel's own.
  TableFile passwd;     // /etc/passwd: the uid of a user that utab names.
};

// Returns what is known of who mounted the file system whose root is
// `entry` (a directory on another mount than its parent), found at the
// physical path `at`. On Linux: a mount point for which utab records a
// user ("user=", written by mount(8) for an fstab line with "user") is that
// user's; one that /etc/fstab lets users mount ("user", "users", "owner",
// "group") without such a record is unknown; otherwise a file system on a
// block device is root's; on an anonymous device the mount is found by its
// id in mountinfo, and a FUSE mount is its "user_id=" owner's, unknown when
// that is not root and /proc/self/uid_map is not the identity (the number
// is the mounting namespace's). The type and options come from statmount
// where the kernel has it, else from mountinfo. Each table is read once a
// walk, when first needed. On macOS statfs's f_owner of any mount.
MountOrigin mountOrigin(MountTables& tables, const OpenedEntry& entry, std::string_view at);

// One line of /proc/self/mountinfo, as mountInfoLine finds it.
struct MountInfoLine {
  std::string_view type;          // The file system type, such as "fuse.sshfs".
  std::string_view superOptions;  // The super block's options, such as "rw,user_id=1000".
};

// A mount's file system type and super options, as statmount tells them.
struct MountFacts {
  std::string type;          // The file system type without its subtype, such as "fuse".
  std::string superOptions;  // The super block's options, such as "user_id=1000,group_id=1000".
  uint64_t listedId = 0;     // The reusable id that /proc/self/mountinfo lists it under.
};

// Returns what statmount (Linux 6.8 on) tells of the mount with the unique
// id `id`, or absent when the kernel has no such call, refuses it, or does
// not tell the type; the super options are empty when the kernel does not
// tell them (before 6.11) and the file system is not FUSE, and the whole is
// absent when it is FUSE, whose owner they name. Asks nothing of the file
// system's daemon.
std::optional<MountFacts> statmountFacts(uint64_t id);

// Returns the line of `mountinfo` for the mount with id `id`, or absent when
// there is none or it is malformed. An id of 0 names no mount (no kernel
// gives it one that a process sees, but an emulator that does not pass the
// id on, as qemu-user, reports 0): the first line of the file system on
// `device` is taken instead, since every mount of one file system shows the
// same type and super options.
std::optional<MountInfoLine> mountInfoLine(std::string_view mountinfo, uint64_t id, dev_t device);

// Returns whether a file system of type `type` is FUSE ("fuse", "fuseblk",
// or either with a subtype after a dot).
bool fuseType(std::string_view type);

// Returns the "user_id=" of `superOptions`, or absent when there is none or
// it is not a uid.
std::optional<uid_t> fuseMountUser(std::string_view superOptions);

// Returns whether `fstab` (the text of /etc/fstab) has a line for the mount
// point `at` whose options let a user mount it.
bool fstabLetsUsersMount(std::string_view fstab, std::string_view at);

// Returns the name that `utab` (the text of /run/mount/utab) records as
// "user=" of a mount on `at`, or absent when it records none.
std::optional<std::string> utabMountUser(std::string_view utab, std::string_view at);

// Returns the uid of `name` in `passwd` (the text of /etc/passwd), or absent.
std::optional<uid_t> passwdUser(std::string_view passwd, std::string_view name);

// Returns whether `uidMap` (the text of /proc/self/uid_map) maps every uid
// onto itself, as outside any user namespace.
bool identityUidMap(std::string_view uidMap);

// Returns `field` with the octal escapes of the mount tables ("\040" for a
// space) replaced by the bytes they stand for.
std::string unescapedMountField(std::string_view field);

}  // namespace zel
