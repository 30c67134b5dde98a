/*
 * Turns modes, durations, counts and error numbers into the words of the doctor's findings.
 */
#include "doctor/describe.h"

#include <string.h>
#include <sys/stat.h>

namespace zel::doctor {

std::string otherWriters(mode_t mode) {
  // Only the group and other write bits count; owner and sticky bits are ignored, so 01777 gives
  // "its group and others".
  const bool group = (mode & S_IWGRP) != 0;
  const bool others = (mode & S_IWOTH) != 0;
  if (group && others) {
    return "its group and others";
  }
  if (group) {
    return "its group";
  }
  return others ? "others" : "";
}

std::string fileKind(mode_t mode) {
  if (S_ISREG(mode)) {
    return "a regular file";
  }
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISLNK(mode)) {
    return "a symbolic link";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  return "a file of unknown kind";
}

std::string durationText(int64_t seconds) {
  if (seconds <= 0) {
    return "0 s";
  }
  constexpr int64_t kMinute = 60;
  constexpr int64_t kHour = 60 * kMinute;
  constexpr int64_t kDay = 24 * kHour;
  // Joins a larger and a smaller unit, dropping the smaller when it is 0: 86400 gives "1 d".
  const auto two = [](int64_t big, std::string_view bigUnit, int64_t small,
                      std::string_view smallUnit) {
    std::string text = std::to_string(big);
    text += ' ';
    text += bigUnit;
    if (small > 0) {
      text += ' ';
      text += std::to_string(small);
      text += ' ';
      text += smallUnit;
    }
    return text;
  };
  if (seconds >= kDay) {
    return two(seconds / kDay, "d", seconds % kDay / kHour, "h");
  }
  // Leftover seconds are dropped: 3659 gives "1 h".
  if (seconds >= kHour) {
    return two(seconds / kHour, "h", seconds % kHour / kMinute, "min");
  }
  // Below an hour only whole minutes count: 119 gives "1 min".
  std::string text = std::to_string(seconds >= kMinute ? seconds / kMinute : seconds);
  text += seconds >= kMinute ? " min" : " s";
  return text;
}

std::string groupedNumber(int64_t count) {
  const std::string digits = std::to_string(count);
  const size_t sign = digits.front() == '-' ? 1 : 0;
  std::string text = digits.substr(0, sign);
  for (size_t i = sign; i < digits.size(); ++i) {
    // A comma goes before each digit with a multiple of three digits after it, never before the
    // first: in "1048576" at positions 1 and 4, giving "1,048,576".
    if (i > sign && (digits.size() - i) % 3 == 0) {
      text += ',';
    }
    text += digits[i];
  }
  return text;
}

std::string errorText(int error) {
  // The program has one thread, so strerror's shared buffer is safe here.
  return strerror(error);
}

}  // namespace zel::doctor
