#include "hook/spool/names.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::names {
namespace {

// The names the companion sees, byte for byte: a change here is a change of
// the protocol.
TEST(Names, AreFormedAsTheCompanionExpects) {
  EXPECT_EQ(eventFile("Stop", "0123abcd"), "evt-Stop-0123abcd.json");
  EXPECT_EQ(requestFile("toolu_01"), "req-toolu_01.json");
  EXPECT_EQ(responseFile("toolu_01"), "res-toolu_01.json");
  EXPECT_EQ(retryId("toolu_01"), "toolu_01-2");
  EXPECT_EQ(temporaryFile(4242, "00ff00ff"), ".zel-hook-4242-00ff00ff.tmp");
  EXPECT_EQ(eventFileFixedSize, eventFile("", "").size());
}

TEST(Names, EntryKindAndQuota) {
  struct Case {
    std::string_view name;
    EntryKind kind;
    bool counted;
  };
  const Case cases[] = {
      {"evt-Stop-1.json", EntryKind::event, true},
      {"req-1.json", EntryKind::request, true},
      {"req-1-2.json", EntryKind::request, true},
      {"res-1.json", EntryKind::response, false},
      {"dropped", EntryKind::counter, false},
      {".zel-hook-1-00000000.tmp", EntryKind::temporary, false},
      // A half-named item still takes a place in the quota.
      {"evt-", EntryKind::other, true},
      {"req-1.json.part", EntryKind::other, true},
      {"res-1.tmp", EntryKind::other, false},
      {"dropped.json", EntryKind::other, false},
      {"alive", EntryKind::presence, false},
      {"alive.json", EntryKind::other, false},
      {"", EntryKind::other, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entryKind(c.name), c.kind) << c.name;
    EXPECT_EQ(countsTowardQuota(c.name), c.counted) << c.name;
  }
}

TEST(Names, IdsComeBackOutOfNames) {
  EXPECT_EQ(requestId("req-abc-2.json"), "abc-2");
  EXPECT_EQ(responseId("res-abc.json"), "abc");
  EXPECT_EQ(requestId("res-abc.json"), std::nullopt);
  EXPECT_EQ(responseId("req-abc.json"), std::nullopt);
  // Prefix and suffix may not share bytes.
  EXPECT_EQ(requestId("req-.json"), "");
  EXPECT_EQ(requestId("req.json"), std::nullopt);
  EXPECT_EQ(responseForRequest("req-abc-2.json"), "res-abc-2.json");
  EXPECT_EQ(responseForRequest("evt-x-abc.json"), std::nullopt);
}

TEST(Names, AttentionFileAndSpool) {
  EXPECT_EQ(spoolForAttention("/tmp/att.marker"), "/tmp/att.hooks");
  EXPECT_EQ(spoolForAttention("/tmp/att"), "/tmp/att.hooks");
  EXPECT_EQ(spoolForAttention("/tmp/att.marker.marker"), "/tmp/att.marker.hooks");
  EXPECT_EQ(spoolForAttention(".marker"), ".hooks");
  EXPECT_EQ(spoolForAttention(""), "");
  // U+0600 ARABIC NUMBER SIGN is a Prepend character: it joins with the
  // full stop after it, so ".marker" is no suffix of its own there.
  EXPECT_EQ(spoolForAttention("/tmp/a\u0600.marker"), "/tmp/a\u0600.marker.hooks");
  EXPECT_EQ(attentionForSpool("/tmp/att.hooks"), "/tmp/att.marker");
  EXPECT_EQ(attentionForSpool("/tmp/att"), std::nullopt);
}

}  // namespace
}  // namespace zel::names
