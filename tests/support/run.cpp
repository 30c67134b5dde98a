/*
 * Starts the program under test as a child process and collects what it did. startHook sends
 * input, output and error to files (or to descriptors the caller gives), builds the command line
 * from the prefix, the emulator, the settings helper and the program, and spawns it. finishHook
 * waits, killing the child at its timeout, and reads the results back. runHook does both around a
 * scratch directory, so a Started must be finished while its directory still exists.
 */
#include "tests/support/run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "hook/spool/names.h"
#include "tests/support/places.h"
#include "tests/support/scratch.h"

namespace zel::testing {

std::string hookBinary() {
  const char* chosen = getenv("ZEL_HOOK_BINARY");
  // An empty $ZEL_HOOK_BINARY counts as unset.
  return chosen != nullptr && *chosen != '\0' ? chosen : builtHook();
}

std::vector<std::string> asOtherUser(const std::string& setpriv) {
  const std::string id = std::to_string(otherUser());
  return {setpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

std::string attentionFor(const std::string& spool) {
  // Falls back to the spool path itself when no attention file is derived from it.
  return "ZEL_ATTENTION_FILE=" + names::attentionForSpool(spool).value_or(spool);
}

std::optional<std::string> findOnPath(std::string_view command) {
  const char* path = getenv("PATH");
  // An unset PATH searches /usr/bin and then /bin.
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Empty entries, such as the one between "::", are skipped.
    if (directory.empty()) {
      continue;
    }
    const std::string candidate = std::string(directory) + "/" + std::string(command);
    struct stat status {};
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Started startHook(const Run& run, const std::string& files) {
  Started started;
  started.files = files;
  started.outputPath = files + "/out";
  started.errorPath = files + "/err";
  // Set whenever the output does not land in the output file, so finishHook does not read that
  // file.
  started.closedOutput = run.closedOutput || run.outputTo >= 0;
  started.timeoutSeconds = run.timeoutSeconds;
  int in = run.inputFrom;
  if (in < 0) {
    writeFile(files + "/in", run.input);
    in = open((files + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  }
  // Closes only a descriptor opened here; a caller's inputFrom stays open.
  const auto closeInput = [&] {
    if (run.inputFrom < 0) {
      close(in);
    }
  };
  const int err = open(started.errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int out = -1;
  int pipeEnds[2] = {-1, -1};
  if (run.outputTo >= 0) {
    // Duplicated so that the close(out) after spawning leaves the caller's descriptor open.
    out = fcntl(run.outputTo, F_DUPFD_CLOEXEC, 0);
  } else if (run.closedOutput) {
    if (pipe(pipeEnds) != 0) {
      ADD_FAILURE() << "pipe";
      closeInput();
      close(err);
      return started;
    }
    // With the read end closed, the child's writes fail with EPIPE or end it with SIGPIPE, which
    // is reset to default below.
    close(pipeEnds[0]);
    out = pipeEnds[1];
  } else {
    out = open(started.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // The child starts with default signal handling, whatever the test runner set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (run.ownProcessGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  const std::string binary = run.binary.empty() ? hookBinary() : run.binary;
  std::vector<std::string> argumentTexts = run.prefix;
  // A cross build's program runs through its emulator, which the prefix
  // (a tracer, a shell setting limits) wraps together with the program.
  const std::vector<std::string> launcher = programLauncher();
  // For a prefix of {strace, -f}, a native build and alarmSeconds 5, the words become strace -f,
  // then the helper, --alarm=5, --, and then the program and its arguments.
  if (run.ignoredSignal != 0 || run.alarmSeconds != 0 || run.fileSizeLimit >= 0) {
    // The settings helper is built like the program, so it runs through the
    // same emulator.
    argumentTexts.insert(argumentTexts.end(), launcher.begin(), launcher.end());
    argumentTexts.push_back(builtTestLaunch());
    if (run.ignoredSignal != 0) {
      argumentTexts.push_back("--ignore=" + std::to_string(run.ignoredSignal));
    }
    if (run.alarmSeconds != 0) {
      argumentTexts.push_back("--alarm=" + std::to_string(run.alarmSeconds));
    }
    if (run.fileSizeLimit >= 0) {
      argumentTexts.push_back("--file-size=" + std::to_string(run.fileSizeLimit));
    }
    argumentTexts.push_back("--");
  }
  argumentTexts.insert(argumentTexts.end(), launcher.begin(), launcher.end());
  argumentTexts.push_back(binary);
  argumentTexts.insert(argumentTexts.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argumentTexts) {
    // argv points into argumentTexts, which must outlive posix_spawn.
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  // Copied because the strings must be writable for char*; the child gets exactly these entries
  // and nothing inherited.
  std::vector<std::string> environmentTexts = run.environment;
  std::vector<char*> envp;
  for (std::string& text : environmentTexts) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);

  pid_t child = -1;
  // posix_spawn does not search PATH, so the first word must be a path.
  const int spawned = posix_spawn(&child, argumentTexts.front().c_str(), &actions, &attributes,
                                  argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out);
  close(err);
  if (spawned != 0) {
    closeInput();
    ADD_FAILURE() << "cannot start " << argumentTexts.front();
    return started;
  }
  started.pid = child;
  started.input = run.inputFrom < 0 ? in : -1;
  return started;
}

Outcome finishHook(const Started& started) {
  Outcome outcome;
  if (started.pid < 0) {
    return outcome;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(started.timeoutSeconds);
  int status = 0;
  for (;;) {
    // With a timeout, the loop polls every 2 ms; without one, it blocks.
    const pid_t waited = waitpid(started.pid, &status, started.timeoutSeconds > 0 ? WNOHANG : 0);
    if (waited == started.pid) {
      break;
    }
    if (waited < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid";
      break;
    }
    if (waited == 0) {
      if (!outcome.timedOut && std::chrono::steady_clock::now() >= deadline) {
        outcome.timedOut = true;
        // The loop keeps waiting after the kill, so the child is still reaped.
        kill(started.pid, SIGKILL);
      }
      const timespec pause{0, 2'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  // The child shared this open file, so its offset tells how far it read.
  if (started.input >= 0) {
    outcome.inputConsumed = lseek(started.input, 0, SEEK_CUR);
    close(started.input);
  }
  // exitStatus stays -1 when the child was killed by a signal.
  if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  outcome.output = started.closedOutput ? "" : readFile(started.outputPath).value_or("");
  outcome.error = readFile(started.errorPath).value_or("");
  return outcome;
}

void expectQuiet(const Outcome& outcome, std::string_view label) {
  EXPECT_FALSE(outcome.timedOut) << "the program blocked " << label;
  EXPECT_EQ(outcome.exitStatus, 0) << label;
  EXPECT_EQ(outcome.signal, 0) << label;
  EXPECT_EQ(outcome.error, "") << label;
}

Outcome runHook(const Run& run) {
  Scratch files;
  return finishHook(startHook(run, files.path()));
}

}  // namespace zel::testing
