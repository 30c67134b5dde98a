// The doctor on a large spool: builds spools of 100,000 entries of several
// kinds and times whole runs of zel-hook-doctor on each, the way a user runs
// it, one posix_spawn up to the child's exit.
//
//   zel-bench-doctor DOCTOR DIRECTORY [RUNS]
//       makes the spools under DIRECTORY (which must exist and is left with
//       them), runs DOCTOR RUNS times (default 20) on each, without a verb
//       and with "permission" and a payload, and prints the median, the 10th
//       and 90th percentile and the slowest wall time of each, the median
//       processor time (user and system, which a busy machine does not
//       inflate) and the doctor's exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "hook/spool/names.h"

extern char** environ;

namespace {

constexpr int kEntries = 100000;

void fail(const std::string& what) {
  (void)std::fprintf(stderr, "zel-bench-doctor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// A spool's entries: for each prefix, how many files.
struct Mix {
  const char* label;
  std::vector<std::pair<std::string, int>> prefixes;
};

void makeSpool(const std::string& spool, const Mix& mix) {
  if (mkdir(spool.c_str(), 0700) != 0) {
    fail("mkdir " + spool);
  }
  for (const auto& [prefix, count] : mix.prefixes) {
    for (int i = 0; i < count; ++i) {
      const std::string name =
          spool + "/" + prefix + std::to_string(i) + std::string(zel::names::itemSuffix);
      const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (descriptor < 0) {
        fail("create " + name);
      }
      if (write(descriptor, "{}", 2) != 2) {
        fail("write " + name);
      }
      close(descriptor);
    }
  }
}

int64_t nanosecondsOf(const timeval& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_usec) * 1000;
}

// Runs the doctor once; returns its wall time and sets its processor time
// and exit status.
int64_t runOnce(const std::vector<std::string>& arguments, const std::string& input,
                const std::string& attention, int64_t& processor, int& status) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0) {
    fail("file actions");
  }
  std::vector<std::string> texts = arguments;
  std::vector<char*> argv;
  for (std::string& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  std::string variable = "ZEL_ATTENTION_FILE=" + attention;
  char* envp[] = {variable.data(), nullptr};
  const int64_t start = zel::bench::nowNanoseconds();
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp) != 0) {
    fail("spawn " + texts[0]);
  }
  int waited = 0;
  rusage usage{};
  if (wait4(child, &waited, 0, &usage) != child) {
    fail("wait4");
  }
  processor = nanosecondsOf(usage.ru_utime) + nanosecondsOf(usage.ru_stime);
  const int64_t elapsed = zel::bench::nowNanoseconds() - start;
  posix_spawn_file_actions_destroy(&actions);
  status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
  return elapsed;
}

double milliseconds(int64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    (void)std::fprintf(stderr, "usage: zel-bench-doctor DOCTOR DIRECTORY [RUNS]\n");
    return 1;
  }
  const std::string doctor = argv[1];
  const std::string directory = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  const std::string payload = directory + "/payload.json";
  {
    const int descriptor = open(payload.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string bytes = R"({"tool_name":"Bash","tool_use_id":"bench-1","tool_input":{}})";
    if (descriptor < 0 ||
        write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      fail("write " + payload);
    }
    close(descriptor);
  }
  const std::string events = std::string(zel::names::eventPrefix) + "Stop-";
  const std::string requests(zel::names::requestPrefix);
  const std::string responses(zel::names::responsePrefix);
  const std::vector<Mix> mixes = {
      {"events", {{events, kEntries}}},
      {"requests", {{requests, kEntries}}},
      {"responses", {{responses, kEntries}}},
      {"mixed",
       {{events, kEntries / 4},
        {requests, kEntries / 4},
        {responses, kEntries / 4},
        {"other-", kEntries / 4}}},
  };
  std::printf("%-10s %-22s %9s %9s %9s %9s %9s %6s\n", "spool", "run", "median", "p10", "p90",
              "slowest", "cpu", "status");
  for (const Mix& mix : mixes) {
    const std::string base = directory + "/" + mix.label;
    makeSpool(base + std::string(zel::names::spoolSuffix), mix);
    const std::string attention = base + std::string(zel::names::attentionSuffix);
    const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
        {"no verb", {doctor}},
        {"permission < payload", {doctor, "permission"}},
        {"--json", {doctor, "--json"}},
    };
    for (const auto& [label, arguments] : commands) {
      std::vector<int64_t> times;
      std::vector<int64_t> processorTimes;
      int status = 0;
      for (int i = 0; i < runs + 2; ++i) {
        int64_t processor = 0;
        const int64_t elapsed = runOnce(arguments, payload, attention, processor, status);
        if (i >= 2) {  // two warm-up runs
          times.push_back(elapsed);
          processorTimes.push_back(processor);
        }
      }
      std::sort(times.begin(), times.end());
      std::sort(processorTimes.begin(), processorTimes.end());
      const auto at = [&](double share) {
        return times[std::min(times.size() - 1,
                              static_cast<size_t>(share * static_cast<double>(times.size())))];
      };
      std::printf("%-10s %-22s %6.1f ms %6.1f ms %6.1f ms %6.1f ms %6.1f ms %6d\n", mix.label,
                  label, milliseconds(at(0.5)), milliseconds(at(0.1)), milliseconds(at(0.9)),
                  milliseconds(times.back()),
                  milliseconds(processorTimes[processorTimes.size() / 2]), status);
    }
  }
  return 0;
}
