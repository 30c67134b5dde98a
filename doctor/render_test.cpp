/*
 * Checks how a doctor Report is rendered. renderJson must give one newline-terminated object whose
 * keys follow the Report and Finding fields, null where a value is unset, with a `_hex` companion
 * beside any text that holds bytes that are not UTF-8. renderText must give the summary and then
 * one line per finding, coloured only on request. renderRecordText must put a header, the
 * arguments and the attention variable before that same text. sample() builds the report most of
 * these tests share.
 */
#include "doctor/render.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zel::doctor {
namespace {

using nlohmann::json;

// Parses `text` strictly (invalid UTF-8 and lone surrogates are errors);
// a value that is discarded when it is no JSON at all.
json parse(const std::string& text) {
  return json::parse(text, nullptr, false);
}

// Holds one finding with every optional field set, added through add<Code> with a mend, and one
// added through plain add with none, so tests can see keys both present and absent.
Report sample() {
  Report report;
  report.relays = true;
  report.spool = "/home/ann/att.hooks";
  report.spoolUsable = true;
  report.summary = "zel-hook event Stop would publish evt-Stop-t1.json";
  Finding& finding = add<Code::responseTooLarge>(report, "2 responses lie in the spool",
                                                 "have the companion remove them");
  finding.path = "/home/ann/att.hooks/res-a.json";
  finding.count = 2;
  finding.ageSeconds = 90;
  finding.owner = 1000;
  // An octal mode; the JSON carries it as the string "0644", not as the number 420.
  finding.mode = 0644;
  add(report, Code::spoolWaiting, "0 entries wait");
  return report;
}

TEST(RenderJson, OneObjectWithEveryKey) {
  // A null record context leaves out the "recorded" key, as the last check confirms.
  const std::string text = renderJson(sample(), nullptr);
  ASSERT_EQ(text.back(), '\n');
  const json report = parse(text);
  ASSERT_FALSE(report.is_discarded()) << text;
  EXPECT_EQ(report["relays"], true);
  EXPECT_EQ(report["spool"], "/home/ann/att.hooks");
  EXPECT_EQ(report["spool_usable"], true);
  EXPECT_EQ(report["summary"], "zel-hook event Stop would publish evt-Stop-t1.json");
  ASSERT_EQ(report["findings"].size(), 2u);
  const json& first = report["findings"][0];
  EXPECT_EQ(first["level"], "warning");
  EXPECT_EQ(first["code"], "response-too-large");
  EXPECT_EQ(first["message"], "2 responses lie in the spool");
  // The renderer extends the mend given to add<> with a fixed reference for this code, so the
  // whole string is pinned.
  EXPECT_EQ(first["do"],
            "have the companion remove them (docs/protocol.md, rule 11 \"Answer in one step\")");
  EXPECT_EQ(first["path"], "/home/ann/att.hooks/res-a.json");
  EXPECT_EQ(first["count"], 2);
  EXPECT_EQ(first["age_seconds"], 90);
  EXPECT_EQ(first["owner"], 1000);
  EXPECT_EQ(first["mode"], "0644");
  const json& second = report["findings"][1];
  EXPECT_EQ(second["level"], "note");
  EXPECT_FALSE(second.contains("do"));
  EXPECT_FALSE(second.contains("path"));
  EXPECT_EQ(report.contains("recorded"), false);
}

// A default Report has relays and spool unset, rendered as null, and findings as an empty array;
// setting relays to false must render false, not null, so the key has three states.
TEST(RenderJson, RelaysIsNullWithoutAVerbAndSpoolNullWithoutAPath) {
  Report report;
  const json parsed = parse(renderJson(report, nullptr));
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_TRUE(parsed["relays"].is_null());
  EXPECT_TRUE(parsed["spool"].is_null());
  EXPECT_EQ(parsed["findings"], json::array());
  report.relays = false;
  EXPECT_EQ(parse(renderJson(report, nullptr))["relays"], false);
}

// Bytes that are not UTF-8 become U+FFFD in the text, with the exact bytes
// in hexadecimal beside it; control characters are escaped.
TEST(RenderJson, BytesThatAreNotUtf8) {
  const struct {
    std::string text;
    std::string shown;
    std::optional<std::string> hex;
  } cases[] = {
      {"plain", "plain", std::nullopt},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "61ff62"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "eda080"},  // a surrogate's bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "c0af"},                    // overlong "/"
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD", "637574e282"},
      {"quote\" back\\ nl\n tab\t bell\x07 del\x7F", "quote\" back\\ nl\n tab\t bell\x07 del\x7F",
       std::nullopt},
      {std::string("nul\0x", 5), std::string("nul\0x", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    Report report;
    // The same bytes go into the report's spool, the finding's path and its message, so escaping
    // is checked at the top level and per finding at once.
    report.spool = c.text;
    Finding& finding = add(report, Code::spoolUsable, "the spool " + c.text + " is usable");
    finding.path = c.text;
    const std::string text = renderJson(report, nullptr);
    EXPECT_EQ(text.find("\\ud"), std::string::npos) << text;  // no surrogate escapes
    const json parsed = parse(text);
    // Strict parsing rejects invalid UTF-8, so passing this assertion means every bad byte was
    // replaced before output.
    ASSERT_FALSE(parsed.is_discarded()) << ::testing::PrintToString(c.text) << ": " << text;
    EXPECT_EQ(parsed["spool"], c.shown) << ::testing::PrintToString(c.text);
    EXPECT_EQ(parsed["findings"][0]["path"], c.shown);
    if (c.hex) {
      EXPECT_EQ(parsed["spool_hex"], *c.hex);
      EXPECT_EQ(parsed["findings"][0]["path_hex"], *c.hex);
      // The message embeds c.text too, so any case with bad bytes also gives the message a hex
      // companion.
      EXPECT_TRUE(parsed["findings"][0].contains("message_hex"));
    } else {
      EXPECT_FALSE(parsed.contains("spool_hex")) << ::testing::PrintToString(c.text);
      EXPECT_FALSE(parsed["findings"][0].contains("path_hex"));
    }
  }
}

TEST(RenderJson, TheRecordsFacts) {
  // Arguments, the attention path, a time and a process id; the last argument holds a 0xFF byte,
  // which must show as the replacement character with text_hex 5374ff6f70.
  const RecordContext record{
      {"--record", "/tmp/r", "event", "St\xFFop"}, "/x/att.marker", "2026-01-05T10:00:00Z", 4242};
  const json parsed = parse(renderJson(sample(), &record));
  ASSERT_FALSE(parsed.is_discarded());
  const json& recorded = parsed["recorded"];
  EXPECT_EQ(recorded["time"], "2026-01-05T10:00:00Z");
  EXPECT_EQ(recorded["process"], 4242);
  EXPECT_EQ(recorded["attention"], "/x/att.marker");
  ASSERT_EQ(recorded["arguments"].size(), 4u);
  EXPECT_EQ(recorded["arguments"][2]["text"], "event");
  EXPECT_EQ(recorded["arguments"][3]["text"], "St\xEF\xBF\xBDop");
  EXPECT_EQ(recorded["arguments"][3]["text_hex"], "5374ff6f70");
  // With no arguments and no attention path, "attention" renders as null rather than being left
  // out.
  const RecordContext unset{{}, std::nullopt, "t", 1};
  EXPECT_TRUE(parse(renderJson(sample(), &unset))["recorded"]["attention"].is_null());
}

TEST(RenderText, OneFindingALineLevelFirstThenWhatToDo) {
  const std::string text = renderText(sample(), false);
  // The summary comes first; levels are padded to the width of "warning", so "note" is followed by
  // four spaces and codes line up.
  EXPECT_EQ(text,
            "zel-hook event Stop would publish evt-Stop-t1.json\n"
            "warning response-too-large: 2 responses lie in the spool. Do: have the companion "
            "remove them (docs/protocol.md, rule 11 \"Answer in one step\")\n"
            "note    spool-waiting: 0 entries wait\n");
  // Without colour, no escape byte may appear at all.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // With colour, only the level word is wrapped in the ANSI yellow and reset sequences.
  const std::string coloured = renderText(sample(), true);
  EXPECT_NE(coloured.find("\x1b[33mwarning\x1b[0m response-too-large"), std::string::npos)
      << coloured;
}

// Text that would break a line or hide in it is shown escaped (printable).
TEST(RenderText, ControlCharactersAndBadBytesCannotBreakALine) {
  Report report;
  // Both the message and the mend carry a line-breaking character.
  add<Code::spoolUsable>(report, "a\nb", "c\rd");
  const std::string text = renderText(report, false);
  // Embedded line breaks are escaped, so the only newlines are the ones the renderer writes
  // itself.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("a\\u{a}b"), std::string::npos) << text;
}

TEST(RenderRecordText, HeaderArgumentsAndVariable) {
  // No attention path, so the variable's line must read "(not set)".
  const RecordContext record{
      {"--record", "/tmp/r", "event", "a b"}, std::nullopt, "2026-01-05T10:00:00Z", 7};
  const std::string text = renderRecordText(sample(), record);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "== zel-hook-doctor stood in for zel-hook at 2026-01-05T10:00:00Z, process 7");
  // An argument with a space is shell-quoted; the others are shown as they are.
  EXPECT_NE(text.find("\narguments: --record /tmp/r event 'a b'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nZEL_ATTENTION_FILE: (not set)\n"), std::string::npos) << text;
  // The record text embeds the plain text rendering unchanged after its header.
  EXPECT_NE(text.find(renderText(sample(), false)), std::string::npos);
}

}  // namespace
}  // namespace zel::doctor
