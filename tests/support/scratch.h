// Test support: a throwaway directory and small file helpers.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with all its contents
// when the object goes away.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Returns the directory's path.
  const std::string& path() const { return path_; }
  // Returns path() + "/" + name.
  std::string at(std::string_view name) const;

 private:
  std::string path_;
};

// Writes `bytes` to `path`, replacing it; fails the running test on error.
void writeFile(const std::string& path, std::string_view bytes);

// Returns the content of `path`, or absent when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// Returns the sorted names in `directory`, without "." and "..".
std::vector<std::string> listNames(const std::string& directory);

// Returns the names in `directory` that look like leftover temporary files.
std::vector<std::string> temporaryNames(const std::string& directory);

// Returns every entry of `directory` (without "." and ".."), name to
// content; an entry that cannot be read as a file (a directory, a FIFO, a
// dangling link) maps to a marker of its kind instead.
std::map<std::string, std::string> snapshot(const std::string& directory);

// Returns a user id that is neither root nor the effective user, for files
// given away with chown (which only root may do): 65534, or 65533 when the
// tests themselves run as 65534.
uid_t otherUser();

// Sleeps `pauseMilliseconds`, as a reader that comes late, then reads
// `descriptor` to its end (or a read error) in bites of 4 KiB and returns
// what it read.
std::string readLate(int descriptor, long pauseMilliseconds);

// Returns whether the file system holding `directory` keeps names that
// differ only in letter case apart (not so on macOS's default APFS volume).
// Creates and removes a probe file there.
bool namesDifferingInCaseAreDistinct(const std::string& directory);

// Creates `count` empty files named `prefix` + index in `directory`.
void fillDirectory(const std::string& directory, std::string_view prefix, int count);

}  // namespace zel::testing
