/*
 * Creates and removes a per-test temporary directory, and gives tests small file helpers to set it
 * up and inspect it. Scratch makes its directory with mkdtemp in its constructor and deletes the
 * whole tree in its destructor, so a path from at() is usable only while the object lives. The
 * helpers report trouble in two ways: writeFile and fillDirectory fail the running test, while
 * readFile, listNames and snapshot return absent or empty results. snapshot builds on listNames
 * and readFile to map each entry to its content or to a marker of its kind.
 */
#include "tests/support/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "hook/spool/names.h"

namespace zel::testing {

namespace {

// Callback for nftw that removes one entry. Because the walk is depth-first, a directory is
// already empty when its turn comes, and a nonzero return stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

}  // namespace

Scratch::Scratch() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zel-hook-test-XXXXXX";
  // mkdtemp fills in the trailing XXXXXX in place, so on success pattern holds the created path;
  // on failure the test is marked failed and construction still completes.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = pattern;
}

Scratch::~Scratch() {
  // FTW_DEPTH visits children before their directory, and FTW_PHYS does not follow links, so a
  // link in the tree is removed itself, never its target; 16 caps the descriptors nftw keeps open.
  nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string Scratch::at(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void writeFile(const std::string& path, std::string_view bytes) {
  // O_TRUNC drops any earlier content; 0600 applies only when the file is created.
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(descriptor, 0) << path;
  size_t offset = 0;
  // write may accept fewer bytes than asked, so the loop goes on from offset until every byte is
  // written.
  while (offset < bytes.size()) {
    const ssize_t written = write(descriptor, bytes.data() + offset, bytes.size() - offset);
    ASSERT_GT(written, 0) << path;
    offset += static_cast<size_t>(written);
  }
  close(descriptor);
}

std::optional<std::string> readFile(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    // A count of 0 is end of file and returns what was read; a negative count discards it and
    // returns absent.
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    if (count <= 0) {
      close(descriptor);
      if (count < 0) {
        return std::nullopt;
      }
      return content;
    }
    content.append(buffer, static_cast<size_t>(count));
  }
}

std::vector<std::string> listNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) {
    return names;
  }
  // readdir's order depends on the file system, hence the sort below, which lets callers compare
  // lists directly.
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> temporaryNames(const std::string& directory) {
  std::vector<std::string> names = listNames(directory);
  // Keeps a name when it starts with the temporary prefix or ends with the temporary suffix;
  // either one suffices.
  std::erase_if(names, [](const std::string& name) {
    return !(name.starts_with(names::temporaryPrefix) || name.ends_with(names::temporarySuffix));
  });
  return names;
}

std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : listNames(directory)) {
    const std::string path = directory + "/" + name;
    struct stat status {};
    // lstat rather than stat, so a link shows as a link with its target even when it dangles; an
    // entry removed between listing and lstat shows as "<vanished>".
    if (lstat(path.c_str(), &status) != 0) {
      entries[name] = "<vanished>";
    } else if (S_ISLNK(status.st_mode)) {
      char target[4096];
      // readlink adds no terminator, so the string is built from the returned length; a failed
      // readlink (length -1) gives an empty target.
      const ssize_t length = readlink(path.c_str(), target, sizeof target);
      entries[name] =
          "<link to " + std::string(target, length > 0 ? static_cast<size_t>(length) : 0) + ">";
    } else if (S_ISREG(status.st_mode)) {
      entries[name] = readFile(path).value_or("<unreadable>");
    } else if (S_ISDIR(status.st_mode)) {
      entries[name] = "<directory>";
    } else if (S_ISFIFO(status.st_mode)) {
      entries[name] = "<fifo>";
    } else {
      entries[name] = "<other>";
    }
  }
  return entries;
}

uid_t otherUser() {
  return geteuid() == 65534 ? 65533 : 65534;
}

std::string readLate(int descriptor, long pauseMilliseconds) {
  // Splits milliseconds into seconds and nanoseconds: 2500 gives 2 s and 500,000,000 ns.
  const timespec pause{pauseMilliseconds / 1000, pauseMilliseconds % 1000 * 1'000'000};
  nanosleep(&pause, nullptr);
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    // Stops at end of file or on any error and returns what arrived so far.
    if (count <= 0) {
      return received;
    }
    received.append(buffer, static_cast<size_t>(count));
  }
}

bool namesDifferingInCaseAreDistinct(const std::string& directory) {
  const std::string lower = directory + "/.case-probe";
  writeFile(lower, "");
  struct stat status {};
  // On a file system that ignores case, the upper-case name finds the lower-case probe, lstat
  // succeeds, and the answer is false.
  const bool distinct = lstat((directory + "/.CASE-PROBE").c_str(), &status) != 0;
  unlink(lower.c_str());
  return distinct;
}

void fillDirectory(const std::string& directory, std::string_view prefix, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string path = directory + "/" + std::string(prefix) + std::to_string(i);
    // Without O_TRUNC, an existing file of the same name is opened and left as it is.
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0) << path;
    close(descriptor);
  }
}

}  // namespace zel::testing
