// zel-hook-doctor as a whole program. On each fixture of one table of
// spools, broken in every way the doctor names, the doctor's verdict
// ("relays" and its exit status) is checked against what zel-hook really
// does with the same environment, command line and payload; the doctor
// changes nothing. Its JSON is read with a real JSON parser.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doctor/findings.h"
#include "hook/relay/event.h"
#include "hook/spool/names.h"
#include "tests/support/fuse.h"
#include "tests/support/holder.h"
#include "tests/support/places.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace zel::testing {
namespace {

using nlohmann::json;

std::string doctorBinary() {
  return builtDoctor();
}

json parse(const std::string& text) {
  return json::parse(text, nullptr, false);
}

Outcome runDoctor(std::vector<std::string> arguments, std::string input,
                  std::vector<std::string> environment) {
  zel::testing::Run run{std::move(arguments), std::move(input), std::move(environment)};
  run.binary = doctorBinary();
  run.timeoutSeconds = 30;
  return runHook(run);
}

// Every entry below `directory`, by relative path: a file's content, or a
// marker of its kind; directories are walked, links are not followed.
std::map<std::string, std::string> tree(const std::string& directory,
                                        const std::string& prefix = "") {
  std::map<std::string, std::string> entries;
  for (const auto& [name, content] : snapshot(directory)) {
    entries[prefix + name] = content;
    if (content == "<directory>") {
      entries.merge(tree(directory + "/" + name, prefix + name + "/"));
    }
  }
  return entries;
}

// The evt- and req- files that `after` holds and `before` did not, or holds
// changed: what the hook published, relative path to content.
std::map<std::string, std::string> publishedFiles(const std::map<std::string, std::string>& before,
                                                  const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> published;
  for (const auto& [path, content] : after) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!names::countsTowardQuota(name)) {
      continue;
    }
    const auto earlier = before.find(path);
    if (earlier == before.end() || earlier->second != content) {
      published[path] = content;
    }
  }
  return published;
}

// The file the doctor says the hook would publish, relative to `base`: the
// path of its event-file or request finding. Absent when it names none.
std::optional<std::string> predictedFile(const json& report, const std::string& base) {
  for (const json& finding : report["findings"]) {
    if ((finding["code"] == "event-file" || finding["code"] == "request") &&
        finding.contains("path")) {
      const std::string path = finding["path"].get<std::string>();
      if (path.starts_with(base + "/")) {
        return path.substr(base.size() + 1);
      }
      return path;
    }
  }
  return std::nullopt;
}

// Whether the file the hook published, at `path` with `content`, is the one
// the doctor predicted for `payload`: the same name (a drawn id where the
// doctor shows a placeholder for it), and the payload's bytes, whole for a
// request and in the envelope for an event.
void expectPredicted(std::string predicted, const std::string& path, const std::string& content,
                     const std::string& payload) {
  // "/./" names the same place as "/": a candidate made long by it is
  // predicted under the path as given.
  for (size_t dot = predicted.find("/./"); dot != std::string::npos;
       dot = predicted.find("/./", dot)) {
    predicted.erase(dot, 2);
  }
  const size_t digits = 2 * static_cast<size_t>(randomIdBytes);
  std::string placeholder = "<";
  placeholder += std::to_string(digits);
  placeholder += " random hexadecimal digits>";
  const size_t random = predicted.find(placeholder);
  if (random == std::string::npos) {
    EXPECT_EQ(path, predicted);
  } else {
    EXPECT_EQ(path.substr(0, random), predicted.substr(0, random)) << path;
    EXPECT_EQ(path.substr(std::min(path.size(), random + digits)),
              predicted.substr(random + placeholder.size()))
        << path;
    const std::string id = path.substr(random, digits);
    EXPECT_TRUE(id.size() == digits &&
                id.find_first_not_of("0123456789abcdef") == std::string::npos)
        << path;
  }
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (names::entryKind(name) == names::EntryKind::request) {
    EXPECT_EQ(content, payload) << path;
    return;
  }
  const std::string body = payload.empty() ? "null" : payload;
  const size_t head = content.find(",\"p\":");
  ASSERT_NE(head, std::string::npos) << path;
  EXPECT_TRUE(content.starts_with(R"({"zel":1,"t":)")) << path;
  EXPECT_EQ(content.substr(head + 5), body + "}") << path;
}

std::vector<std::string> codesIn(const json& report) {
  std::vector<std::string> codes;
  for (const json& finding : report["findings"]) {
    codes.push_back(finding["code"].get<std::string>());
  }
  return codes;
}

bool hasErrorFinding(const json& report) {
  for (const json& finding : report["findings"]) {
    if (finding["level"] == "error") {
      return true;
    }
  }
  return false;
}

// One fixture: a spool made in a fresh scratch directory, and how both
// programs are run on it.
struct Fixture {
  std::string label;
  std::string code;  // The finding this fixture is for.
  // Builds the fixture; returns false when it needs what the tests lack
  // (root). `spool` is where the attention value leads.
  std::function<bool(Scratch& scratch)> build;
  // ZEL_ATTENTION_FILE below the scratch directory; "-" for unset, "" for
  // empty; one that starts with "/" or "./" is taken as it is.
  std::string attention;
  std::vector<std::string> arguments;  // The hook's command line.
  std::string payload;
  bool fromDirectory = false;         // Standard input is a directory, which cannot be read.
  bool asOtherUser = false;           // Both run as otherUser() (needs root and setpriv).
  bool goneWorkingDirectory = false;  // Both run in a working directory that was removed.
  std::vector<std::string> doctorOptions = {"--json"};
  bool recorded = false;              // The doctor's report goes to the record file "record".
  int times = 1;                      // How many findings of `code` there are at least.
  std::vector<std::string> absent{};  // Codes the report must not hold.
  bool clean = false;                 // No finding above a note.
  // Who holds a lock on the spool's presence file while both programs run.
  enum class Holder { nobody, companion, killedCompanion } holder = Holder::nobody;
};

bool makeDirectory(const Scratch& scratch, const std::string& name, mode_t mode) {
  EXPECT_EQ(mkdir(scratch.at(name).c_str(), 0700), 0) << name;
  EXPECT_EQ(chmod(scratch.at(name).c_str(), mode), 0) << name;
  return true;
}

bool giveAway(const Scratch& scratch, const std::string& name) {
  return lchown(scratch.at(name).c_str(), otherUser(), otherUser()) == 0;
}

bool spool(const Scratch& scratch) {
  return makeDirectory(scratch, "att.hooks", 0700);
}

// Sets the modification time of `path` to `seconds` ago.
bool makeOld(const std::string& path, time_t seconds) {
  const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string samplePayload(const std::string& name) {
  return readFile(payloadsDirectory() + "/" + name).value_or("");
}

// A path below the scratch directory that "/." makes longer than the
// kernel takes, while the walk, which skips ".", finds it short.
std::string longCandidate() {
  std::string attention = "sub";
  while (attention.size() <= 4200) {
    attention += "/.";
  }
  return attention + "/att";
}

const std::string kEvent = R"({"tool_use_id":"t1","hook_event_name":"Stop"})";
const std::string kRequest = R"({"tool_name":"Bash","tool_use_id":"t1","tool_input":{}})";

std::vector<Fixture> fixtures() {
  const std::vector<std::string> event = {"event", "Stop"};
  const std::vector<std::string> permission = {"permission", "--wait", "0.3"};
  return {
      // Who runs the programs decides these: both run as uid 65534, so
      // that the kernel refuses what it refuses a user.
      {.label = "root's spool of mode 0755, run as a user",
       .code = "spool-not-writable",
       .build = [](Scratch& s) { return makeDirectory(s, "att.hooks", 0755); },
       .attention = "att",
       .arguments = event,
       .payload = kEvent,
       .asOtherUser = true,
       .absent = {"spool-usable"}},
      {.label = "root's spool of mode 0700, run as a user",
       .code = "spool-not-writable",
       .build = [](Scratch& s) { return makeDirectory(s, "att.hooks", 0700); },
       .attention = "att",
       .arguments = permission,
       .payload = kRequest,
       .asOtherUser = true,
       // No advice the user cannot follow, about what does not exist.
       .absent = {"spool-usable", "spool-unlistable", "dropped-unreadable"}},
      {.label = "root's response of mode 0600, run as a user",
       .code = "response-unreadable",
       .build =
           [](Scratch& s) {
             spool(s);
             writeFile(s.at("att.hooks/res-t1.json"), "allow");
             return chmod(s.at("att.hooks/res-t1.json").c_str(), 0600) == 0 &&
                    giveAway(s, "att.hooks");
           },
       .attention = "att",
       .arguments = permission,
       .payload = kRequest,
       .asOtherUser = true,
       .absent = {"response-ready"}},
      {.label = "a user's own spool, run as that user",
       .code = "spool-usable",
       .build = [](Scratch& s) { return spool(s) && giveAway(s, "att.hooks"); },
       .attention = "att",
       .arguments = permission,
       .payload = kRequest,
       .asOtherUser = true,
       .clean = true},
      {.label = "a candidate over 4,096 bytes made long by /./",
       .code = "spool-usable",
       .build =
           [](Scratch& s) {
             makeDirectory(s, "sub", 0700);
             return makeDirectory(s, "sub/att.hooks", 0700);
           },
       .attention = longCandidate(),
       .arguments = event,
       .payload = kEvent},
      {.label = "a round trip inside its grace",
       .code = "response-answered",
       .build =
           [](Scratch& s) {
             spool(s);
             writeFile(s.at("att.hooks/req-r1.json"), "{}");
             writeFile(s.at("att.hooks/res-r1.json"), "allow");
             return true;
           },
       .attention = "att",
       .arguments = event,
       .payload = kEvent,
       .clean = true},
      {.label = "a response whose request is gone",
       .code = "response-stray",
       .build =
           [](Scratch& s) {
             spool(s);
             writeFile(s.at("att.hooks/res-gone.json"), "allow");
             return makeOld(s.at("att.hooks/res-gone.json"), 30);
           },
       .attention = "att",
       .arguments = event,
       .payload = kEvent},
      {.label = "a request nobody has answered yet",
       .code = "requests-unanswered",
       .build =
           [](Scratch& s) {
             spool(s);
             writeFile(s.at("att.hooks/req-u1.json"), "{}");
             return makeOld(s.at("att.hooks/req-u1.json"), 30);
           },
       .attention = "att",
       .arguments = event,
       .payload = kEvent,
       .clean = true},
      {.label = "events nobody claims",
       .code = "events-unclaimed",
       .build =
           [](Scratch& s) {
             spool(s);
             writeFile(s.at("att.hooks/evt-Stop-old.json"), "{}");
             return makeOld(s.at("att.hooks/evt-Stop-old.json"), 60);
           },
       .attention = "att",
       .arguments = event,
       .payload = kEvent},
      {.label = "two directories on the way that others may write",
       .code = "way-writable-by-others",
       .build =
           [](Scratch& s) {
             makeDirectory(s, "open", 0777);
             makeDirectory(s, "open/more", 0775);
             return makeDirectory(s, "open/more/att.hooks", 0700);
           },
       .attention = "open/more/att",
       .arguments = event,
       .payload = kEvent,
       .times = 2},
      // The sample payloads: only the one whose first tool_use_id stands
      // inside tool_input takes its id from there.
      {.label = "sample event-post-tool.json",
       .code = "event-file",
       .build = spool,
       .attention = "att",
       .arguments = {"event", "PostToolUse"},
       .payload = samplePayload("event-post-tool.json"),
       .clean = true},
      {.label = "sample event-stop.json",
       .code = "id-random",
       .build = spool,
       .attention = "att",
       .arguments = permission,
       .payload = samplePayload("event-stop.json"),
       .clean = true},
      {.label = "sample permission-accept-edits.json",
       .code = "pass-through",
       .build = spool,
       .attention = "att",
       .arguments = permission,
       .payload = samplePayload("permission-accept-edits.json"),
       .clean = true},
      {.label = "sample permission-ask-user.json",
       .code = "pass-through",
       .build = spool,
       .attention = "att",
       .arguments = permission,
       .payload = samplePayload("permission-ask-user.json"),
       .clean = true},
      {.label = "sample permission-bash.json",
       .code = "request",
       .build = spool,
       .attention = "att",
       .arguments = permission,
       .payload = samplePayload("permission-bash.json"),
       .absent = {"id-from-tool-input"}},
      {.label = "sample permission-edit-tricky.json",
       .code = "request",
       .build = spool,
       .attention = "att",
       .arguments = permission,
       .payload = samplePayload("permission-edit-tricky.json"),
       .absent = {"id-from-tool-input"}},
      {.label = "sample permission-mcp-nested.json",
       .code = "id-from-tool-input",
       .build = spool,
       .attention = "att",
       .arguments = permission,
       .payload = samplePayload("permission-mcp-nested.json")},
      // The companion's presence: a request waits only for a companion that
      // runs; events are published whoever holds the file.
      {.label = "a companion that holds its presence file",
       .code = "companion-running",
       .build = spool,
       .attention = "att",
       .arguments = permission,
       .payload = kRequest,
       .clean = true,
       .holder = Fixture::Holder::companion},
      {.label = "a companion killed with SIGKILL, a request",
       .code = "companion-not-running",
       .build = spool,
       .attention = "att",
       .arguments = permission,
       .payload = kRequest,
       .absent = {"request-name-taken", "wait"},
       .holder = Fixture::Holder::killedCompanion},
      {.label = "a companion killed with SIGKILL, an event",
       .code = "companion-not-running",
       .build = spool,
       .attention = "att",
       .arguments = event,
       .payload = kEvent,
       .holder = Fixture::Holder::killedCompanion},
      {.label = "a companion that declares no presence",
       .code = "companion-undeclared",
       .build = spool,
       .attention = "att",
       .arguments = permission,
       .payload = kRequest,
       .clean = true},
      {.label = "a presence file its group may write",
       .code = "presence-refused",
       .build =
           [](Scratch& s) {
             spool(s);
             writeFile(s.at("att.hooks/alive"), "");
             return chmod(s.at("att.hooks/alive").c_str(), 0620) == 0;
           },
       .attention = "att",
       .arguments = permission,
       .payload = kRequest,
       .absent = {"companion-not-running"}},
      {"a usable spool, an event", "spool-usable", spool, "att", event, kEvent},
      {"a usable spool, a request", "spool-usable", spool, "att", permission, kRequest},
      {"a stale response answers at once", "response-ready",
       [](Scratch& s) {
         spool(s);
         writeFile(s.at("att.hooks/res-t1.json"), "allow");
         return true;
       },
       "att", permission, kRequest},
      {"the variable unset", "attention-unset", spool, "-", event, kEvent},
      {"the variable empty", "attention-empty", spool, "", event, kEvent},
      {"a relative path from a removed working directory", "no-working-directory", spool, "./att",
       event, kEvent, false, false, true},
      {"no spool", "spool-missing", [](Scratch&) { return true; }, "att", event, kEvent},
      {"a FIFO as the spool", "spool-not-directory",
       [](Scratch& s) { return mkfifo(s.at("att.hooks").c_str(), 0600) == 0; }, "att", permission,
       kRequest},
      {"a link as the spool", "spool-symbolic-link",
       [](Scratch& s) {
         makeDirectory(s, "real.hooks", 0700);
         return symlink("real.hooks", s.at("att.hooks").c_str()) == 0;
       },
       "att", event, kEvent},
      {"another user's spool", "spool-foreign-owner",
       [](Scratch& s) { return spool(s) && giveAway(s, "att.hooks"); }, "att", event, kEvent},
      {"a spool of mode 0775", "spool-writable-by-others",
       [](Scratch& s) { return makeDirectory(s, "att.hooks", 0775); }, "att", event, kEvent},
      {"a sticky spool of mode 1777", "spool-writable-by-others",
       [](Scratch& s) { return makeDirectory(s, "att.hooks", 01777); }, "att", permission,
       kRequest},
      {"a directory above the spool that others may write", "way-writable-by-others",
       [](Scratch& s) {
         makeDirectory(s, "open", 0777);
         return makeDirectory(s, "open/att.hooks", 0700);
       },
       "open/att", event, kEvent},
      {"another user's directory above the spool", "way-foreign-owner",
       [](Scratch& s) {
         makeDirectory(s, "theirs", 0755);
         makeDirectory(s, "theirs/att.hooks", 0700);
         return giveAway(s, "theirs");
       },
       "theirs/att", event, kEvent},
      {"another user's directory in a sticky one", "way-foreign-entry",
       [](Scratch& s) {
         makeDirectory(s, "sticky", 01777);
         makeDirectory(s, "sticky/theirs", 0755);
         makeDirectory(s, "sticky/theirs/att.hooks", 0700);
         return giveAway(s, "sticky/theirs");
       },
       "sticky/theirs/att", event, kEvent},
      {"a loop of links on the way", "way-too-many-links",
       [](Scratch& s) {
         return symlink("loop2", s.at("loop1").c_str()) == 0 &&
                symlink("loop1", s.at("loop2").c_str()) == 0;
       },
       "loop1/att", event, kEvent},
      {"a missing directory on the way", "way-missing", [](Scratch&) { return true; },
       "nowhere/att", event, kEvent},
      // Root's private directory, which another user may not enter: not
      // missing, and the doctor says whose it is.
      {"a directory on the way the user may not enter",
       "way-not-enterable",
       [](Scratch& s) {
         makeDirectory(s, "closed", 0700);
         return makeDirectory(s, "closed/att.hooks", 0700);
       },
       "closed/att",
       event,
       kEvent,
       false,
       true,
       false,
       {"--json"},
       false,
       1,
       {"way-missing"}},
      {"a file on the way", "way-not-directory",
       [](Scratch& s) {
         writeFile(s.at("file"), "");
         return true;
       },
       "file/att", event, kEvent},
      // Another user may not read where another process's working
      // directory link leads (/proc/1/cwd), though it may see the link.
      {"a link on the way that cannot be read", "way-link-unreadable",
       [](Scratch&) { return true; }, "/proc/1/cwd/zel-doctor-test", event, kEvent, false, true},
      {"another user's mount as the spool", "mount-foreign",
       [](Scratch& s) {
         const uid_t other = otherUser();
         return mkdir(s.at("backing").c_str(), 0700) == 0 &&
                chown(s.at("backing").c_str(), other, other) == 0 &&
                mkdir(s.at("att.hooks").c_str(), 0700) == 0 &&
                chown(s.at("att.hooks").c_str(), other, other) == 0 &&
                mountBindfs(s.at("backing"), s.at("att.hooks"), other, geteuid()).empty();
       },
       "att", event, kEvent},
      {"a full spool", "quota-full",
       [](Scratch& s) {
         spool(s);
         fillDirectory(s.at("att.hooks"), "evt-fill-", 1001);
         return true;
       },
       "att", event, kEvent},
      {"a payload over the cap", "payload-too-large", spool, "att", event,
       std::string(1048577, ' ')},
      {"a payload at the cap", "payload-size", spool, "att", event, std::string(1048576, ' ')},
      {"an empty request", "payload-empty", spool, "att", permission, ""},
      {"an empty event", "payload-size", spool, "att", event, ""},
      {"standard input that cannot be read", "payload-unreadable", spool, "att", event, "", true},
      {"no verb of the hook", "unknown-verb", spool, "att", {"Event", "Stop"}, kEvent},
      {"a directory at the event's name", "event-blocked",
       [](Scratch& s) {
         spool(s);
         return makeDirectory(s, "att.hooks/evt-Stop-t1.json", 0700);
       },
       "att", event, kEvent},
      {"a FIFO at the event's name", "event-replaces",
       [](Scratch& s) {
         spool(s);
         return mkfifo(s.at("att.hooks/evt-Stop-t1.json").c_str(), 0600) == 0;
       },
       "att", event, kEvent},
      {"the request name taken", "request-name-taken",
       [](Scratch& s) {
         spool(s);
         writeFile(s.at("att.hooks/req-t1.json"), "{}");
         return true;
       },
       "att", permission, kRequest},
      {"both request names taken", "request-names-taken",
       [](Scratch& s) {
         spool(s);
         writeFile(s.at("att.hooks/req-t1.json"), "{}");
         return mkfifo(s.at("att.hooks/req-t1-2.json").c_str(), 0600) == 0;
       },
       "att", permission, kRequest},
      {"a request that passes through", "pass-through", spool, "att", permission,
       R"({"permission_mode":"acceptEdits","tool_use_id":"t1"})"},
      {"another user's response", "response-foreign",
       [](Scratch& s) {
         spool(s);
         writeFile(s.at("att.hooks/res-t1.json"), "allow");
         return giveAway(s, "att.hooks/res-t1.json");
       },
       "att", permission, kRequest},
      {"a response others may write",
       "response-writable",
       [](Scratch& s) {
         spool(s);
         writeFile(s.at("att.hooks/res-t1.json"), "allow");
         return chmod(s.at("att.hooks/res-t1.json").c_str(), 0666) == 0;
       },
       "att",
       permission,
       kRequest,
       false,
       false,
       false,
       {"--json"},
       false,
       1,
       {"response-ready"}},
      {"a leftover temporary file", "temporary-left",
       [](Scratch& s) {
         spool(s);
         writeFile(s.at("att.hooks/.zel-hook-1-00000000.tmp"), "half");
         const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
         return utimensat(AT_FDCWD, s.at("att.hooks/.zel-hook-1-00000000.tmp").c_str(), old, 0) ==
                0;
       },
       "att", event, kEvent},
      {"a counter that is a directory", "dropped-unreadable",
       [](Scratch& s) {
         spool(s);
         return makeDirectory(s, "att.hooks/dropped", 0700);
       },
       "att", event, kEvent},
      {"an unreadable command line, recorded",
       "command-line",
       spool,
       "att",
       event,
       kEvent,
       false,
       false,
       false,
       {"--json", "--bogus", "--record", "record"},
       true},
      {"a stand-in on a full spool",
       "quota-full",
       [](Scratch& s) {
         spool(s);
         fillDirectory(s.at("att.hooks"), "req-fill-", 1001);
         return true;
       },
       "att",
       permission,
       kRequest,
       false,
       false,
       false,
       {"--record=record", "--json"},
       true},
  };
}

// What one run of both programs on a fixture gave.
struct Verdicts {
  bool built = true;
  std::map<std::string, std::string> published;  // What the hook published, path to content.
  std::optional<std::string> predicted;          // The file the doctor predicted.
  json report;
  int doctorStatus = -1;
};

Verdicts runBoth(const Fixture& fixture) {
  Verdicts verdicts;
  Scratch scratch;
  EXPECT_EQ(chmod(scratch.path().c_str(), 0711), 0);
  if (!fixture.build(scratch)) {
    verdicts.built = false;
    return verdicts;
  }
  std::optional<LockHolder> holder;
  if (fixture.holder != Fixture::Holder::nobody) {
    holder.emplace(scratch.at("att.hooks/alive"));
    EXPECT_TRUE(holder->holds());
    if (fixture.holder == Fixture::Holder::killedCompanion) {
      holder->kill();
    }
  }
  std::vector<std::string> environment;
  if (fixture.attention.starts_with('/') || fixture.attention.starts_with("./")) {
    environment.push_back("ZEL_ATTENTION_FILE=" + fixture.attention);
  } else if (fixture.attention != "-") {
    environment.push_back("ZEL_ATTENTION_FILE=" +
                          (fixture.attention.empty() ? "" : scratch.at(fixture.attention)));
  }
  std::string hook = hookBinary();
  std::string doctor = doctorBinary();
  std::vector<std::string> prefix;
  if (fixture.asOtherUser) {
    const std::optional<std::string> setpriv = findOnPath("setpriv");
    if (geteuid() != 0 || !setpriv) {
      verdicts.built = false;
      return verdicts;
    }
    // Copies that the other user may run, in a directory it may enter.
    for (std::string* binary : {&hook, &doctor}) {
      const std::string copy = scratch.at(binary == &hook ? "zel-hook" : "zel-hook-doctor");
      writeFile(copy, readFile(*binary).value_or(""));
      EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
      *binary = copy;
    }
    prefix = asOtherUser(*setpriv);
  }
  int input = -1;
  if (fixture.fromDirectory) {
    input = open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(input, 0);
  }
  const auto run = [&](const std::string& binary, std::vector<std::string> arguments,
                       const std::string& workingDirectory) {
    zel::testing::Run run{std::move(arguments), fixture.payload, environment};
    run.binary = binary;
    run.inputFrom = input;
    run.timeoutSeconds = 30;
    run.prefix = prefix;
    if (fixture.goneWorkingDirectory) {
      EXPECT_EQ(mkdir(workingDirectory.c_str(), 0700), 0);
      run.prefix = {"/bin/sh", "-c", R"(cd "$0" && rmdir "$0" && exec "$@")", workingDirectory};
    }
    return runHook(run);
  };

  const std::map<std::string, std::string> before = tree(scratch.path());
  std::vector<std::string> doctorArguments = fixture.doctorOptions;
  for (std::string& argument : doctorArguments) {
    if (argument == "record") {
      argument = scratch.at("record");
    } else if (argument == "--record=record") {
      argument = "--record=" + scratch.at("record");
    }
  }
  doctorArguments.insert(doctorArguments.end(), fixture.arguments.begin(), fixture.arguments.end());
  const Outcome doctorRun = run(doctor, doctorArguments, scratch.at("gone-doctor"));
  std::map<std::string, std::string> afterDoctor = tree(scratch.path());
  std::string reportText = doctorRun.output;
  if (fixture.recorded) {
    // The stand-in says nothing and exits 0; its report is in the record.
    EXPECT_EQ(doctorRun.output, "") << fixture.label;
    EXPECT_EQ(doctorRun.error, "") << fixture.label;
    reportText = readFile(scratch.at("record")).value_or("");
    afterDoctor.erase("record");
  }
  // The doctor changed nothing.
  EXPECT_EQ(afterDoctor, before) << fixture.label;
  verdicts.doctorStatus = doctorRun.exitStatus;
  verdicts.report = parse(reportText);
  if (!verdicts.report.is_discarded()) {
    verdicts.predicted = predictedFile(verdicts.report, scratch.path());
    // The companion that runs is named by its process id.
    if (fixture.holder == Fixture::Holder::companion) {
      for (const json& finding : verdicts.report["findings"]) {
        if (finding["code"] == "companion-running") {
          EXPECT_EQ(finding.value("pid", -1), holder->pid()) << finding.dump();
        }
      }
    }
  }

  const Outcome hookRun = run(hook, fixture.arguments, scratch.at("gone-hook"));
  expectQuiet(hookRun, fixture.label);
  std::map<std::string, std::string> afterHook = tree(scratch.path());
  afterHook.erase("record");
  verdicts.published = publishedFiles(before, afterHook);
  if (input >= 0) {
    close(input);
  }
  unmountBindfsBelow(scratch.path());
  return verdicts;
}

TEST(DoctorProgram, VerdictAgreesWithWhatTheHookDoes) {
  std::set<std::string> seen;
  std::vector<std::string> skipped;
  for (const Fixture& fixture : fixtures()) {
    SCOPED_TRACE(fixture.label);
    const Verdicts verdicts = runBoth(fixture);
    if (!verdicts.built) {
      skipped.push_back(fixture.label);
      continue;
    }
    const json& report = verdicts.report;
    ASSERT_FALSE(report.is_discarded()) << "the doctor's report is no JSON";
    ASSERT_TRUE(report["relays"].is_boolean());
    const bool hookPublished = !verdicts.published.empty();
    EXPECT_EQ(report["relays"].get<bool>(), hookPublished);
    // The very file: one, under the name the doctor gave, with the payload.
    if (report["relays"].get<bool>() && hookPublished) {
      EXPECT_EQ(verdicts.published.size(), 1u);
      ASSERT_TRUE(verdicts.predicted) << "the doctor names no file";
      const auto& [path, content] = *verdicts.published.begin();
      expectPredicted(*verdicts.predicted, path, content, fixture.payload);
    }
    const bool wrong = hasErrorFinding(report);
    const int expected = fixture.recorded ? 0 : (hookPublished && !wrong ? 0 : 1);
    EXPECT_EQ(verdicts.doctorStatus, expected);
    const std::vector<std::string> codes = codesIn(report);
    seen.insert(codes.begin(), codes.end());
    // Every piece of advice cites the guide, and none removes a request on
    // reading it, which hands a second request with the same id the first
    // one's answer.
    for (const json& finding : report["findings"]) {
      if (finding.contains("do")) {
        const std::string advice = finding["do"].get<std::string>();
        EXPECT_NE(advice.find(" (docs/protocol.md, "), std::string::npos) << advice;
        EXPECT_EQ(advice.find("once it has read it"), std::string::npos) << advice;
      }
    }
    EXPECT_GE(std::count(codes.begin(), codes.end(), fixture.code), fixture.times)
        << fixture.code << " not among " << ::testing::PrintToString(codes);
    for (const std::string& code : fixture.absent) {
      EXPECT_EQ(std::find(codes.begin(), codes.end(), code), codes.end())
          << code << " among " << ::testing::PrintToString(codes);
    }
    if (fixture.clean) {
      for (const json& finding : report["findings"]) {
        EXPECT_EQ(finding["level"], "note") << finding.dump();
      }
    }
  }
  // Every error the doctor can give showed on a row here, when every row ran.
  if (skipped.empty()) {
    for (const doctor::CodeInfo& info : doctor::allCodes()) {
      if (info.level == doctor::Level::error) {
        EXPECT_TRUE(seen.contains(std::string(info.name))) << info.name << " has no fixture";
      }
    }
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "rows that give entries to another user, or run as one, need root and "
                    "setpriv: "
                 << ::testing::PrintToString(skipped);
  }
}

// Paths and names that are not UTF-8 still make valid JSON: U+FFFD in the
// text, the exact bytes beside it.
TEST(DoctorProgram, NamesThatAreNotUtf8) {
  Scratch scratch;
  const std::string directory = scratch.at("caf\xE9");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string spool = directory + "/att.hooks";
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  writeFile(spool + "/res-\xFF\xFE.json", "allow");
  const Outcome outcome = runDoctor({"--json"}, "", {attentionFor(spool)});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
  const json report = parse(outcome.output);
  ASSERT_FALSE(report.is_discarded()) << outcome.output;
  EXPECT_EQ(report["spool"], scratch.at("caf\xEF\xBF\xBD") + "/att.hooks");
  std::string hex;
  for (const char c : spool) {
    const auto byte = static_cast<unsigned char>(c);
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 0x0F];
  }
  EXPECT_EQ(report["spool_hex"], hex);
  bool response = false;
  for (const json& finding : report["findings"]) {
    if (finding["code"] == "response-stray-fresh") {
      response = true;
      const std::string path = finding["path"].get<std::string>();
      EXPECT_TRUE(path.ends_with("/res-\xEF\xBF\xBD\xEF\xBF\xBD.json")) << path;
      EXPECT_TRUE(finding["path_hex"].get<std::string>().ends_with("2f7265732dfffe2e6a736f6e"));
    }
  }
  EXPECT_TRUE(response) << outcome.output;
}

// A path the user did not choose, such as a cloned repository's name, cannot
// reorder or hide what a line says: controls and format characters are
// escaped in the text, and written as \u escapes in the JSON, which reads
// back as the path.
TEST(DoctorProgram, HiddenCharactersInPathsAreShown) {
  Scratch scratch;
  const std::string directory = scratch.at("repo\u202Egnp.exe\u2066\u200F\x1b[2J");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string spool = directory + "/att.hooks";
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  ASSERT_EQ(chmod(spool.c_str(), 0770), 0);
  const Outcome text = runDoctor({}, "", {attentionFor(spool)});
  EXPECT_EQ(text.exitStatus, 1);
  for (const std::string hidden : {"\u202E", "\u2066", "\u200F", "\x1b"}) {
    EXPECT_EQ(text.output.find(hidden), std::string::npos) << text.output;
  }
  EXPECT_NE(text.output.find("repo\\u{202e}gnp.exe\\u{2066}\\u{200f}\\u{1b}[2J/att.hooks"),
            std::string::npos)
      << text.output;
  const Outcome object = runDoctor({"--json"}, "", {attentionFor(spool)});
  for (const std::string hidden : {"\u202E", "\u2066", "\u200F", "\x1b"}) {
    EXPECT_EQ(object.output.find(hidden), std::string::npos) << object.output;
  }
  EXPECT_NE(object.output.find("repo\\u202egnp.exe\\u2066\\u200f\\u001b[2J/att.hooks"),
            std::string::npos)
      << object.output;
  const json report = parse(object.output);
  ASSERT_FALSE(report.is_discarded()) << object.output;
  EXPECT_EQ(report["spool"], spool);
}

// The text form: the summary, then one finding a line, its level first.
TEST(DoctorProgram, TextOneFindingALine) {
  Scratch scratch;
  const std::string spool = scratch.at("att.hooks");
  ASSERT_EQ(mkdir(spool.c_str(), 0775), 0);
  ASSERT_EQ(chmod(spool.c_str(), 0775), 0);
  const Outcome outcome = runDoctor({"event", "Stop"}, kEvent, {attentionFor(spool)});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.error, "");
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = outcome.output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(outcome.output.substr(start, end - start));
  }
  ASSERT_GE(lines.size(), 2u) << outcome.output;
  EXPECT_EQ(lines[0], "zel-hook event Stop would publish nothing: there is no usable spool");
  EXPECT_EQ(lines[1], "error   spool-writable-by-others: the spool " + spool +
                          " may be written by its group (mode 0775), who could place answers in "
                          "it. Do: chmod go-w " +
                          spool +
                          " (docs/protocol.md, section 1 \"Where the spool directory is\")");
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("error ") || lines[i].starts_with("warning ") ||
                lines[i].starts_with("note "))
        << lines[i];
  }
}

// With --record the doctor stands in for the hook: it reads the payload
// whole, says nothing, exits 0, and appends its report to a 0600 file.
TEST(DoctorProgram, RecordStandsInQuietly) {
  Scratch scratch;
  const std::string spool = scratch.at("att.hooks");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  const std::string record = scratch.at("record.txt");
  const mode_t previous = umask(0);
  const Outcome first =
      runDoctor({"--record", record, "permission", "--wait", "9"}, kRequest, {attentionFor(spool)});
  umask(previous);
  expectQuiet(first, "first record");
  EXPECT_EQ(first.output, "");
  EXPECT_EQ(first.inputConsumed, static_cast<long>(kRequest.size()));
  struct stat status {};
  ASSERT_EQ(lstat(record.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const std::string text = readFile(record).value_or("");
  EXPECT_NE(text.find("arguments: --record " + record + " permission --wait 9\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ZEL_ATTENTION_FILE: " + attentionFor(spool).substr(19) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("note    record: "), std::string::npos) << text;
  EXPECT_NE(text.find("zel-hook permission --wait 9 would publish req-t1.json"), std::string::npos)
      << text;
  // Nothing was published: the stand-in relays nothing.
  EXPECT_EQ(listNames(spool), std::vector<std::string>{});

  // A second run appends; one whose command line cannot be read, without
  // ZEL_ATTENTION_FILE, still says nothing and exits 0.
  const Outcome second = runDoctor({"--record", record, "--bogus", "event"}, kEvent, {});
  expectQuiet(second, "second record");
  EXPECT_EQ(second.output, "");
  const std::string both = readFile(record).value_or("");
  EXPECT_TRUE(both.starts_with(text));
  EXPECT_NE(both.find("error   command-line: the doctor's command line cannot be read: unknown "
                      "option --bogus",
                      text.size()),
            std::string::npos)
      << both;
  EXPECT_NE(both.find("ZEL_ATTENTION_FILE: (not set)"), std::string::npos);
  // A record file it cannot name: nothing anywhere, exit 0 all the same.
  const Outcome third = runDoctor({"--record"}, kEvent, {});
  expectQuiet(third, "no record file");
  EXPECT_EQ(third.output, "");
}

// A symbolic link at the record file is never followed, even one that
// leads to a file of the user's; nor is another user's file written.
TEST(DoctorProgram, RecordThroughALinkIsRefused) {
  Scratch scratch;
  writeFile(scratch.at("target"), "untouched");
  ASSERT_EQ(symlink("target", scratch.at("record").c_str()), 0);
  ASSERT_EQ(symlink("absent", scratch.at("dangling").c_str()), 0);
  for (const char* name : {"record", "dangling"}) {
    const Outcome outcome = runDoctor({"--record", scratch.at(name), "event", "Stop"}, kEvent, {});
    expectQuiet(outcome, name);
    EXPECT_EQ(outcome.output, "");
  }
  EXPECT_EQ(readFile(scratch.at("target")), "untouched");
  EXPECT_EQ(readFile(scratch.at("absent")), std::nullopt);
  // Nor a file with another name, which another user may have made where
  // the system lets them link to a file of the user's.
  writeFile(scratch.at("mine"), "untouched");
  ASSERT_EQ(link(scratch.at("mine").c_str(), scratch.at("other-name").c_str()), 0);
  const Outcome linked =
      runDoctor({"--record", scratch.at("other-name"), "event", "Stop"}, kEvent, {});
  expectQuiet(linked, "a hard link");
  EXPECT_EQ(readFile(scratch.at("mine")), "untouched");
  writeFile(scratch.at("theirs"), "untouched");
  if (chown(scratch.at("theirs").c_str(), otherUser(), otherUser()) != 0) {
    GTEST_SKIP() << "giving the record file to another user needs root";
  }
  const Outcome outcome =
      runDoctor({"--record", scratch.at("theirs"), "event", "Stop"}, kEvent, {});
  expectQuiet(outcome, "theirs");
  EXPECT_EQ(readFile(scratch.at("theirs")), "untouched");
}

TEST(DoctorProgram, CommandLineOptionsAndVersion) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    bool error;          // something on standard error
    std::string output;  // standard output, or a part of it with "..."
  } cases[] = {
      {{"--version"}, 0, false, "zel-hook-doctor " ZEL_PROJECT_VERSION "\n"},
      {{"--help"}, 0, false, "usage: zel-hook-doctor ..."},
      {{"--bogus"}, 2, true, ""},
      {{"--json", "--json"}, 2, true, ""},
      {{"--record"}, 0, false, ""},  // a stand-in never fails
  };
  for (const auto& c : cases) {
    const Outcome outcome = runDoctor(c.arguments, "", {});
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(outcome.exitStatus, c.status) << label;
    EXPECT_EQ(!outcome.error.empty(), c.error) << label << ": " << outcome.error;
    if (c.output.ends_with("...")) {
      EXPECT_TRUE(outcome.output.starts_with(c.output.substr(0, c.output.size() - 3))) << label;
    } else {
      EXPECT_EQ(outcome.output, c.output) << label;
    }
  }
}

// Colour only on a terminal, and never with NO_COLOR set.
TEST(DoctorProgram, ColourOnlyOnATerminal) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
    GTEST_SKIP() << "no pseudo-terminal to write to";
  }
  const char* name = ptsname(terminal);
  ASSERT_NE(name, nullptr);
  const std::string device = name;
  const auto output = [&](std::vector<std::string> environment, bool onTerminal) {
    zel::testing::Run run{{}, "", std::move(environment)};
    run.binary = doctorBinary();
    int screen = -1;
    if (onTerminal) {
      screen = open(device.c_str(), O_RDWR | O_NOCTTY);
      EXPECT_GE(screen, 0);
      run.outputTo = screen;
    }
    const Outcome outcome = runHook(run);
    if (!onTerminal) {
      return outcome.output;
    }
    std::string shown;
    char buffer[4096];
    const int flags = fcntl(terminal, F_GETFL);
    fcntl(terminal, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;) {
      shown.append(buffer, static_cast<size_t>(count));
    }
    fcntl(terminal, F_SETFL, flags);
    close(screen);
    return shown;
  };
  // Without ZEL_ATTENTION_FILE there is an error to colour.
  EXPECT_NE(output({}, true).find("\x1b[1;31merror"), std::string::npos);
  EXPECT_EQ(output({"NO_COLOR=1"}, true).find('\x1b'), std::string::npos);
  EXPECT_EQ(output({}, false).find('\x1b'), std::string::npos);
  close(terminal);
}

}  // namespace
}  // namespace zel::testing
