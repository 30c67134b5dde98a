// readWait on fuzzed command lines. Input: the arguments, separated by
// NUL bytes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "hook/relay/invocation.h"

namespace {

// The wait that a plain decimal value text gives, read by from_chars (a
// conversion of its own); absent when from_chars does not take the whole
// text, such as hexadecimal notation.
std::optional<double> decimalWait(std::string_view value) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') {
      return std::nullopt;
    }
  }
  double number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  if (error == std::errc::result_out_of_range) {
    return std::nullopt;  // strtod's answer for underflow and overflow differs in form only.
  }
  if (error != std::errc() || !(number > 0) || !std::isfinite(number)) {
    return 125.0;
  }
  return std::min(number, 600.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string_view rest = zel::fuzz::bytesOf(data, size);
  std::vector<std::string_view> arguments;
  while (!rest.empty()) {
    arguments.push_back(zel::fuzz::takeField(rest));
  }
  const double wait = zel::readWait(arguments).seconds;
  FUZZ_CHECK(wait == 125 || (wait > 0 && wait <= 600 && std::isfinite(wait)));
  // The source that readWait names agrees with the wait it gives.
  const zel::WaitReading reading = zel::readWait(arguments);
  FUZZ_CHECK(reading.seconds == wait);
  switch (reading.source) {
    case zel::WaitSource::missing:
    case zel::WaitSource::unreadable:
      FUZZ_CHECK(wait == 125);
      break;
    case zel::WaitSource::clamped:
      FUZZ_CHECK(wait == 600);
      break;
    case zel::WaitSource::taken:
      FUZZ_CHECK(wait > 0 && wait <= 600);
      break;
  }

  const auto option = std::find(arguments.begin(), arguments.end(), "--wait");
  if (option == arguments.end() || option + 1 == arguments.end()) {
    FUZZ_CHECK(wait == 125);
    FUZZ_CHECK(reading.source == zel::WaitSource::missing);
    return 0;
  }
  FUZZ_CHECK(reading.source != zel::WaitSource::missing);
  FUZZ_CHECK(reading.value == *(option + 1));
  const std::string_view value = *(option + 1);
  // Only the value after the first "--wait" counts.
  FUZZ_CHECK(zel::readWait(zel::Arguments{"--wait", value}).seconds == wait);
  std::vector<std::string_view> longer = arguments;
  longer.insert(longer.end(), {"--wait", "1"});
  FUZZ_CHECK(zel::readWait(longer).seconds == wait);
  longer.insert(longer.begin(), {"-x", "--waits"});
  FUZZ_CHECK(zel::readWait(longer).seconds == wait);
  // A blank first character, or nothing, is refused rather than skipped.
  if (value.empty() ||
      std::string_view(" \t\n\v\f\r").find(value.front()) != std::string_view::npos) {
    FUZZ_CHECK(wait == 125);
  }
  if (const std::optional<double> decimal = decimalWait(value)) {
    FUZZ_CHECK(wait == *decimal);
  }
  return 0;
}
