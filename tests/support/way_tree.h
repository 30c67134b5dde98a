// Test support: one tree of directories and links around spools, and one
// table of the ways through it to a spool: what the walk decides, and what
// the doctor says about it. The tests of the walk, of the spool path, of
// the doctor's environment report and of the whole program all read them.
#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "hook/spool/spool.h"
#include "tests/support/scratch.h"

namespace zel::testing {

// The tree of wayTreeEntries, built under a fresh scratch directory.
struct WayTree {
  Scratch scratch;
  // Whether every entry meant for another user was given to it; chown
  // needs root, and without it those entries stay the user's.
  bool othersGiven = true;
};

// Builds every entry of the tree in `tree`; fails the running test when an
// entry cannot be made (giving one away aside).
void buildWayTree(WayTree& tree);

// One way to a spool through the tree.
struct WayRow {
  const char* label;
  std::string value;     // ZEL_ATTENTION_FILE below the tree, or relative to workFrom.
  std::string workFrom;  // The working directory for a relative value; empty when absolute.
  SpoolRefusal refusal;  // What the walk decides.
  std::string at;        // The entry refused below the tree; the spool when usable.
  bool othersEntry;      // Whether it leads through an entry of another user (needs root).
  std::string code;      // The doctor's finding about it.
  std::string mend;      // A part of the doctor's mend: {tree} stands for the tree's
                         // path, {uid} for the effective user id.
};

// Returns every row of the table, each label unique.
const std::vector<WayRow>& wayRows();

// Returns `text` with {tree} and {uid} filled in.
std::string filledIn(std::string_view text, const WayTree& tree);

// Returns the value of ZEL_ATTENTION_FILE for `row`: absolute below the
// tree, or as given for a relative one.
std::string attentionValue(const WayRow& row, const WayTree& tree);

// Returns the spool path as lookUpSpool forms it from attentionValue
// (names::spoolForAttention; relative for a relative value).
std::string formedCandidate(const WayRow& row, const WayTree& tree);

// Prints the row's label, for the names of failing cases.
void PrintTo(const WayRow& row, std::ostream* out);

// Returns why `row` cannot run where the tests run, or empty text when it
// can: a row through another user's entry needs them given away.
std::string whyRowCannotRun(const WayRow& row, const WayTree& tree);

// Returns a test name for `row`: its label with every byte that is not a
// letter or a digit made "_".
std::string rowName(const WayRow& row);

// Changes the working directory for as long as it lives, and back after.
class WorkingDirectory {
 public:
  // Moves to `directory` unless it is empty.
  explicit WorkingDirectory(const std::string& directory);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace zel::testing
