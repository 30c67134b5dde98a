#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "hook/platform/entry.h"
#include "hook/platform/listing.h"
#include "hook/platform/open_flags.h"
#include "hook/platform/unicode.h"
#include "hook/spool/names.h"
#include "hook/spool/spool.h"

namespace zel {

bool overQuota(int64_t counted) {
  return counted > spoolQuota;
}

namespace {

// Lists the directory open for reading at `descriptor` as listSpool says;
// closes it. A negative descriptor is the failed open's, with errno.
SpoolListing listOpened(int descriptor, int64_t stopAfter, const SpoolEntryVisitor& visit) {
  SpoolListing listing;
  if (descriptor < 0) {
    listing.error = errno;
    return listing;
  }
  listing.opened = true;
  // A bound below 0 is passed before any entry: nothing is read.
  if (stopAfter < 0) {
    close(descriptor);
    return listing;
  }
  listing.error = readDirectory(descriptor, [&](const dirent& entry) {
    if (names::countsTowardQuota(entry.d_name)) {
      ++listing.counted;
    }
    if (visit) {
      visit(descriptor, entry);
    }
    return listing.counted <= stopAfter;
  });
  return listing;
}

}  // namespace

SpoolListing listSpool(std::string_view directory, int64_t stopAfter,
                       const SpoolEntryVisitor& visit) {
  const std::string path(directory);
  // Opened without following a link, then listed through the descriptor.
  return listOpened(openat(AT_FDCWD, path.c_str(), listOpenFlags), stopAfter, visit);
}

SpoolListing listSpool(int directory, int64_t stopAfter, const SpoolEntryVisitor& visit) {
  // The directory itself, opened anew for reading through its descriptor.
  return listOpened(openat(directory, ".", listOpenFlags), stopAfter, visit);
}

int64_t spoolFileCount(std::string_view directory, int64_t stopAfter) {
  return listSpool(directory, stopAfter).counted;
}

std::optional<int64_t> parseCounter(std::string_view bytes) {
  if (!isValidUtf8(bytes)) {
    return std::nullopt;
  }
  // Keep what lies between the first and the last scalar that is not white
  // space or a line break.
  size_t begin = bytes.size();
  size_t end = 0;
  for (size_t position = 0; position < bytes.size();) {
    const size_t start = position;
    const std::optional<char32_t> scalar = nextScalar(bytes, position);
    if (scalar && !isWhiteSpaceOrLineBreak(*scalar)) {
      begin = std::min(begin, start);
      end = position;
    }
  }
  if (begin >= end) {
    return std::nullopt;
  }
  const std::string_view text = bytes.substr(begin, end - begin);

  // An optional single sign, then one or more ASCII digits to the end.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a leading "-" but no "+", and reports overflow.
  const std::string_view number = text.front() == '-' ? text : digits;
  int64_t value = 0;
  const auto [end_of_number, error] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end_of_number != number.data() + number.size()) {
    return std::nullopt;
  }
  return value;
}

CounterReading readDroppedCounter(int directory) {
  CounterReading counter{
      readFileCappedWithReason(directory, names::droppedCounter, droppedCounterCap), std::nullopt};
  if (counter.read.content) {
    counter.value = parseCounter(*counter.read.content);
  }
  return counter;
}

CounterReading readDroppedCounter(std::string_view directory) {
  std::string path(directory);
  path += '/';
  path += names::droppedCounter;
  CounterReading counter{readFileCappedWithReason(path, droppedCounterCap), std::nullopt};
  if (counter.read.content) {
    counter.value = parseCounter(*counter.read.content);
  }
  return counter;
}

void bumpDroppedCounter(int directory) {
  int64_t value = readDroppedCounter(directory).value.value_or(0);
  // The largest value cannot be raised; it stays rather than wrapping.
  if (value < std::numeric_limits<int64_t>::max()) {
    ++value;
  }
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  publish(std::string_view(text, static_cast<size_t>(result.ptr - text)), directory,
          names::droppedCounter, false);
}

void bumpDroppedCounter(std::string_view directory) {
  const std::string path(directory);
  const int opened = openDirectoryPath(path.c_str());
  if (opened >= 0) {
    bumpDroppedCounter(opened);
    close(opened);
  }
}

bool spoolOverQuota(std::string_view directory) {
  return overQuota(spoolFileCount(directory, spoolQuota));
}

bool spoolOverQuota(int directory) {
  return overQuota(listSpool(directory, spoolQuota).counted);
}

bool dropIfOverQuota(std::string_view directory) {
  if (!spoolOverQuota(directory)) {
    return false;
  }
  bumpDroppedCounter(directory);
  return true;
}

bool dropIfOverQuota(int directory) {
  if (!spoolOverQuota(directory)) {
    return false;
  }
  bumpDroppedCounter(directory);
  return true;
}

}  // namespace zel
