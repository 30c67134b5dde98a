/*
 * Builds a fixed tree of directories, files, FIFOs and links under a scratch directory, and holds
 * a table of ways through it to a spool, each with the refusal, refused entry and doctor finding
 * the tests expect. buildWayTree creates kEntries in order, and link targets are written as text,
 * so a target need not exist yet. Entries marked for another user are handed over with lchown;
 * when that fails, WayTree::othersGiven turns false and whyRowCannotRun tells tests which rows
 * cannot run. filledIn, attentionValue and formedCandidate turn a row's text into paths under the
 * tree, and WorkingDirectory sets the working directory for rows with a relative value.
 */
#include "tests/support/way_tree.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hook/spool/names.h"

namespace zel::testing {

namespace {

// The kinds of entry buildWayTree can make.
enum class Kind { directory, link, file, fifo };

// One entry of the tree, made in order.
struct TreeEntry {
  std::string path;  // Below the tree.
  Kind kind;
  mode_t mode;         // Directories only; the umask does not apply.
  std::string target;  // Links only; {tree} is filled in.
  bool others;         // Given to another user.
};

using enum Kind;
using enum SpoolRefusal;

// Made in this order, each parent before what lies in it. An entry for another user is handed over
// right after it is made, so its children get created inside it only when chown worked (as root)
// or when the handover failed and it stayed the user's. loop1 and loop2 point at each other.
const std::vector<TreeEntry> kEntries = {
    {"private", directory, 0700, "", false},
    {"private/att.hooks", directory, 0700, "", false},
    {"private/file.hooks", file, 0, "", false},
    {"private/file", file, 0, "", false},
    {"private/fifo.hooks", fifo, 0, "", false},
    {"private/spoollink.hooks", link, 0, "att.hooks", false},
    {"private/up", link, 0, "../open/sub", false},
    {"private/absolute", link, 0, "{tree}/private", false},
    {"private/inner", link, 0, "../deep/inner", false},
    {"private/loop1", link, 0, "loop2", false},
    {"private/loop2", link, 0, "loop1", false},
    {"open", directory, 0777, "", false},
    {"open/att.hooks", directory, 0700, "", false},
    {"open/sub", directory, 0700, "", false},
    {"open/sub/att.hooks", directory, 0700, "", false},
    {"group", directory, 0770, "", false},
    {"group/att.hooks", directory, 0700, "", false},
    {"theirs", directory, 0755, "", true},
    {"theirs/att.hooks", directory, 0700, "", false},
    {"sticky", directory, 01777, "", false},
    {"sticky/att.hooks", directory, 0700, "", false},
    {"sticky/mine", directory, 0700, "", false},
    {"sticky/mine/att.hooks", directory, 0700, "", false},
    {"sticky/foreign", directory, 0755, "", true},
    {"sticky/foreign/att.hooks", directory, 0700, "", false},
    {"sticky/mylink", link, 0, "../private", false},
    {"sticky/theirlink", link, 0, "../private", true},
    {"deep", directory, 0700, "", false},
    {"deep/inner", directory, 0700, "", false},
    {"deep/att.hooks", directory, 0700, "", false},
    {"spools", directory, 0700, "", false},
    {"spools/readable.hooks", directory, 0755, "", false},
    {"spools/group.hooks", directory, 0770, "", false},
    {"spools/open.hooks", directory, 0777, "", false},
    {"spools/sticky.hooks", directory, 01777, "", false},
    {"spools/theirs.hooks", directory, 0700, "", true},
    {"spools/theirs-readable.hooks", directory, 0755, "", true},
    {"spools/link.hooks", link, 0, "group.hooks", false},
};

// Fields follow WayRow's order: label, value, workFrom, refusal, at, othersEntry, code, mend. The
// at column expects a value such as "private/att.marker" to lead to the spool "private/att.hooks".
const std::vector<WayRow> kRows = {
    {"a private spool", "private/att.marker", "", none, "private/att.hooks", false, "spool-usable",
     ""},
    {"a dot on the way", "private/./att.marker", "", none, "private/att.hooks", false,
     "spool-usable", ""},
    {"a double slash on the way", "private//att", "", none, "private/att.hooks", false,
     "spool-usable", ""},
    {"a spool others may read", "spools/readable", "", none, "spools/readable.hooks", false,
     "spool-usable", ""},
    // Somebody who may write above the spool could swap it for a link.
    {"a directory above that others may write", "open/sub/att", "", writableByOthers, "open", false,
     "way-writable-by-others", "chmod go-w {tree}/open"},
    {"the spool right in a directory others may write", "open/att", "", writableByOthers, "open",
     false, "way-writable-by-others", "chmod go-w {tree}/open"},
    {"a directory above that its group may write", "group/att", "", writableByOthers, "group",
     false, "way-writable-by-others", "chmod go-w {tree}/group"},
    {"another user's directory above", "theirs/att", "", foreignOwner, "theirs", true,
     "way-foreign-owner", "directories of your own"},
    // A sticky directory waives the write test, not the owner test of the
    // entry taken from it.
    {"a spool in a sticky directory", "sticky/att", "", none, "sticky/att.hooks", false,
     "spool-usable", ""},
    {"a private directory in a sticky one", "sticky/mine/att", "", none, "sticky/mine/att.hooks",
     false, "spool-usable", ""},
    {"another user's directory in a sticky one", "sticky/foreign/att", "", foreignEntry,
     "sticky/foreign", true, "way-foreign-entry", "mkdir -m 700"},
    {"the user's own link in a sticky directory", "sticky/mylink/att", "", none,
     "private/att.hooks", false, "spool-usable", ""},
    {"another user's link in a sticky directory", "sticky/theirlink/att", "", foreignEntry,
     "sticky/theirlink", true, "way-foreign-entry", "mkdir -m 700"},
    // The directories a link leads through are checked as well.
    {"the user's link through a directory others may write", "private/up/att", "", writableByOthers,
     "open", false, "way-writable-by-others", "chmod go-w {tree}/open"},
    {"an absolute link on the way", "private/absolute/att", "", none, "private/att.hooks", false,
     "spool-usable", ""},
    // ".." after a link is the physical parent: deep, not private.
    {"dot-dot after a link", "private/inner/../att", "", none, "deep/att.hooks", false,
     "spool-usable", ""},
    // The 41st link followed is loop1 again.
    {"a loop of links on the way", "private/loop1/att", "", tooManyLinks, "private/loop1", false,
     "way-too-many-links", "without the loop"},
    {"a link as the spool", "private/spoollink", "", symbolicLink, "private/spoollink.hooks", false,
     "spool-symbolic-link", "real directory"},
    {"a link as the spool, to a spool others may write", "spools/link", "", symbolicLink,
     "spools/link.hooks", false, "spool-symbolic-link", "real directory"},
    {"a file as the spool", "private/file", "", notDirectory, "private/file.hooks", false,
     "spool-not-directory", "remove it"},
    {"a FIFO as the spool", "private/fifo", "", notDirectory, "private/fifo.hooks", false,
     "spool-not-directory", "remove it"},
    {"a file on the way", "private/file/att", "", notDirectory, "private/file", false,
     "way-not-directory", "ZEL_ATTENTION_FILE"},
    {"a file named like a spool on the way", "private/file.hooks/x", "", notDirectory,
     "private/file.hooks", false, "way-not-directory", "ZEL_ATTENTION_FILE"},
    {"no spool", "private/none", "", missing, "private/none.hooks", false, "spool-missing",
     "mkdir -m 700 {tree}/private/none.hooks"},
    {"a missing directory on the way", "nowhere/att", "", missing, "nowhere", false, "way-missing",
     "mkdir -m 700 -p {tree}/nowhere"},
    {"a spool others may write", "spools/open", "", writableByOthers, "spools/open.hooks", false,
     "spool-writable-by-others", "chmod go-w {tree}/spools/open.hooks"},
    {"a spool its group may write", "spools/group", "", writableByOthers, "spools/group.hooks",
     false, "spool-writable-by-others", "chmod go-w {tree}/spools/group.hooks"},
    {"a sticky spool others may write", "spools/sticky", "", writableByOthers,
     "spools/sticky.hooks", false, "spool-writable-by-others",
     "chmod go-w {tree}/spools/sticky.hooks"},
    {"another user's spool", "spools/theirs", "", foreignOwner, "spools/theirs.hooks", true,
     "spool-foreign-owner", "chown {uid}"},
    {"another user's spool others may read", "spools/theirs-readable", "", foreignOwner,
     "spools/theirs-readable.hooks", true, "spool-foreign-owner", "chown {uid}"},
    // A relative value starts from the working directory, checked from "/".
    {"a relative value from a private directory", "att.marker", "private", none,
     "private/att.hooks", false, "spool-usable", ""},
    {"a relative value up and back", "../private/att", "private", none, "private/att.hooks", false,
     "spool-usable", ""},
    {"a relative value under a directory others may write", "att.marker", "open/sub",
     writableByOthers, "open", false, "way-writable-by-others", "chmod go-w {tree}/open"},
};

}  // namespace

void buildWayTree(WayTree& tree) {
  for (const TreeEntry& entry : kEntries) {
    const std::string path = tree.scratch.at(entry.path);
    switch (entry.kind) {
      case Kind::directory:
        // mkdir's mode is masked by the umask and chmod's is not, so the exact mode, such as 01777
        // for a sticky directory, is set with chmod afterwards.
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), entry.mode), 0) << path;
        break;
      case Kind::link:
        // A target may hold {tree}; filled in with the scratch path, it makes "private/absolute"
        // an absolute link into this tree.
        ASSERT_EQ(symlink(filledIn(entry.target, tree).c_str(), path.c_str()), 0) << path;
        break;
      case Kind::file:
        writeFile(path, "");
        break;
      case Kind::fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        break;
    }
    // lchown changes a link itself rather than its target, as "sticky/theirlink" needs. One
    // failure marks the whole tree, not the single entry.
    if (entry.others && lchown(path.c_str(), otherUser(), otherUser()) != 0) {
      tree.othersGiven = false;
    }
  }
}

// Returns the same table on every call, so references to rows stay valid across tests.
const std::vector<WayRow>& wayRows() {
  return kRows;
}

std::string filledIn(std::string_view text, const WayTree& tree) {
  std::string filled;
  for (size_t at = 0; at < text.size();) {
    // 6 and 5 are the lengths of "{tree}" and "{uid}". Example: "chmod go-w {tree}/open" with the
    // scratch path /tmp/zel-hook-test-abc gives "chmod go-w /tmp/zel-hook-test-abc/open"; any
    // other byte is copied as it is.
    if (text.substr(at).starts_with("{tree}")) {
      filled += tree.scratch.path();
      at += 6;
    } else if (text.substr(at).starts_with("{uid}")) {
      filled += std::to_string(geteuid());
      at += 5;
    } else {
      filled += text[at++];
    }
  }
  return filled;
}

std::string attentionValue(const WayRow& row, const WayTree& tree) {
  // A row with a workFrom keeps its value relative, to be resolved against the directory a
  // WorkingDirectory moves to; every other row's value becomes absolute below the tree.
  return row.workFrom.empty() ? tree.scratch.at(row.value) : row.value;
}

std::string formedCandidate(const WayRow& row, const WayTree& tree) {
  // Relies on names::spoolForAttention for the form, so a relative value gives a relative
  // candidate.
  return names::spoolForAttention(attentionValue(row, tree));
}

void PrintTo(const WayRow& row, std::ostream* out) {
  *out << row.label;
}

std::string whyRowCannotRun(const WayRow& row, const WayTree& tree) {
  // Only rows through another user's entry depend on othersGiven; every other row runs whether or
  // not chown worked.
  if (row.othersEntry && !tree.othersGiven) {
    return "the row \"" + std::string(row.label) +
           "\" gives an entry to another user, which needs root";
  }
  return "";
}

std::string rowName(const WayRow& row) {
  std::string name = row.label;
  for (char& c : name) {
    // Checks ASCII ranges rather than the locale. Example: "a dot on the way" becomes
    // "a_dot_on_the_way", and each byte of a multibyte character becomes its own "_".
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    c = kept ? c : '_';
  }
  return name;
}

WorkingDirectory::WorkingDirectory(const std::string& directory) {
  // An empty directory leaves previous_ empty, so the destructor does not move.
  if (directory.empty()) {
    return;
  }
  char here[PATH_MAX];
  // The current directory is saved before chdir so the destructor can return to it; a failure
  // marks the test failed and construction goes on.
  EXPECT_NE(getcwd(here, sizeof here), nullptr);
  previous_ = here;
  EXPECT_EQ(chdir(directory.c_str()), 0) << directory;
}

WorkingDirectory::~WorkingDirectory() {
  // Moves back only when the constructor recorded a directory to return to.
  if (!previous_.empty()) {
    EXPECT_EQ(chdir(previous_.c_str()), 0) << previous_;
  }
}

}  // namespace zel::testing
