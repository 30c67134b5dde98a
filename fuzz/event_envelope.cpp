// eventEnvelope and epochMilliseconds on fuzzed times and payloads. Input:
// eight bytes, read both as a signed millisecond count and as a double of
// seconds, then the payload.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/check.h"
#include "hook/relay/event.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 8) {
    return 0;
  }
  int64_t milliseconds = 0;
  double seconds = 0;
  std::memcpy(&milliseconds, data, 8);
  std::memcpy(&seconds, data, 8);
  const std::string_view payload = zel::fuzz::bytesOf(data + 8, size - 8);

  // Head, the digits of the time, the payload (or null for none), a brace.
  const std::string envelope = zel::eventEnvelope(milliseconds, payload);
  constexpr std::string_view kHead = R"({"zel":1,"t":)";
  FUZZ_CHECK(envelope.starts_with(kHead));
  int64_t time = 0;
  const char* digits = envelope.data() + kHead.size();
  const auto [end, error] = std::from_chars(digits, envelope.data() + envelope.size(), time);
  FUZZ_CHECK(error == std::errc() && time == milliseconds);
  FUZZ_CHECK(*digits == '-' || (*digits >= '0' && *digits <= '9'));
  FUZZ_CHECK(milliseconds == 0 || *digits != '0');
  const std::string_view after(end, static_cast<size_t>(envelope.data() + envelope.size() - end));
  const std::string_view body = payload.empty() ? std::string_view("null") : payload;
  FUZZ_CHECK(after.size() == 5 + body.size() + 1);
  FUZZ_CHECK(after.starts_with(R"(,"p":)"));
  FUZZ_CHECK(after.substr(5, body.size()) == body);
  FUZZ_CHECK(after.back() == '}');

  // Seconds become whole milliseconds, truncated toward zero and clamped.
  const int64_t converted = zel::epochMilliseconds(seconds);
  if (std::isnan(seconds)) {
    FUZZ_CHECK(converted == 0);
  } else {
    const long double exact = std::trunc(static_cast<long double>(seconds) * 1000.0L);
    if (exact >= 9223372036854775807.0L) {
      FUZZ_CHECK(converted == INT64_MAX ||
                 std::fabs(static_cast<long double>(converted) - exact) <= 1024);
    } else if (exact <= -9223372036854775808.0L) {
      FUZZ_CHECK(converted == INT64_MIN);
    } else if (std::fabs(seconds) < 1e12) {
      // Well inside the range the double product is exact to the millisecond.
      FUZZ_CHECK(std::fabs(static_cast<long double>(converted) - exact) <= 1);
    }
    if (seconds >= 0) {
      FUZZ_CHECK(converted >= 0);
    } else {
      FUZZ_CHECK(converted <= 0);
    }
  }
  return 0;
}
