// File systems that the way to the spool crosses into. Most are mounted by
// root from the system's own tables, and report owners as the kernel keeps
// them. A file system that an unprivileged user may mount (FUSE on Linux;
// anything a user mounts on macOS) reports whatever owners and modes its
// mounter chooses, so who mounted it is what decides whether it is believed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace zel {

// What mountOrigin learned of the file system whose root is a directory.
struct MountOrigin {
  bool userMountable = false;      // Of a kind an unprivileged user may mount.
  std::optional<uid_t> mountedBy;  // Who mounted it, when userMountable and known.
  int error = 0;                   // Why it could not be told, when userMountable and unknown.
};

// Returns what is known of the file system whose root is `path`, a directory
// whose device `device` differs from its parent's. On Linux nothing for a
// block device (only root mounts FUSE on one); otherwise one statfs, and
// for FUSE a read of /proc/self/mountinfo: the mount is found
// by `device` and its "user_id=" names who mounted it; an unreadable
// mountinfo, a missing line or lines that disagree leave mountedBy absent.
// On macOS one statfs, whose f_owner is who mounted it, for every kind.
// Elsewhere no file system is taken as user-mountable.
MountOrigin mountOrigin(const char* path, dev_t device);

// Returns whether statfs's f_type `type` is FUSE's magic number, which
// covers fuse and fuseblk mounts alike (Linux).
bool fuseFileSystemType(long type);

// Returns the "user_id=" of the FUSE mount with device `major`:`minor` in
// `mountinfo` (the text of /proc/self/mountinfo), or absent when no line has
// that device, a line has no user_id, or lines with that device disagree.
std::optional<uid_t> fuseMountUser(std::string_view mountinfo, unsigned major, unsigned minor);

}  // namespace zel
