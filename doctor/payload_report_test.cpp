/*
 * Tests reportPayload by building a spool in a scratch directory and calling it with a verb, a
 * payload and a spool state. Each call is then checked for the relays flag, the exact sequence of
 * finding codes, a fragment of the summary, and an unchanged spool. The main test is a table of
 * cases run one by one. Two further tests check the wording of the pass-through triage and which
 * sample payloads yield an id found inside the tool's input.
 */
#include "doctor/payload_report.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "hook/io/io.h"
#include "tests/support/places.h"
#include "tests/support/scratch.h"

namespace zel::doctor {
namespace {

using testing::Scratch;
using State = PayloadInput::State;

// What stands in the spool before the case runs.
enum class Entry { none, file, directory };

// One row of the table: the inputs first (arguments as the hook gets them, payload bytes, spool
// entries made beforehand, input state, spool usability, quota), then the expected relays, codes
// and summary fragment.
struct Case {
  const char* what;
  Arguments arguments;
  std::string payload;
  std::vector<std::pair<std::string, Entry>> entries;  // placed in the spool
  State state;
  bool usable;  // whether the spool is usable
  bool overQuota;
  // Expected absent only in the rows with no verb or with a notRead payload.
  std::optional<bool> relays;
  // Must match the findings exactly and in order, so an extra or missing finding fails the case.
  std::vector<Code> codes;
  // Checked with find, so the fragment may sit anywhere in the summary.
  std::string summary;  // a part of the summary
};

TEST(ReportPayload, WhatTheHookWouldDoWithIt) {
  using enum Code;
  // Carries a top-level tool_use_id t1, so a permission request for it is named req-t1.json and
  // its response res-t1.json.
  const std::string bash = R"({"tool_name":"Bash","tool_use_id":"t1","tool_input":{}})";
  // AskUserQuestion is passed through: under the permission verb the doctor reports an event file
  // named evt-PreToolUse-t1.json instead of a request.
  const std::string ask = R"({"tool_name":"AskUserQuestion","tool_use_id":"t1"})";
  // The bypassPermissions mode is also passed through, even though no tool_name is given.
  const std::string bypass = R"({"permission_mode":"bypassPermissions","tool_use_id":"t1"})";
  // Its only tool_use_id sits inside tool_input, so the request takes t9 and the idFromToolInput
  // finding appears.
  const std::string inner = R"({"tool_name":"mcp","tool_input":{"tool_use_id":"t9"}})";
  // Having no id at all gives idRandom, and the summary shows the name as starting with "req-<".
  const std::string noId = R"({"tool_name":"Bash"})";
  const std::string event = R"({"tool_use_id":"t1"})";
  // Boundaries the rows pin down: a payload of exactly inputCap bytes is reported normally, while
  // inputCap + 1 gives payloadTooLarge and relays false. An existing req-t1.json, file or
  // directory, moves the request to req-t1-2.json; both names taken stops the relay. A waiting res
  // file (not a directory) gives responseReady instead of a wait. A wait of 601 is clamped while
  // 30 is not. Over quota or with no usable spool, relays is false and no wait finding follows.
  const Case cases[] = {
      {"no verb", {}, "", {}, State::notRead, true, false, std::nullopt, {}, "no verb"},
      {"unknown verb",
       {"Event", "Stop"},
       "",
       {},
       State::notRead,
       true,
       false,
       false,
       {unknownVerb},
       "does nothing"},
      {"event",
       {"event", "Stop"},
       event,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, eventFile},
       "would publish evt-Stop-t1.json"},
      {"event without a name",
       {"event"},
       event,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, eventFile},
       "would publish evt-unknown-t1.json"},
      {"event name sanitised",
       {"event", "pre-tool_use.v2"},
       event,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, eventFile},
       "evt-pretoolusev2-t1.json"},
      {"empty event",
       {"event", "Stop"},
       "",
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, eventFile},
       "would publish evt-Stop-<"},
      {"event replaces",
       {"event", "Stop"},
       event,
       {{"evt-Stop-t1.json", Entry::file}},
       State::read,
       true,
       false,
       true,
       {payloadSize, eventFile, eventReplaces},
       "would publish"},
      {"event blocked",
       {"event", "Stop"},
       event,
       {{"evt-Stop-t1.json", Entry::directory}},
       State::read,
       true,
       false,
       false,
       {payloadSize, eventFile, eventBlocked},
       "a directory"},
      {"event over quota",
       {"event", "Stop"},
       event,
       {},
       State::read,
       true,
       true,
       false,
       {payloadSize, eventFile},
       "over its quota"},
      {"event, no spool",
       {"event", "Stop"},
       event,
       {},
       State::read,
       false,
       false,
       false,
       {payloadSize, eventFile},
       "no usable spool"},
      {"no payload",
       {"event", "Stop"},
       "",
       {},
       State::notRead,
       true,
       false,
       std::nullopt,
       {noPayload},
       "no payload"},
      {"unreadable payload",
       {"permission"},
       std::string(inputCap + 1, 'x'),
       {},
       State::read,
       true,
       false,
       false,
       {payloadTooLarge},
       "over the cap"},
      {"payload at the cap",
       {"event", "Stop"},
       std::string(inputCap, 'x'),
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, eventFile},
       "would publish"},
      {"unreadable input",
       {"event", "Stop"},
       "",
       {},
       State::unreadable,
       true,
       false,
       false,
       {payloadUnreadable},
       "cannot be read"},
      {"empty request",
       {"permission"},
       "",
       {},
       State::read,
       true,
       false,
       false,
       {payloadSize, payloadEmpty},
       "empty"},
      {"request",
       {"permission", "--wait", "30"},
       bash,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, Code::wait},
       "would publish req-t1.json and wait for res-t1.json"},
      {"default wait",
       {"permission"},
       bash,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, Code::wait},
       "req-t1.json"},
      {"clamped wait",
       {"permission", "--wait", "601"},
       bash,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, waitClamped},
       "req-t1.json"},
      {"unreadable wait",
       {"permission", "--wait", "soon"},
       bash,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, waitUnreadable},
       "req-t1.json"},
      {"interactive tool",
       {"permission"},
       ask,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, passThrough, eventFile},
       "would publish evt-PreToolUse-t1.json"},
      {"pass-through mode",
       {"permission"},
       bypass,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, passThrough, eventFile},
       "evt-PreToolUse-t1.json"},
      {"pass-through over quota",
       {"permission"},
       bypass,
       {},
       State::read,
       true,
       true,
       false,
       {payloadSize, passThrough, eventFile},
       "over its quota"},
      {"random id",
       {"permission"},
       noId,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, idRandom, Code::wait},
       "would publish req-<"},
      {"id from the tool input",
       {"permission"},
       inner,
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, idFromToolInput, Code::wait},
       "req-t9.json"},
      {"request name taken",
       {"permission"},
       bash,
       {{"req-t1.json", Entry::file}},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, requestNameTaken, Code::wait},
       "would publish req-t1-2.json and wait for res-t1-2.json"},
      {"a directory holds the request name",
       {"permission"},
       bash,
       {{"req-t1.json", Entry::directory}},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, requestNameTaken, Code::wait},
       "req-t1-2.json"},
      {"both request names taken",
       {"permission"},
       bash,
       {{"req-t1.json", Entry::file}, {"req-t1-2.json", Entry::file}},
       State::read,
       true,
       false,
       false,
       {payloadSize, request, requestNamesTaken},
       "both request names"},
      {"response ready",
       {"permission"},
       bash,
       {{"res-t1.json", Entry::file}},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, responseReady},
       "relay the waiting res-t1.json"},
      {"a directory is no response",
       {"permission"},
       bash,
       {{"res-t1.json", Entry::directory}},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, Code::wait},
       "wait for res-t1.json"},
      {"response for the second name",
       {"permission"},
       bash,
       {{"req-t1.json", Entry::file}, {"res-t1-2.json", Entry::file}},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, requestNameTaken, responseReady},
       "res-t1-2.json at once"},
      {"request over quota",
       {"permission"},
       bash,
       {},
       State::read,
       true,
       true,
       false,
       {payloadSize, request},
       "over its quota"},
      // Without a spool the hook returns at once: no wait.
      {"request, no spool",
       {"permission", "--wait", "30"},
       bash,
       {},
       State::read,
       false,
       false,
       false,
       {payloadSize, request},
       "no usable spool, so the hook returns at once"},
      {"no payload, no spool",
       {"permission"},
       "",
       {},
       State::notRead,
       false,
       false,
       std::nullopt,
       {noPayload},
       "no payload"},
      {"no payload, a spool",
       {"permission"},
       "",
       {},
       State::notRead,
       true,
       false,
       std::nullopt,
       {noPayload, Code::wait},
       "no payload"},
      {"an id after the tool input",
       {"permission"},
       R"({"tool_name":"Bash","tool_input":{"a":{"b":1}},"tool_use_id":"t7"})",
       {},
       State::read,
       true,
       false,
       true,
       {payloadSize, request, Code::wait},
       "req-t7.json"},
  };
  // A fresh Scratch per case keeps one row's entries from showing up in the next row's spool.
  for (const Case& c : cases) {
    Scratch scratch;
    for (const auto& [name, entry] : c.entries) {
      if (entry == Entry::directory) {
        // Directories are placed to show a name can be taken by a non-file: this blocks an event,
        // takes a request name, yet counts as no response.
        ASSERT_EQ(mkdir(scratch.at(name).c_str(), 0700), 0);
      } else {
        testing::writeFile(scratch.at(name), "{}");
      }
    }
    // Taken before the call and compared after it, so any file reportPayload created, changed or
    // removed in the spool fails the case.
    const std::map<std::string, std::string> before = testing::snapshot(scratch.path());
    SpoolState spool;
    // Leaving directory unset is how a row models "no usable spool"; the quota flag is set either
    // way.
    if (c.usable) {
      spool.directory = scratch.path();
    }
    spool.overQuota = c.overQuota;
    Report report;
    // The braces build a PayloadInput in field order, state first and then bytes.
    reportPayload(c.arguments, {c.state, c.payload}, spool, report);
    EXPECT_EQ(report.relays, c.relays) << c.what;
    // Findings are compared by their code names, so a failing case prints names on both sides.
    std::vector<std::string_view> codes;
    for (const Finding& finding : report.findings) {
      codes.push_back(codeInfo(finding.code).name);
    }
    std::vector<std::string_view> expected;
    for (const Code code : c.codes) {
      expected.push_back(codeInfo(code).name);
    }
    EXPECT_EQ(codes, expected) << c.what;
    EXPECT_NE(report.summary.find(c.summary), std::string::npos)
        << c.what << ": " << report.summary;
    // Repeats the snapshot; a mismatch means the report wrote to the spool.
    EXPECT_EQ(testing::snapshot(scratch.path()), before) << c.what;
  }
}

// With no spool directory, acceptEdits on a Write tool is still passed through. Findings[1]
// follows payloadSize, and its message lists tool_name before permission_mode, the reverse of
// their order in the payload.
TEST(ReportPayload, TheTriageNamesTheKeysItFound) {
  Report report;
  reportPayload({"permission"},
                {State::read, R"({"permission_mode":"acceptEdits","tool_name":"Write"})"}, {},
                report);
  // Guards the findings[1] index below, so a short list fails the test instead of reading past the
  // end.
  ASSERT_GE(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[1].code, Code::passThrough);
  EXPECT_NE(report.findings[1].message.find("tool_name Write, permission_mode acceptEdits"),
            std::string::npos)
      << report.findings[1].message;
  EXPECT_NE(report.findings[1].message.find("the permission mode acceptEdits needs no decision"),
            std::string::npos)
      << report.findings[1].message;
}

// The sample payloads: only where the id the hook takes lies inside the
// tool's input does the doctor say so; a top-level tool_use_id after
// "tool_input" is the request's own.
TEST(ReportPayload, IdsFromTheToolInputInTheSamplePayloads) {
  // Each sample file is paired with whether its id comes from inside the tool's input.
  const struct {
    const char* file;
    bool fromToolInput;
  } cases[] = {
      {"permission-bash.json", false},      {"permission-edit-tricky.json", false},
      {"permission-mcp-nested.json", true},  // the first tool_use_id is the nested one
      {"permission-ask-user.json", false},  {"permission-accept-edits.json", false},
      {"event-stop.json", false},           {"event-post-tool.json", false},
  };
  // Each sample is run under both verbs: the request side reports idFromToolInput, while the event
  // side says so inside its eventFile message.
  for (const auto& c : cases) {
    const std::optional<std::string> payload =
        testing::readFile(testing::payloadsDirectory() + "/" + c.file);
    ASSERT_TRUE(payload) << c.file;
    for (const Arguments& arguments : {Arguments{"permission"}, Arguments{"event", "Stop"}}) {
      Report report;
      reportPayload(arguments, {State::read, *payload}, {}, report);
      bool request = false;
      bool event = false;
      for (const Finding& finding : report.findings) {
        request = request || finding.code == Code::idFromToolInput;
        event = event || (finding.code == Code::eventFile &&
                          finding.message.find("inside the tool's input") != std::string::npos);
      }
      // Either verb's sign counts, and only the nested mcp sample should show one.
      EXPECT_EQ(request || event, c.fromToolInput) << c.file << " " << arguments[0];
    }
  }
  // Its only tool_use_id nested inside the tool's input.
  Report report;
  // Here the id is inside an array within tool_input, so the scan must reach into nested arrays;
  // the third finding follows payloadSize and request.
  reportPayload({"permission"},
                {State::read, R"({"tool_name":"mcp","tool_input":{"a":[{"tool_use_id":"n1"}]}})"},
                {}, report);
  // Guards the findings[2] index below.
  ASSERT_GE(report.findings.size(), 3u);
  EXPECT_EQ(report.findings[2].code, Code::idFromToolInput);
}

}  // namespace
}  // namespace zel::doctor
