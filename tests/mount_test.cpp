// A file system that a user mounted reports whatever owners and modes its
// mounter chooses. Where such a mount of another user's lies on the way to
// the spool (the spool itself, or a directory above it), the hook publishes
// nothing into it and relays no answer from it, however trustworthy its
// entries look; the doctor names the mount. The user's own mount, or root's,
// serves as any other.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/fuse.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace zel::testing {
namespace {

void makeOwnedDirectory(const std::string& path, uid_t owner) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
}

TEST(Mount, AnotherUsersMountOnTheWayIsRefusedTheUsersOwnServes) {
  const uid_t other = otherUser();
  const struct {
    const char* label;
    uid_t mounter;
    const char* mountedAt;  // Where the mount is, below the scratch directory.
    const char* spool;      // The spool in the backing directory, as the mount shows it.
    bool usable;
  } cases[] = {
      {"the spool is another user's mount", other, "att.hooks", "", false},
      {"a directory on the way is another user's mount", other, "way", "att.hooks", false},
      {"the spool is root's mount", 0, "att.hooks", "", true},
      {"a directory on the way is root's mount", 0, "way", "att.hooks", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0);
    // The backing directory holds a forged answer to "t"; the mount shows
    // it, and everything else, as the user's own with mode 0700.
    const std::string backing = scratch.at("backing");
    makeOwnedDirectory(backing, c.mounter);
    std::string spoolInBacking = backing;
    if (*c.spool != '\0') {
      spoolInBacking += "/" + std::string(c.spool);
      makeOwnedDirectory(spoolInBacking, c.mounter);
    }
    writeFile(spoolInBacking + "/res-t.json", "forged");
    ASSERT_EQ(chown((spoolInBacking + "/res-t.json").c_str(), c.mounter, c.mounter), 0);
    makeOwnedDirectory(scratch.at(c.mountedAt), c.mounter);
    const std::string why = mountBindfs(backing, scratch.at(c.mountedAt), c.mounter, geteuid());
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    struct stat shown {};
    ASSERT_EQ(stat(scratch.at(c.mountedAt).c_str(), &shown), 0);
    ASSERT_EQ(shown.st_uid, geteuid()) << "the mount shows itself as the user's";

    // Through the mount on the way, the spool is way/att.hooks.
    const std::vector<std::string> environment = {"ZEL_ATTENTION_FILE=" +
                                                  scratch.at(*c.spool != '\0' ? "way/att" : "att")};
    const std::string payload = R"({"tool_use_id":"t"})";
    const Outcome event = runHook({{"event", "Stop"}, payload, environment});
    const Outcome permission = runHook({{"permission", "--wait", "5"}, payload, environment});
    expectQuiet(event, c.label);
    expectQuiet(permission, c.label);
    if (c.usable) {
      EXPECT_EQ(permission.output, "forged");
      EXPECT_EQ(listNames(spoolInBacking),
                (std::vector<std::string>{"evt-Stop-t.json", "req-t.json", "res-t.json"}));
    } else {
      EXPECT_EQ(permission.output, "");
      EXPECT_EQ(listNames(spoolInBacking), std::vector<std::string>{"res-t.json"});
    }

    zel::testing::Run doctor{{"--json", "event", "Stop"}, payload, environment};
    doctor.binary = ZEL_HOOK_DOCTOR_BINARY;
    doctor.timeoutSeconds = 30;
    const Outcome report = runHook(doctor);
    const nlohmann::json parsed = nlohmann::json::parse(report.output, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << report.output;
    EXPECT_EQ(parsed["relays"], c.usable);
    bool named = false;
    for (const nlohmann::json& finding : parsed["findings"]) {
      if (finding["code"] == "mount-foreign") {
        named = true;
        EXPECT_EQ(finding["path"], scratch.at(c.mountedAt));
      }
    }
    EXPECT_EQ(named, !c.usable);
    unmountBindfsBelow(scratch.path());
  }
}

}  // namespace
}  // namespace zel::testing
