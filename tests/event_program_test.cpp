// The event verb, run as the host runs it.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/places.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace zel::testing {
namespace {

// Every invocation ends the same way: status 0, nothing on standard error.
class EventProgram : public ::testing::Test {
 protected:
  // The spool is created with mode 0700 before each test, and the assertion stops the test if it
  // cannot be made.
  void SetUp() override { ASSERT_EQ(mkdir(spool.c_str(), 0700), 0); }
  // After every test the spool must hold no temporary names, whatever the test did inside it.
  void TearDown() override { EXPECT_EQ(temporaryNames(spool), std::vector<std::string>{}); }

  // Puts the verb in front of the arguments, runs the hook against this fixture's spool, and
  // checks that it was quiet and printed nothing; the outcome is returned so callers can check how
  // much input was read.
  Outcome event(std::vector<std::string> arguments, std::string input) {
    arguments.insert(arguments.begin(), "event");
    Outcome outcome = runHook({arguments, std::move(input), {attentionFor(spool)}});
    expectQuiet(outcome);
    EXPECT_EQ(outcome.output, "");
    return outcome;
  }

  // Members are initialised in declaration order, so scratch must stay above spool, whose
  // initialiser calls scratch.at.
  Scratch scratch;
  std::string spool = scratch.at("attention.hooks");
};

TEST_F(EventProgram, RelaysSamplePayloadInTheEnvelope) {
  const std::string payload = *readFile(payloadsDirectory() + "/event-post-tool.json");
  event({"PostToolUse"}, payload);
  // Exactly one file must appear, named from the first argument and the payload's tool use id.
  ASSERT_EQ(listNames(spool), std::vector<std::string>{"evt-PostToolUse-toolu_01Post9.json"});
  const std::string content = *readFile(spool + "/evt-PostToolUse-toolu_01Post9.json");
  const std::string head = R"({"zel":1,"t":)";
  ASSERT_TRUE(content.starts_with(head));
  // The time is the text between the head and the next comma.
  const size_t digitsEnd = content.find(',', head.size());
  const std::string time = content.substr(head.size(), digitsEnd - head.size());
  // It must be thirteen digits with no leading zero.
  EXPECT_TRUE(std::regex_match(time, std::regex("[1-9][0-9]{12}"))) << time;
  // The payload is copied byte for byte after "p":, followed only by the closing brace.
  EXPECT_EQ(content.substr(digitsEnd), R"(,"p":)" + payload + "}");
  struct stat status {};
  ASSERT_EQ(stat((spool + "/evt-PostToolUse-toolu_01Post9.json").c_str(), &status), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits as well, so the file must have
  // exactly 0600 and nothing more.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(EventProgram, NamesAndPayloads) {
  const struct {
    std::vector<std::string> arguments;
    std::string payload;
    std::string fileName;  // A regular expression.
    std::string body;      // What stands after "p": and before the closing brace.
  } cases[] = {
      {{"Stop"}, R"({"tool_use_id":"t-1"})", "evt-Stop-t-1\\.json", R"({"tool_use_id":"t-1"})"},
      {{}, R"({"tool_use_id":"a"})", "evt-unknown-a\\.json", R"({"tool_use_id":"a"})"},
      {{""}, R"({"tool_use_id":"b"})", "evt-unknown-b\\.json", R"({"tool_use_id":"b"})"},
      {{"--wait", "5"}, R"({"tool_use_id":"c"})", "evt-wait-c\\.json", R"({"tool_use_id":"c"})"},
      {{"../../etc/x.y", "ignored"},
       R"({"tool_use_id":"d"})",
       "evt-etcxy-d\\.json",
       R"({"tool_use_id":"d"})"},
      {{"Ok\xF0\x9F\x98\x80\xCE\xA9\xFF"},
       R"({"tool_use_id":"e"})",
       "evt-Ok\xCE\xA9-e\\.json",
       R"({"tool_use_id":"e"})"},
      {{std::string(40, 'L')},
       R"({"tool_use_id":"f"})",
       "evt-" + std::string(32, 'L') + "-f\\.json",
       R"({"tool_use_id":"f"})"},
      {{"Empty"}, "", "evt-Empty-[0-9a-f]{16}\\.json", "null"},
      {{"NotJson"}, "not json\n", "evt-NotJson-[0-9a-f]{16}\\.json", "not json\n"},
      {{"Nul"},
       std::string("\0{\"tool_use_id\":\"g\"}\0", 21),
       "evt-Nul-g\\.json",
       std::string("\0{\"tool_use_id\":\"g\"}\0", 21)},
  };
  // The table covers several cases: a missing or empty name becomes "unknown"; leading dashes and
  // path characters are stripped; only the first argument counts; some non-ASCII bytes are dropped
  // while others are kept; names are cut to 32 characters; a payload without an id gets 16 hex
  // digits; an empty payload becomes null; and non-JSON or NUL-bearing input is kept raw. Each
  // case gets its own spool so that names from earlier cases cannot collide.
  for (const auto& c : cases) {
    Scratch local;
    const std::string dir = local.at("x.hooks");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "event");
    const Outcome outcome = runHook({arguments, c.payload, {attentionFor(dir)}});
    expectQuiet(outcome);
    const std::vector<std::string> names = listNames(dir);
    ASSERT_EQ(names.size(), 1u) << c.fileName;
    EXPECT_TRUE(std::regex_match(names[0], std::regex(c.fileName))) << names[0];
    const std::string content = *readFile(dir + "/" + names[0]);
    const size_t body = content.find(R"(,"p":)");
    ASSERT_NE(body, std::string::npos);
    // The offset 5 is the length of ,"p": so the substring starts at the body itself.
    EXPECT_EQ(content.substr(body + 5), c.body + "}") << c.fileName;
  }
}

TEST_F(EventProgram, InputCap) {
  std::string payload(1048576, 'x');
  // The 22 replaced bytes are the 21-byte JSON object plus a space, so exactly 1048576 bytes are
  // still accepted, trailing text included.
  payload.replace(0, 22, R"({"tool_use_id":"big"} )");
  event({"Big"}, payload);
  const std::optional<std::string> content = readFile(spool + "/evt-Big-big.json");
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->ends_with(payload + "}"));

  // Offset 16 is where big starts, so the id becomes bog, and the extra byte takes the input one
  // past the cap.
  payload.replace(16, 3, "bog");
  payload += 'x';
  const Outcome over = event({"Big"}, payload);
  EXPECT_FALSE(readFile(spool + "/evt-Big-bog.json"));
  // The oversized run publishes nothing, and only the earlier file remains.
  EXPECT_EQ(listNames(spool).size(), 1u);
  EXPECT_LT(over.inputConsumed, static_cast<long>(payload.size()) + 1);
}

TEST_F(EventProgram, NothingHappensWithoutTheVerb) {
  // The verb must be the first argument and match exactly; any other argument list means the hook
  // reads no input and writes nothing.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"Event"}, {"event "}, {"events"}, {"-x", "event"}, {"--help"}, {"EVENT", "Stop"}}) {
    const Outcome outcome = runHook({arguments, R"({"tool_use_id":"v"})", {attentionFor(spool)}});
    expectQuiet(outcome);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.inputConsumed, 0) << ::testing::PrintToString(arguments);
  }
  EXPECT_EQ(listNames(spool), std::vector<std::string>{});
}

TEST_F(EventProgram, UnusableSpoolDirectory) {
  writeFile(scratch.at("file.hooks"), "keep");
  ASSERT_EQ(symlink(spool.c_str(), scratch.at("link.hooks").c_str()), 0);
  // The spool is refused whether it is unset, empty, missing, a regular file, or a symbolic link
  // to a real spool; the link is not followed, since the real spool stays empty.
  const std::vector<std::string> environments[] = {
      {},
      {"ZEL_ATTENTION_FILE="},
      {attentionFor(scratch.at("missing.hooks"))},
      {attentionFor(scratch.at("file.hooks"))},
      {attentionFor(scratch.at("link.hooks"))},
  };
  const std::string payload = R"({"tool_use_id":"u"})";
  for (const auto& environment : environments) {
    const Outcome outcome = runHook({{"event", "Stop"}, payload, environment});
    expectQuiet(outcome);
    // Standard input is drained before the spool directory is looked up.
    EXPECT_EQ(outcome.inputConsumed, static_cast<long>(payload.size()));
  }
  EXPECT_EQ(listNames(spool), std::vector<std::string>{});
  EXPECT_EQ(readFile(scratch.at("file.hooks")), "keep");
}

TEST_F(EventProgram, DirectoryUnderTheEventName) {
  // A directory already holding the event's name survives, and the event is dropped without
  // leaving a temporary file.
  ASSERT_EQ(mkdir((spool + "/evt-Stop-d.json").c_str(), 0700), 0);
  event({"Stop"}, R"({"tool_use_id":"d"})");
  struct stat status {};
  ASSERT_EQ(lstat((spool + "/evt-Stop-d.json").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(listNames(spool), std::vector<std::string>{"evt-Stop-d.json"});
}

TEST_F(EventProgram, QuotaAndCounter) {
  fillDirectory(spool, "evt-old-", 1000);
  writeFile(spool + "/dropped", "not a number");
  event({"Stop"}, R"({"tool_use_id":"in"})");
  EXPECT_TRUE(readFile(spool + "/evt-Stop-in.json"));  // exactly 1000 before: published
  EXPECT_EQ(readFile(spool + "/dropped"), "not a number");

  // The spool now holds 1001 events plus the counter, so this event is over the quota, and the
  // unreadable counter starts again at 1.
  event({"Stop"}, R"({"tool_use_id":"out"})");
  EXPECT_FALSE(readFile(spool + "/evt-Stop-out.json"));
  EXPECT_EQ(readFile(spool + "/dropped"), "1");

  writeFile(scratch.at("target"), "7");
  ASSERT_EQ(unlink((spool + "/dropped").c_str()), 0);
  // A symbolic link as the counter is replaced rather than followed, so the target keeps 7.
  ASSERT_EQ(symlink(scratch.at("target").c_str(), (spool + "/dropped").c_str()), 0);
  event({"Stop"}, R"({"tool_use_id":"out"})");
  EXPECT_EQ(readFile(spool + "/dropped"), "1");
  EXPECT_EQ(readFile(scratch.at("target")), "7");

  // A counter of 65 digits counts as unreadable and restarts, and an empty payload is still
  // counted.
  writeFile(spool + "/dropped", std::string(65, '9'));
  event({"Stop"}, "");
  EXPECT_EQ(readFile(spool + "/dropped"), "1");
  event({"Stop"}, "");
  EXPECT_EQ(readFile(spool + "/dropped"), "2");
}

TEST_F(EventProgram, FifoAsCounterDoesNotBlock) {
  fillDirectory(spool, "req-", 1001);
  // A FIFO as the counter must not block the hook; it is treated as unreadable and replaced by a
  // file holding 1.
  ASSERT_EQ(mkfifo((spool + "/dropped").c_str(), 0600), 0);
  event({"Stop"}, "{}");
  EXPECT_EQ(readFile(spool + "/dropped"), "1");
}

}  // namespace
}  // namespace zel::testing
