#include <sys/stat.h>

#include <gtest/gtest.h>

#include "hook/platform/user.h"
#include "hook/spool/spool.h"

namespace zel {
namespace {

TEST(Trust, OwnerAndWritePermission) {
  const uid_t self = effectiveUserId();
  const uid_t other = self == 65534 ? 65533 : 65534;
  const struct {
    uid_t owner;
    mode_t mode;
    bool owner_trusted;
    bool spool_trusted;
  } cases[] = {
      {self, 0700, true, true},     // the companion's own
      {self, 0755, true, true},     // others may look, not write
      {self, 0500, true, true},     // nobody may write
      {0, 0755, true, true},        // root's
      {self, 0770, true, false},    // group may write
      {self, 0720, true, false},    // group may write, not read
      {self, 0707, true, false},    // others may write
      {self, 0702, true, false},    // others may write, not read
      {self, 01777, true, false},   // the sticky bit does not help
      {0, 01777, true, false},      // nor does root's ownership
      {other, 0700, false, false},  // another user's
      {other, 0755, false, false},  // another user's, readable
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trustedOwner(c.owner), c.owner_trusted) << c.owner;
    EXPECT_EQ(trustedSpool(c.owner, S_IFDIR | c.mode), c.spool_trusted)
        << "owner " << c.owner << " mode " << std::oct << c.mode;
  }
}

}  // namespace
}  // namespace zel
