/*
 * Checks the describe helpers on sample modes, durations at each unit's boundaries, and numbers
 * around a thousand and below zero.
 */
#include "doctor/describe.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace zel::doctor {
namespace {

TEST(Describe, WritersKindsDurationsAndNumbers) {
  EXPECT_EQ(otherWriters(0775), "its group");
  EXPECT_EQ(otherWriters(0757), "others");
  // The sticky bit in 01777 changes nothing about who may write.
  EXPECT_EQ(otherWriters(01777), "its group and others");
  EXPECT_EQ(otherWriters(0755), "");
  EXPECT_EQ(fileKind(S_IFIFO | 0600), "a FIFO");
  EXPECT_EQ(fileKind(S_IFLNK | 0777), "a symbolic link");
  EXPECT_EQ(fileKind(S_IFREG | 0600), "a regular file");
  // Each duration is paired with its expected text, and the seconds are printed on failure.
  const struct {
    int64_t seconds;
    std::string text;
  } durations[] = {
      {-5, "0 s"},   {0, "0 s"},          {59, "59 s"},   {60, "1 min"},      {3599, "59 min"},
      {3600, "1 h"}, {3660, "1 h 1 min"}, {86400, "1 d"}, {90000, "1 d 1 h"},
  };
  for (const auto& d : durations) {
    EXPECT_EQ(durationText(d.seconds), d.text) << d.seconds;
  }
  EXPECT_EQ(groupedNumber(0), "0");
  EXPECT_EQ(groupedNumber(999), "999");
  EXPECT_EQ(groupedNumber(1000), "1,000");
  EXPECT_EQ(groupedNumber(1048576), "1,048,576");
  // The minus sign stays ahead of the first group.
  EXPECT_EQ(groupedNumber(-1234567), "-1,234,567");
}

}  // namespace
}  // namespace zel::doctor
