// Entries that another process placed in the spool where the program
// expects its own files: symbolic links, directories, FIFOs and foreign
// files. The program follows no link, never blocks, changes nothing that it
// does not own and exits 0 quietly.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tests/support/trace.h"

namespace zel::testing {
namespace {

enum class Kind { linkToFile, linkToDirectory, danglingLink, directory, fifo, foreignFile };

const Kind kAllKinds[] = {Kind::linkToFile,   Kind::linkToDirectory,
                          Kind::danglingLink, Kind::directory,
                          Kind::fifo,         Kind::foreignFile};

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::linkToFile:
      return "link to a file";
    case Kind::linkToDirectory:
      return "link to a directory";
    case Kind::danglingLink:
      return "dangling link";
    case Kind::directory:
      return "directory";
    case Kind::fifo:
      return "FIFO";
    case Kind::foreignFile:
      return "another process's file";
  }
  return "";
}

const std::string kOutside = "outside the spool, never written";

class HostileSpool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(outsideDirectory.c_str(), 0700), 0);
    writeFile(outsideFile, kOutside);
  }
  void TearDown() override {
    EXPECT_EQ(temporaryNames(spool), std::vector<std::string>{});
    // Nothing outside the spool was written through a link.
    EXPECT_EQ(readFile(outsideFile), kOutside);
    EXPECT_EQ(listNames(outsideDirectory), std::vector<std::string>{});
  }

  // Places an entry of `kind` at `path`.
  void place(Kind kind, const std::string& path) {
    switch (kind) {
      case Kind::linkToFile:
        ASSERT_EQ(symlink(outsideFile.c_str(), path.c_str()), 0);
        break;
      case Kind::linkToDirectory:
        ASSERT_EQ(symlink(outsideDirectory.c_str(), path.c_str()), 0);
        break;
      case Kind::danglingLink:
        ASSERT_EQ(symlink(scratch.at("nowhere").c_str(), path.c_str()), 0);
        break;
      case Kind::directory:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
      case Kind::fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
      case Kind::foreignFile:
        writeFile(path, "another process's bytes");
        break;
    }
  }

  Outcome hook(std::vector<std::string> arguments, std::string input,
               const std::vector<std::string>& prefix = {}) {
    zel::testing::Run run{std::move(arguments), std::move(input), {attentionFor(spool)}};
    run.timeoutSeconds = 20;
    run.prefix = prefix;
    Outcome outcome = runHook(run);
    expectQuiet(outcome);
    return outcome;
  }

  // Removes everything from the spool, for the next case.
  void emptySpool() {
    for (const std::string& name : listNames(spool)) {
      const std::string path = spool + "/" + name;
      if (unlink(path.c_str()) != 0) {
        ASSERT_EQ(rmdir(path.c_str()), 0) << path;
      }
    }
  }

  Scratch scratch;
  std::string spool = scratch.at("attention.hooks");
  std::string outsideFile = scratch.at("outside");
  std::string outsideDirectory = scratch.at("outside-directory");
};

// A taken request name, whatever stands there, sends the request to the
// "-2" name; the entry under the plain name stays exactly as it was.
TEST_F(HostileSpool, RequestNameTaken) {
  const std::string payload = R"({"tool_use_id":"h","tool_name":"Bash"})";
  for (const Kind kind : kAllKinds) {
    SCOPED_TRACE(kindName(kind));
    place(kind, spool + "/req-h.json");
    writeFile(spool + "/res-h-2.json", "answer to the second name");
    std::map<std::string, std::string> expected = snapshot(spool);
    expected["req-h-2.json"] = payload;
    EXPECT_EQ(hook({"permission", "--wait", "5"}, payload).output, "answer to the second name");
    EXPECT_EQ(snapshot(spool), expected);
    emptySpool();
  }
}

// Both request names taken: nothing is published and nothing printed.
TEST_F(HostileSpool, BothRequestNamesTaken) {
  const std::string payload = R"({"tool_use_id":"h"})";
  for (const Kind kind : kAllKinds) {
    SCOPED_TRACE(kindName(kind));
    place(kind, spool + "/req-h.json");
    place(kind == Kind::fifo ? Kind::danglingLink : Kind::fifo, spool + "/req-h-2.json");
    const std::map<std::string, std::string> before = snapshot(spool);
    EXPECT_EQ(hook({"permission", "--wait", "5"}, payload).output, "");
    EXPECT_EQ(snapshot(spool), before);
    emptySpool();
  }
}

// An event replaces whatever stands under its name, except a directory
// (tested with the event verb's own tests): a link is replaced itself, never
// written through.
TEST_F(HostileSpool, EventNameTaken) {
  const std::string payload = R"({"tool_use_id":"h"})";
  static const std::regex envelope(R"(\{"zel":1,"t":[0-9]+,"p":\{"tool_use_id":"h"\}\})");
  for (const Kind kind : kAllKinds) {
    if (kind == Kind::directory) {
      continue;
    }
    SCOPED_TRACE(kindName(kind));
    place(kind, spool + "/evt-Stop-h.json");
    hook({"event", "Stop"}, payload);
    struct stat status {};
    ASSERT_EQ(lstat((spool + "/evt-Stop-h.json").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_TRUE(std::regex_match(readFile(spool + "/evt-Stop-h.json").value_or(""), envelope));
    EXPECT_EQ(listNames(spool), std::vector<std::string>{"evt-Stop-h.json"});
    emptySpool();
  }
}

// The counter, over the quota, as a directory stays a directory; as a
// dangling link or a link to a directory, it is replaced by a file holding 1.
// (A link to a file and a FIFO are tested with the event verb's own tests.)
TEST_F(HostileSpool, CounterTaken) {
  fillDirectory(spool, "evt-fill-", 1001);
  for (const Kind kind : {Kind::directory, Kind::danglingLink, Kind::linkToDirectory}) {
    SCOPED_TRACE(kindName(kind));
    place(kind, spool + "/dropped");
    std::map<std::string, std::string> expected = snapshot(spool);
    if (kind != Kind::directory) {
      expected["dropped"] = "1";
    }
    hook({"event", "Stop"}, R"({"tool_use_id":"over"})");
    EXPECT_EQ(snapshot(spool), expected);
    const std::string counter = spool + "/dropped";
    if (unlink(counter.c_str()) != 0) {
      ASSERT_EQ(rmdir(counter.c_str()), 0);
    }
  }
}

// The spool directory's own path as a link to a real directory, a dangling
// link or a FIFO: neither verb publishes anything or waits on anything.
TEST_F(HostileSpool, SpoolPathTaken) {
  ASSERT_EQ(rmdir(spool.c_str()), 0);
  for (const Kind kind : {Kind::linkToDirectory, Kind::danglingLink, Kind::fifo}) {
    SCOPED_TRACE(kindName(kind));
    place(kind, spool);
    hook({"event", "Stop"}, R"({"tool_use_id":"s"})");
    EXPECT_EQ(hook({"permission", "--wait", "5"}, R"({"tool_use_id":"s"})").output, "");
    ASSERT_EQ(unlink(spool.c_str()), 0);
  }
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
}

// A temporary name that another process already holds: the exclusive create
// fails, the publication is given up, and the entry is neither followed nor
// removed. The temporary name is made predictable under strace, which has
// getpid answer 4242 and lets the random draw for the name return without
// filling its zeroed buffer, so the name is .zel-hook-4242-00000000.tmp.
TEST_F(HostileSpool, TemporaryNameTaken) {
  const std::optional<std::string> strace = usableStrace();
  if (!strace) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  const std::string temporary = spool + "/.zel-hook-4242-00000000.tmp";
  struct Verb {
    std::vector<std::string> arguments;
    std::string payload;
  };
  const Verb verbs[] = {{{"event", "Stop"}, R"({"tool_use_id":"t"})"},
                        {{"permission", "--wait", "0.3"}, R"({"tool_use_id":"t"})"}};
  for (const Verb& verb : verbs) {
    // The draw for the temporary name is the one that asks for 4 bytes.
    zel::testing::Run run{verb.arguments, verb.payload, {attentionFor(spool)}};
    const Traced probe = runTraced(*strace, run, {});
    const std::optional<CallSite> draw = findCall(probe.log, "getrandom", {", 4, "});
    ASSERT_TRUE(draw);
    emptySpool();
    for (const Kind kind : kAllKinds) {
      SCOPED_TRACE(std::string(kindName(kind)) + " for " + verb.arguments.front());
      place(kind, temporary);
      const std::map<std::string, std::string> before = snapshot(spool);
      run.timeoutSeconds = 20;
      const Traced traced =
          runTraced(*strace, run,
                    {"-e", "inject=getpid:retval=4242", "-e",
                     "inject=getrandom:retval=4:when=" + std::to_string(draw->ordinal)});
      // The program did try the predicted name, and was refused.
      const std::vector<std::string> create =
          linesWith(traced.log, ".zel-hook-4242-00000000.tmp\", O_WRONLY");
      ASSERT_EQ(create.size(), 1u);
      EXPECT_NE(create.front().find("= -1 EEXIST"), std::string::npos) << create.front();
      expectQuiet(traced.outcome);
      EXPECT_EQ(traced.outcome.output, "");
      EXPECT_EQ(snapshot(spool), before);
      if (unlink(temporary.c_str()) != 0) {
        ASSERT_EQ(rmdir(temporary.c_str()), 0);
      }
    }
  }
}

// Every file the program publishes has the mode 0600, under a umask that
// would leave group and others able to read.
TEST_F(HostileSpool, PublishedFilesAre0600UnderUmask022) {
  const mode_t previous = umask(022);
  hook({"event", "Stop"}, R"({"tool_use_id":"m"})");
  hook({"permission", "--wait", "0.05"}, R"({"tool_use_id":"m"})");
  hook({"permission", "--wait", "0.05"}, R"({"tool_use_id":"m"})");
  fillDirectory(spool, "evt-fill-", 1001);
  hook({"event", "Stop"}, R"({"tool_use_id":"over"})");
  umask(previous);
  for (const char* name : {"evt-Stop-m.json", "req-m.json", "req-m-2.json", "dropped"}) {
    struct stat status {};
    ASSERT_EQ(lstat((spool + "/" + name).c_str(), &status), 0) << name;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
  }
}

}  // namespace
}  // namespace zel::testing
