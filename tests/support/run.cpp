#include "tests/support/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace zel::testing {

std::string hookBinary() {
  const char* chosen = getenv("ZEL_HOOK_BINARY");
  return chosen != nullptr && *chosen != '\0' ? chosen : ZEL_HOOK_BUILT_BINARY;
}

std::string attentionFor(const std::string& spool) {
  return "ZEL_ATTENTION_FILE=" + spool.substr(0, spool.size() - std::string(".hooks").size()) +
         ".marker";
}

Outcome runHook(const Run& run) {
  Scratch files;
  writeFile(files.at("in"), run.input);
  const int in = open(files.at("in").c_str(), O_RDONLY | O_CLOEXEC);
  const int err = open(files.at("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int out = -1;
  int pipeEnds[2] = {-1, -1};
  if (run.closedOutput) {
    if (pipe(pipeEnds) != 0) {
      ADD_FAILURE() << "pipe";
      return {};
    }
    close(pipeEnds[0]);
    out = pipeEnds[1];
  } else {
    out = open(files.at("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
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
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  const std::string binary = hookBinary();
  std::vector<std::string> argumentTexts = {binary};
  argumentTexts.insert(argumentTexts.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argumentTexts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> environmentTexts = run.environment;
  std::vector<char*> envp;
  for (std::string& text : environmentTexts) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);

  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, binary.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out);
  close(err);
  Outcome outcome;
  if (spawned != 0) {
    close(in);
    ADD_FAILURE() << "cannot start " << binary;
    return outcome;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  // The child shared this open file, so its offset tells how far it read.
  outcome.inputConsumed = lseek(in, 0, SEEK_CUR);
  close(in);
  if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  outcome.output = run.closedOutput ? "" : readFile(files.at("out")).value_or("");
  outcome.error = readFile(files.at("err")).value_or("");
  return outcome;
}

}  // namespace zel::testing
