// Entries on the way to the spool, opened one at a time by descriptor and
// looked at without asking their file system's server. Linux opens each
// with O_PATH, which reaches no file system's open, and reads its status
// with statx(AT_STATX_DONT_SYNC), which takes what the kernel holds: a FUSE
// daemon that never answers cannot hold the walk. macOS has no O_PATH: an
// entry is looked at with fstatat, and a directory is opened for search
// only (O_SEARCH where the system has it, O_RDONLY otherwise) and checked to
// be the one looked at.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zel {

// What is known of an entry on the way.
struct EntryStatus {
  mode_t mode = 0;           // Type and permission bits.
  uid_t owner = 0;           // Its owner, as its file system reports it.
  dev_t device = 0;          // The device of its file system.
  ino_t inode = 0;           // Its inode number.
  uint64_t mount = 0;        // The mount it is on: Linux's mount id, elsewhere the device.
  bool uniqueMount = false;  // Whether `mount` is Linux's unique id (from 6.8), which is
                             // never reused and names the mount to statmount; else the
                             // reusable id that /proc/self/mountinfo lists.
  bool described = false;    // Whether the file system told type, owner and mode; false
                             // when it refused to (another user's FUSE mount without
                             // allow_other), the mount then being known alone.
};

// An entry opened by openEntry.
struct OpenedEntry {
  int descriptor = -1;  // Refers to the entry itself (never a link's target); -1 when
                        // the platform opens only directories (macOS) or it failed.
  EntryStatus status;   // Its status, when opened.
  int error = 0;        // Why it could not be opened or looked at; 0 when it was.
};

// Opens `name` in the directory `directory` (a descriptor from openRoot or
// openEntry) without following a link in it, and reads its status without
// asking its file system to refresh it. On Linux every kind of entry gets
// a descriptor; on macOS only directories do. The caller closes it.
OpenedEntry openEntry(int directory, const char* name);

// Opens "/" as openEntry opens a directory.
OpenedEntry openRoot();

// Reads the target of the link `name` in `directory`, opened as `entry`.
// Returns the error number of the failure (ENAMETOOLONG when the target
// passes PATH_MAX bytes, ENOENT when it is empty), or 0.
int readEntryLink(int directory, const char* name, const OpenedEntry& entry, std::string& target);

// Opens the directory `path`, following links as any path is followed, for
// use as the directory of later *at calls (Linux: O_PATH). Returns the
// descriptor, or -1 with errno set.
int openDirectoryPath(const char* path);

// Returns the working directory's name from "/" in `here`, or the error
// number of the failure. Allocates what it needs: no buffer on the stack.
int workingDirectory(std::string& here);

}  // namespace zel
