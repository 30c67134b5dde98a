// Microbenchmarks of the searches that grow with the input: the key scanner
// and the tool-input marker search over a 1 MiB payload, and the spool count
// over a directory of 10,000 entries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/payload.h"
#include "hook/payload/scan.h"
#include "hook/platform/mount.h"
#include "hook/spool/names.h"
#include "hook/spool/spool.h"

namespace {

constexpr size_t kPayloadSize = 1 << 20;

// The realistic payload: escaped source text with a quote every few dozen
// bytes, tool_use_id the last member.
const std::string& textPayload() {
  static const std::string payload = zel::bench::payload(kPayloadSize, "default", "PostToolUse");
  return payload;
}

// A JSON document as the written file's content: escaped quotes around
// every key and value, one every few bytes.
const std::string& jsonPayload() {
  static const std::string payload = [] {
    constexpr std::string_view kLine =
        R"({\"name\": \"zel\", \"id\": 7, \"tags\": [\"a\", \"b\"]},\n)";
    std::string text;
    while (text.size() + kLine.size() <= kPayloadSize) {
      text += kLine;
    }
    text.resize(kPayloadSize, ' ');
    return text;
  }();
  return payload;
}

// The hardest case for a search that looks for the opening quote first:
// nothing but quotes, so every offset is a candidate.
const std::string& quotePayload() {
  static const std::string payload(kPayloadSize, '"');
  return payload;
}

void scanKey(benchmark::State& state, const std::string& payload) {
  while (state.KeepRunning()) {
    auto value = zel::scanStringValue("tool_use_id", payload, std::nullopt);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(payload.size()));
}

void markerSearch(benchmark::State& state, const std::string& payload) {
  while (state.KeepRunning()) {
    auto limit = zel::toolInputKeyLimit(payload);
    benchmark::DoNotOptimize(limit);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(payload.size()));
}

// The marker is near the start of a real payload; search the part after it,
// where it does not occur, so the whole mebibyte is passed over.
const std::string& markerlessPayload() {
  static const std::string payload = [] {
    std::string text = textPayload();
    const size_t marker = text.find(R"("tool_input")");
    text.replace(marker, 12, R"("tool_inpuT")");
    return text;
  }();
  return payload;
}

// The worst case for a search that looks at the pattern's first two bytes:
// they stand at every other offset.
const std::string& quoteTPayload() {
  static const std::string payload = [] {
    std::string text;
    while (text.size() < kPayloadSize) {
      text += R"("t)";
    }
    return text;
  }();
  return payload;
}

void BM_ScanKey_Text(benchmark::State& state) {
  // The key is last: the search crosses the whole payload before it.
  scanKey(state, textPayload());
}
void BM_ScanKey_EscapedJson(benchmark::State& state) {
  scanKey(state, jsonPayload());
}
void BM_ScanKey_AllQuotes(benchmark::State& state) {
  scanKey(state, quotePayload());
}
void BM_ScanKey_QuoteT(benchmark::State& state) {
  scanKey(state, quoteTPayload());
}
void BM_MarkerSearch_Text(benchmark::State& state) {
  markerSearch(state, markerlessPayload());
}
void BM_MarkerSearch_QuoteT(benchmark::State& state) {
  markerSearch(state, quoteTPayload());
}
void BM_MarkerSearch_EscapedJson(benchmark::State& state) {
  markerSearch(state, jsonPayload());
}
void BM_MarkerSearch_AllQuotes(benchmark::State& state) {
  markerSearch(state, quotePayload());
}

// A scratch directory of `count` entries named `prefix` and a number, on
// /dev/shm when there is one.
std::string makeSpool(std::string_view prefix, int count) {
  std::string directory = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  directory += "/zel-bench-count-XXXXXX";
  if (mkdtemp(directory.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  for (int i = 0; i < count; ++i) {
    const std::string path = directory + "/" + std::string(prefix) + std::to_string(i) +
                             std::string(zel::names::itemSuffix);
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (descriptor < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    close(descriptor);
  }
  return directory;
}

void removeSpool(const std::string& directory) {
  const std::string command = "rm -rf '" + directory + "'";
  if (std::system(command.c_str()) != 0) {
    (void)std::fprintf(stderr, "could not remove %s\n", directory.c_str());
  }
}

// Every entry is listed: names that do not count never reach the bound.
void BM_SpoolFileCount_10000Uncounted(benchmark::State& state) {
  const std::string directory = makeSpool(zel::names::responsePrefix, 10000);
  while (state.KeepRunning()) {
    benchmark::DoNotOptimize(zel::spoolFileCount(directory));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
  removeSpool(directory);
}

// Exact count of 10,000 counted names.
void BM_SpoolFileCount_10000Counted(benchmark::State& state) {
  const std::string directory = makeSpool(zel::names::eventPrefix, 10000);
  while (state.KeepRunning()) {
    benchmark::DoNotOptimize(zel::spoolFileCount(directory));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
  removeSpool(directory);
}

// The quota test's count: it stops once the quota is passed.
void BM_SpoolFileCount_10000CountedQuotaBound(benchmark::State& state) {
  const std::string directory = makeSpool(zel::names::eventPrefix, 10000);
  while (state.KeepRunning()) {
    benchmark::DoNotOptimize(zel::spoolFileCount(directory, zel::spoolQuota));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
  removeSpool(directory);
}

// The walk to a spool of `parent`/att.hooks: one lstat a component, and
// where the walk enters another file system on an anonymous device (tmpfs,
// FUSE), one statfs to tell whether a user could have mounted it.
void walkTo(benchmark::State& state, const char* parent) {
  std::string directory = std::string(parent) + "/zel-bench-walk-XXXXXX";
  if (mkdtemp(directory.data()) == nullptr || chmod(directory.c_str(), 0700) != 0 ||
      mkdir((directory + "/att" + std::string(zel::names::spoolSuffix)).c_str(), 0700) != 0) {
    std::perror(directory.c_str());
    std::exit(1);
  }
  const std::string attention = directory + "/att";
  const zel::Environment environment{{"ZEL_ATTENTION_FILE", attention}};
  if (zel::lookUpSpool(environment).refusal != zel::SpoolRefusal::none) {
    (void)std::fprintf(stderr, "the spool under %s is refused\n", parent);
    std::exit(1);
  }
  while (state.KeepRunning()) {
    benchmark::DoNotOptimize(zel::lookUpSpool(environment));
  }
  removeSpool(directory);
}

// Below the working directory's file system (the build folder): no mount
// is crossed.
void BM_WalkToSpool_NoMountCrossed(benchmark::State& state) {
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) {
    std::exit(1);
  }
  walkTo(state, here);
}

// Below /dev/shm: /dev (devtmpfs) and /dev/shm (tmpfs) are both entered.
void BM_WalkToSpool_TwoMountsCrossed(benchmark::State& state) {
  walkTo(state, "/dev/shm");
}

// What one crossing adds to the walk: the check of /dev/shm's tmpfs.
void BM_MountOrigin_Tmpfs(benchmark::State& state) {
  struct stat status {};
  if (stat("/dev/shm", &status) != 0) {
    std::exit(1);
  }
  while (state.KeepRunning()) {
    benchmark::DoNotOptimize(zel::mountOrigin("/dev/shm", status.st_dev));
  }
}

BENCHMARK(BM_ScanKey_Text);
BENCHMARK(BM_ScanKey_EscapedJson);
BENCHMARK(BM_ScanKey_AllQuotes);
BENCHMARK(BM_ScanKey_QuoteT);
BENCHMARK(BM_MarkerSearch_Text);
BENCHMARK(BM_MarkerSearch_EscapedJson);
BENCHMARK(BM_MarkerSearch_AllQuotes);
BENCHMARK(BM_MarkerSearch_QuoteT);
BENCHMARK(BM_SpoolFileCount_10000Uncounted);
BENCHMARK(BM_SpoolFileCount_10000Counted);
BENCHMARK(BM_SpoolFileCount_10000CountedQuotaBound);
BENCHMARK(BM_WalkToSpool_NoMountCrossed);
BENCHMARK(BM_WalkToSpool_TwoMountsCrossed);
BENCHMARK(BM_MountOrigin_Tmpfs);

}  // namespace

BENCHMARK_MAIN();
