// The event envelope's pieces and epochMilliseconds on fuzzed times and payloads. Input:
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

  // The envelope is written as the head, the body and a closing brace: the
  // head is the opening, the digits of the time and the key of "p"; the body
  // is the payload, or null for none.
  const std::string head = zel::eventEnvelopeHead(milliseconds);
  constexpr std::string_view kHead = R"({"zel":1,"t":)";
  FUZZ_CHECK(head.starts_with(kHead));
  int64_t time = 0;
  const char* digits = head.data() + kHead.size();
  const auto [end, error] = std::from_chars(digits, head.data() + head.size(), time);
  FUZZ_CHECK(error == std::errc() && time == milliseconds);
  FUZZ_CHECK(*digits == '-' || (*digits >= '0' && *digits <= '9'));
  FUZZ_CHECK(milliseconds == 0 || *digits != '0');
  const std::string_view after(end, static_cast<size_t>(head.data() + head.size() - end));
  FUZZ_CHECK(after == R"(,"p":)");
  const std::string_view body = zel::eventEnvelopeBody(payload);
  FUZZ_CHECK(payload.empty() ? body == "null" : body == payload);
  FUZZ_CHECK(payload.empty() || body.data() == payload.data());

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
