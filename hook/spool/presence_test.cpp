/*
 * Checks lookAtPresence against whatever stands at "alive" in a scratch spool: nothing, files of
 * various modes, a link, a directory, a FIFO, another user's file, an fcntl lock held by a helper
 * process, and on Linux an flock. Each check builds its own spool directory, looks once, and
 * compares the presence, the refusal, the holder and, where it matters, the error number. Several
 * checks also count open descriptors before and after the look, so a look that leaves its
 * descriptor open fails.
 */
#include "hook/spool/presence.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/holder.h"
#include "tests/support/scratch.h"

namespace zel {
namespace {

using testing::LockHolder;
using testing::Scratch;
using testing::writeFile;

// Counts descriptors 0 to 1023 that F_GETFD accepts; a descriptor leaked above 1023 would go
// unseen.
int openDescriptorCount() {
  int count = 0;
  for (int descriptor = 0; descriptor < 1024; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1) {
      ++count;
    }
  }
  return count;
}

// Places `path` as a regular file with exactly the permission bits `mode`.
bool regularFile(const std::string& path, mode_t mode) {
  // The chmod comes after writing, so the bits are exactly `mode` whatever the umask did at
  // creation.
  writeFile(path, "");
  return chmod(path.c_str(), mode) == 0;
}

// Whatever stands at "alive" with nobody holding a lock: only a regular
// file of the user's that nobody else may write is a declaration.
TEST(Presence, WhatStandsAtTheNameWithoutAHolder) {
  // Each case's `make` builds what stands at `alive` and returns false when it could not, which
  // stops that case through ASSERT_TRUE.
  const struct {
    const char* what;
    std::function<bool(const std::string& alive, const Scratch& scratch)> make;
    Presence presence;
    PresenceRefusal refusal;
  } cases[] = {
      {"nothing", [](const std::string&, const Scratch&) { return true; }, Presence::undeclared,
       PresenceRefusal::missing},
      {"a file of mode 0600",
       [](const std::string& alive, const Scratch&) { return regularFile(alive, 0600); },
       Presence::notHeld, PresenceRefusal::none},
      {"a file others may read, 0644",
       [](const std::string& alive, const Scratch&) { return regularFile(alive, 0644); },
       Presence::notHeld, PresenceRefusal::none},
      {"a file its group may write, 0620",
       [](const std::string& alive, const Scratch&) { return regularFile(alive, 0620); },
       Presence::undeclared, PresenceRefusal::writableByOthers},
      {"a file anyone may write, 0602",
       [](const std::string& alive, const Scratch&) { return regularFile(alive, 0602); },
       Presence::undeclared, PresenceRefusal::writableByOthers},
      {"a link to a good file",
       [](const std::string& alive, const Scratch& scratch) {
         // The target lies outside the spool and would pass every check itself, so only the
         // refusal to follow a link can give symbolicLink here.
         return regularFile(scratch.at("target"), 0600) &&
                symlink(scratch.at("target").c_str(), alive.c_str()) == 0;
       },
       Presence::undeclared, PresenceRefusal::symbolicLink},
      {"a directory",
       [](const std::string& alive, const Scratch&) { return mkdir(alive.c_str(), 0700) == 0; },
       Presence::undeclared, PresenceRefusal::notRegular},
      {"a FIFO, not waited on",
       [](const std::string& alive, const Scratch&) { return mkfifo(alive.c_str(), 0600) == 0; },
       Presence::undeclared, PresenceRefusal::notRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scratch directory per case keeps one case's entry from standing at "alive" in the
    // next.
    Scratch scratch;
    const std::string spool = scratch.at("s.hooks");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    ASSERT_TRUE(c.make(spool + "/alive", scratch));
    // Counted after `make`, so only descriptors the look itself opens or leaks change the count.
    const int open = openDescriptorCount();
    const PresenceLook look = lookAtPresence(spool);
    EXPECT_EQ(look.presence, c.presence);
    EXPECT_EQ(look.refusal, c.refusal);
    EXPECT_EQ(look.holder, 0);
    EXPECT_EQ(openDescriptorCount(), open) << "a descriptor left open";
    // Only the "nothing" case reaches the failed open, whose errno lookAtOpened keeps in `error`.
    if (c.refusal == PresenceRefusal::missing) {
      EXPECT_EQ(look.error, ENOENT);
    }
  }
}

// Another user's file is no declaration, even one nobody else may write.
TEST(Presence, AnotherUsersFileIsNone) {
  Scratch scratch;
  const std::string spool = scratch.at("s.hooks");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  ASSERT_TRUE(regularFile(spool + "/alive", 0600));
  // Giving a file away needs privilege; without it the test is skipped rather than failed.
  if (chown((spool + "/alive").c_str(), testing::otherUser(), testing::otherUser()) != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  const PresenceLook look = lookAtPresence(spool);
  EXPECT_EQ(look.presence, Presence::undeclared);
  EXPECT_EQ(look.refusal, PresenceRefusal::foreignOwner);
  // The owner is reported even for a refused file, since fstat ran before the refusal was decided.
  EXPECT_EQ(look.owner, testing::otherUser());
}

// A companion's lock, held by another process, is seen with its holder;
// once that process is killed, the kernel has dropped it.
TEST(Presence, HeldUntilItsHolderIsKilled) {
  Scratch scratch;
  const std::string spool = scratch.at("s.hooks");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  LockHolder holder(spool + "/alive");
  ASSERT_TRUE(holder.holds());
  struct stat status {};
  ASSERT_EQ(lstat((spool + "/alive").c_str(), &status), 0);
  // The holder's file has mode 0600, so the look refuses nothing and reaches F_GETLK.
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const int open = openDescriptorCount();
  const PresenceLook held = lookAtPresence(spool);
  EXPECT_EQ(held.presence, Presence::held);
  EXPECT_EQ(held.refusal, PresenceRefusal::none);
  // F_GETLK names the other process as holder, which matches here because both share one PID
  // namespace.
  EXPECT_EQ(held.holder, holder.pid());
  EXPECT_EQ(openDescriptorCount(), open);
  // Looking again neither takes nor disturbs the lock.
  EXPECT_EQ(lookAtPresence(spool).presence, Presence::held);

  // Kept before the kill so the failure message can still name the process.
  const pid_t was = holder.pid();
  holder.kill();
  const PresenceLook gone = lookAtPresence(spool);
  EXPECT_EQ(gone.presence, Presence::notHeld) << "the lock of process " << was;
  // A notHeld look never sets `holder`, so it stays at its default of 0.
  EXPECT_EQ(gone.holder, 0);
}

#ifdef __linux__
// On Linux an flock lock and an fcntl lock do not see each other: a
// companion that holds the file with flock declares nothing running.
TEST(Presence, AnFlockIsNotSeenOnLinux) {
  Scratch scratch;
  const std::string spool = scratch.at("s.hooks");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  ASSERT_TRUE(regularFile(spool + "/alive", 0600));
  const std::string alive = spool + "/alive";
  // The pipe makes the parent wait until the child has tried its flock, so the look happens while
  // the flock surely stands.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int file = open(alive.c_str(), O_RDWR | O_CLOEXEC);
    // 'y' only when the open and a non-blocking exclusive flock both succeeded.
    const char held = file >= 0 && flock(file, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &held, 1);
    // The child keeps its flock by never returning; the parent ends it with SIGKILL.
    for (;;) {
      pause();
    }
  }
  // Closing the parent's write end lets the read return 0 instead of blocking if the child dies
  // without writing.
  close(ready[1]);
  char held = 'n';
  EXPECT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  EXPECT_EQ(held, 'y');
  // notHeld although a flock stands: F_GETLK reports fcntl record locks only.
  EXPECT_EQ(lookAtPresence(spool).presence, Presence::notHeld);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
#endif

}  // namespace
}  // namespace zel
