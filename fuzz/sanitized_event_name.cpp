// sanitizedEventName and eventFileName on fuzzed event names. Input: one
// byte that chooses an absent name and the id's length, then the name.
#include <string>

#include "fuzz/check.h"
#include "hook/platform/unicode.h"
#include "hook/relay/event.h"
#include "hook/spool/names.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const unsigned char choice = data[0];
  const std::string_view name = zel::fuzz::bytesOf(data + 1, size - 1);
  const std::optional<std::string_view> given =
      (choice & 1) != 0 ? std::nullopt : std::optional<std::string_view>(name);
  const std::string sanitized = zel::sanitizedEventName(given);

  // Never empty, valid UTF-8, at most 32 scalars, each a letter, mark or
  // number: so never a separator, a dot, a NUL or white space.
  FUZZ_CHECK(!sanitized.empty());
  FUZZ_CHECK(zel::isValidUtf8(sanitized));
  FUZZ_CHECK(sanitized.find('/') == std::string::npos);
  FUZZ_CHECK(sanitized.find('\0') == std::string::npos);
  size_t scalars = 0;
  for (size_t position = 0; position < sanitized.size();) {
    const std::optional<char32_t> scalar = zel::nextScalar(sanitized, position);
    FUZZ_CHECK(scalar && zel::isLetterMarkOrNumber(*scalar));
    ++scalars;
  }
  FUZZ_CHECK(scalars <= 32);
  FUZZ_CHECK(zel::sanitizedEventName(sanitized) == sanitized);
  if (!given) {
    FUZZ_CHECK(sanitized == "unknown");
  }

  // The file name fits in 255 bytes, holds no separator and keeps the id
  // whole; its name part is a prefix of the sanitized name, cut between
  // scalars.
  const std::string plain(choice >> 1, 'i');
  const std::string id = choice >= 128 ? zel::names::retryId(plain) : plain;
  const std::string idText = id.empty() ? "0" : id;
  const std::string file = zel::eventFileName(sanitized, idText);
  FUZZ_CHECK(file.size() <= 255);
  FUZZ_CHECK(file.starts_with(zel::names::eventPrefix));
  FUZZ_CHECK(file.ends_with("-" + idText + std::string(zel::names::itemSuffix)));
  FUZZ_CHECK(file.find('/') == std::string::npos);
  FUZZ_CHECK(zel::isValidUtf8(file));
  const std::string_view part = std::string_view(file).substr(
      zel::names::eventPrefix.size(), file.size() - zel::names::eventFileFixedSize - idText.size());
  FUZZ_CHECK(!part.empty());
  FUZZ_CHECK(sanitized.starts_with(part));
  return 0;
}
