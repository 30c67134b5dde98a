/*
 * Builds the parts of one event file. These are the name part, kept to letters, marks and numbers,
 * and the file name, cut to 255 bytes. They also include the time in milliseconds and the
 * envelope's head and body. itemId and itemIdOrigin both start from scanItemId, so they agree on
 * the id whenever one is scanned.
 */
#include "hook/relay/event.h"

#include <charconv>
#include <cmath>

#include "hook/payload/nesting.h"
#include "hook/payload/scan.h"
#include "hook/platform/random.h"
#include "hook/platform/unicode.h"
#include "hook/spool/names.h"

namespace zel {

namespace {

// The limit counts scalars, not bytes, so a name of four-byte scalars can keep 128 bytes.
constexpr size_t kMaxNameScalars = 32;
// The longest file name that APFS and ext4 accept, in bytes.
constexpr size_t kMaxFileName = 255;

}  // namespace

std::string sanitizedEventName(std::optional<std::string_view> name) {
  const std::string_view text = name.value_or(std::string_view());
  std::string kept;
  size_t scalars = 0;
  // Only kept scalars count toward the 32, so leading punctuation or invalid bytes do not shorten
  // the result. nextScalar moves the position at least one byte on every call, so the loop ends.
  for (size_t position = 0; position < text.size() && scalars < kMaxNameScalars;) {
    const std::optional<char32_t> scalar = nextScalar(text, position);
    if (scalar && isLetterMarkOrNumber(*scalar)) {
      appendUtf8(kept, *scalar);
      ++scalars;
    }
  }
  return kept.empty() ? std::string(defaultEventName) : kept;
}

std::string eventFileName(std::string_view namePart, std::string_view id) {
  // With a 128-byte id, fixed is 138 and 117 bytes are left. A name part of 32 four-byte scalars
  // (128 bytes) therefore loses three scalars and keeps 29 (116 bytes).
  const size_t fixed = names::eventFileFixedSize + id.size();
  // The name part is valid UTF-8: drop whole scalars (lead byte and its
  // continuation bytes) from its end until the whole name fits.
  while (fixed + namePart.size() > kMaxFileName) {
    // The loop steps back from the last byte over continuation bytes (10xxxxxx) to the lead byte
    // of the last scalar, so substr drops that scalar whole.
    size_t cut = namePart.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(namePart[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    // A cut at 0 means only the first scalar is left, and the loop stops rather than drop it.
    if (cut == 0) {
      break;
    }
    namePart = namePart.substr(0, cut);
  }
  return names::eventFile(namePart, id);
}

int64_t epochMilliseconds(double seconds) {
  // trunc rounds toward zero: -1.5 s gives -1500, and -0.0009 s gives -0.9 and then 0. NaN is
  // tested first because every comparison with NaN is false, so NaN would slip past both clamps to
  // the cast.
  const double milliseconds = std::trunc(seconds * 1000.0);
  if (std::isnan(milliseconds)) {
    return 0;
  }
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  // Exactly 2^63 no longer fits in int64_t, while -2^63 does fit, which is why the two bounds
  // differ by >= and <.
  if (milliseconds >= kLimit) {
    return INT64_MAX;
  }
  if (milliseconds < -kLimit) {
    return INT64_MIN;
  }
  return static_cast<int64_t>(milliseconds);
}

std::string eventEnvelopeHead(int64_t milliseconds) {
  constexpr std::string_view kHead = R"({"zel":1,"t":)";
  constexpr std::string_view kPayloadKey = R"(,"p":)";
  // The longest int64_t, "-9223372036854775808", has 20 characters, so 24 bytes are always enough
  // for to_chars.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, milliseconds);
  const std::string_view time(digits, static_cast<size_t>(result.ptr - digits));

  std::string head;
  head.reserve(kHead.size() + time.size() + kPayloadKey.size());
  head += kHead;
  head += time;
  head += kPayloadKey;
  return head;
}

std::string_view eventEnvelopeBody(std::string_view payload) {
  // Without this, an empty payload would leave nothing after "p":.
  return payload.empty() ? std::string_view("null") : payload;
}

std::optional<std::string> itemId(std::string_view payload) {
  std::optional<ScannedValue> scanned = scanItemId(payload);
  // Without a scanned id, randomIdBytes random bytes give 16 hexadecimal digits, and an absent
  // randomHex result passes through as absent.
  if (!scanned) {
    return randomHex(randomIdBytes);
  }
  return std::move(scanned->value);
}

IdOrigin itemIdOrigin(std::string_view payload) {
  std::optional<ScannedValue> scanned = scanItemId(payload);
  if (!scanned) {
    return {};
  }
  // The offset where the scan found the id decides whether that id sat inside the tool input.
  const IdSource source =
      insideToolInput(payload, scanned->at) ? IdSource::toolInput : IdSource::text;
  return {source, std::move(scanned->value)};
}

}  // namespace zel
