// Spawn harness: times whole processes the way a host runs a hook, one
// posix_spawn with standard input from a file, up to the child's exit.
//
//   zel-bench-spawn payload SIZE MODE EVENT FILE
//       writes a payload of exactly SIZE bytes to FILE.
//   zel-bench-spawn time [--runs N] [--warmup N] [--env NAME=VALUE]...
//                        [--tidy DIR] [--context TEXT] [--tsv FILE]
//                        [--rss-probe PROBE]
//                        --case LABEL STDIN PROGRAM [ARG...] [--case ...]
//       runs the cases interleaved (the order rotates every round), after
//       the warm-up rounds, and prints for each the median, 10th and 90th
//       percentile of the wall time, its ratio to the first case and the
//       child's peak resident memory, measured in three more runs of each
//       through PROBE (zel-bench-rss; without it, no figure). --tidy removes the evt- files of DIR
//       after every run, for payloads that get a fresh id each time. --tsv
//       appends the same figures as tab-separated lines.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

#include "bench/clock.h"
#include "bench/payload.h"
#include "hook/spool/names.h"

namespace {

struct Case {
  std::string label;
  std::string input;
  std::vector<std::string> argv;
  std::vector<int64_t> nanoseconds;
  long peakKiB = -1;
  int failures = 0;
};

struct Options {
  int runs = 200;
  int warmup = 20;
  std::vector<std::string> environment;
  std::string tidy;
  std::string context = "-";
  std::string tsv;
  std::string rssProbe;
  std::vector<Case> cases;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (std::string& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

// Runs one case once; records its time and peak memory unless warming up.
void runOnce(Case& item, std::vector<std::string>& environment, bool record) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 0, item.input.c_str(), O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0) {
    (void)std::fprintf(stderr, "spawn: file actions failed\n");
    std::exit(1);
  }
  std::vector<char*> argv = pointers(item.argv);
  std::vector<char*> envp = pointers(environment);

  const int64_t start = zel::bench::nowNanoseconds();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  if (spawned != 0) {
    (void)std::fprintf(stderr, "spawn: %s: %s\n", argv[0], std::strerror(spawned));
    std::exit(1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    std::perror("waitpid");
    std::exit(1);
  }
  const int64_t elapsed = zel::bench::nowNanoseconds() - start;
  posix_spawn_file_actions_destroy(&actions);

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ++item.failures;
  }
  if (record) {
    item.nanoseconds.push_back(elapsed);
  }
}

// Runs one case through the peak-memory probe and returns the child's peak
// resident set in KiB, or -1 when the probe gives no number.
long probePeak(const Case& item, const std::string& probe, std::vector<std::string>& environment) {
  int ends[2];
  if (pipe(ends) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 0, item.input.c_str(), O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, ends[1], 1) != 0 ||
      posix_spawn_file_actions_addclose(&actions, ends[0]) != 0 ||
      posix_spawn_file_actions_addclose(&actions, ends[1]) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0) {
    (void)std::fprintf(stderr, "spawn: file actions failed\n");
    std::exit(1);
  }
  std::vector<std::string> arguments{probe};
  arguments.insert(arguments.end(), item.argv.begin(), item.argv.end());
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (spawned != 0) {
    (void)std::fprintf(stderr, "spawn: %s: %s\n", argv[0], std::strerror(spawned));
    std::exit(1);
  }
  std::string text;
  char chunk[64];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  close(ends[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    std::perror("waitpid");
    std::exit(1);
  }
  long peak = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), peak);
  (void)end;
  return error == std::errc() ? peak : -1;
}

// Removes every event file of `directory`.
void tidy(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) {
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    if (std::string_view(entry->d_name).starts_with(zel::names::eventPrefix)) {
      const std::string path = directory + "/" + entry->d_name;
      if (unlink(path.c_str()) != 0) {
        std::perror("unlink");
      }
    }
  }
  closedir(listing);
}

// Nearest-rank percentile of sorted `values`, `q` in [0, 1].
int64_t percentile(const std::vector<int64_t>& values, double q) {
  const auto index = static_cast<size_t>(std::lround(q * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

int timeCases(Options& options) {
  if (options.cases.empty()) {
    (void)std::fprintf(stderr, "spawn: no --case given\n");
    return 2;
  }
  const size_t count = options.cases.size();
  for (int round = 0; round < options.warmup + options.runs; ++round) {
    for (size_t step = 0; step < count; ++step) {
      Case& item = options.cases[(static_cast<size_t>(round) + step) % count];
      runOnce(item, options.environment, round >= options.warmup);
      if (!options.tidy.empty()) {
        tidy(options.tidy);
      }
    }
  }

  // Peak memory comes from separate runs through the probe, three each.
  if (!options.rssProbe.empty()) {
    for (Case& item : options.cases) {
      for (int run = 0; run < 3; ++run) {
        item.peakKiB =
            std::max(item.peakKiB, probePeak(item, options.rssProbe, options.environment));
        if (!options.tidy.empty()) {
          tidy(options.tidy);
        }
      }
    }
  }

  FILE* tsv = nullptr;
  if (!options.tsv.empty()) {
    tsv = std::fopen(options.tsv.c_str(), "a");
    if (tsv == nullptr) {
      std::perror(options.tsv.c_str());
      return 1;
    }
  }
  std::printf("%-28s %10s %10s %10s %8s %10s\n", options.context.c_str(), "median µs", "p10 µs",
              "p90 µs", "× first", "peak KiB");
  double baseMedian = 0;
  int failures = 0;
  for (Case& item : options.cases) {
    std::sort(item.nanoseconds.begin(), item.nanoseconds.end());
    const double median = static_cast<double>(percentile(item.nanoseconds, 0.5)) / 1000.0;
    const double p10 = static_cast<double>(percentile(item.nanoseconds, 0.1)) / 1000.0;
    const double p90 = static_cast<double>(percentile(item.nanoseconds, 0.9)) / 1000.0;
    if (baseMedian == 0) {
      baseMedian = median;
    }
    const double ratio = median / baseMedian;
    std::printf("%-28s %10.1f %10.1f %10.1f %8.2f %10ld%s\n", item.label.c_str(), median, p10, p90,
                ratio, item.peakKiB, item.failures != 0 ? "  (non-zero exits!)" : "");
    if (tsv != nullptr) {
      if (std::fprintf(tsv, "%s\t%s\t%.1f\t%.1f\t%.1f\t%.3f\t%ld\t%d\n", options.context.c_str(),
                       item.label.c_str(), median, p10, p90, ratio, item.peakKiB,
                       item.failures) < 0) {
        std::perror(options.tsv.c_str());
        return 1;
      }
    }
    failures += item.failures;
  }
  if (tsv != nullptr && std::fclose(tsv) != 0) {
    std::perror(options.tsv.c_str());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}

bool parseInt(std::string_view text, int& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= 0;
}

int usage() {
  (void)std::fprintf(
      stderr,
      "usage: zel-bench-spawn payload SIZE MODE EVENT FILE\n"
      "       zel-bench-spawn time [--runs N] [--warmup N] [--env NAME=VALUE]...\n"
      "                            [--tidy DIR] [--context TEXT] [--tsv FILE]\n"
      "                            [--rss-probe PROBE]\n"
      "                            --case LABEL STDIN PROGRAM [ARG...] [--case ...]\n");
  return 2;
}

int writePayload(int argc, char** argv) {
  int size = 0;
  if (argc != 6 || !parseInt(argv[2], size)) {
    return usage();
  }
  const std::string text = zel::bench::payload(static_cast<size_t>(size), argv[3], argv[4]);
  FILE* file = std::fopen(argv[5], "wb");
  if (file == nullptr) {
    std::perror(argv[5]);
    return 1;
  }
  const size_t written = std::fwrite(text.data(), 1, text.size(), file);
  if (std::fclose(file) != 0 || written != text.size()) {
    std::perror(argv[5]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "payload") {
    return writePayload(argc, argv);
  }
  if (argc < 2 || std::string_view(argv[1]) != "time") {
    return usage();
  }
  Options options;
  int i = 2;
  for (; i < argc && std::string_view(argv[i]) != "--case"; i += 2) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      return usage();
    }
    const char* value = argv[i + 1];
    if (flag == "--runs") {
      if (!parseInt(value, options.runs) || options.runs == 0) {
        return usage();
      }
    } else if (flag == "--warmup") {
      if (!parseInt(value, options.warmup)) {
        return usage();
      }
    } else if (flag == "--env") {
      options.environment.emplace_back(value);
    } else if (flag == "--tidy") {
      options.tidy = value;
    } else if (flag == "--context") {
      options.context = value;
    } else if (flag == "--rss-probe") {
      options.rssProbe = value;
    } else if (flag == "--tsv") {
      options.tsv = value;
    } else {
      return usage();
    }
  }
  while (i < argc) {
    // --case LABEL STDIN PROGRAM [ARG...]
    if (std::string_view(argv[i]) != "--case" || i + 3 >= argc) {
      return usage();
    }
    Case item;
    item.label = argv[i + 1];
    item.input = argv[i + 2];
    i += 3;
    while (i < argc && std::string_view(argv[i]) != "--case") {
      item.argv.emplace_back(argv[i++]);
    }
    options.cases.push_back(std::move(item));
  }
  return timeCases(options);
}
