#!/usr/bin/env python3
"""The citation check's own cases: each form of citation the documents use
is found, what is no citation (a file name, a path, a constant) is not, and
a citation is taken as covered only by a test that is listed."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_citations  # noqa: E402

# A --gtest_list_tests listing as the binaries print it: plain, and value-
# parameterised with an instance prefix and a row name.
LISTING = """\
Publish.
  ModeIs0600UnderUmask
  ReplacesASymbolicLinkNotItsTarget
ForeignUser.
  ResponseMustBeTheUsersOrRoots
Ways/ForeignUserWays.
  OnlyAWayNobodyElseMayChangeIsTaken/spool_in_tmp  # GetParam() = 48-byte object <...>
  OnlyAWayNobodyElseMayChangeIsTaken/link_above  # GetParam() = 48-byte object <...>
SignalAtEveryStep/FaultInjection.
  SignalAfterEachStep/event__TERM  # GetParam() = 8-byte object <...>
"""


class Citations(unittest.TestCase):
    def test_each_form_is_found(self):
        cases = [
            ("| shown by `Publish.ModeIs0600UnderUmask` |", False,
             ["Publish.ModeIs0600UnderUmask"]),
            ("`HostileSpool.*`, `Crash.*`", False, ["HostileSpool.*", "Crash.*"]),
            ("`SignalAtEveryStep/FaultInjection.*` (a signal)", False,
             ["SignalAtEveryStep/FaultInjection.*"]),
            ("`ForeignUserWays.OnlyAWayNobodyElseMayChangeIsTaken/spool_in_tmp`", False,
             ["ForeignUserWays.OnlyAWayNobodyElseMayChangeIsTaken/spool_in_tmp"]),
            ("as ForeignUser.ResponseMustBeTheUsersOrRoots shows.", False,
             ["ForeignUser.ResponseMustBeTheUsersOrRoots"]),
            ("checked by \\fBPublish.ModeIs0600UnderUmask\\fR and \\fIRandomHex.*\\fP", True,
             ["Publish.ModeIs0600UnderUmask", "RandomHex.*"]),
            ("shown by **Publish.ModeIs0600UnderUmask**.", False, ["Publish.ModeIs0600UnderUmask"]),
        ]
        for line, manual_page, expected in cases:
            with self.subTest(line=line):
                found = doc_citations.citations(line, manual_page)
                self.assertEqual([name for _, name in found], expected)

    def test_what_is_no_citation_is_not_found(self):
        lines = [
            "See [README.md](README.md), HACKING.md, CHANGELOG.md and LICENSE.",
            "`CMakeLists.txt`, `CMakePresets.json`, `hook/spool/Names.h`, `docs/Protocol.md`",
            "`examples/companion.py`, `packaging/homebrew/zel-hook.rb`, `SHA256SUMS`",
            "`ZEL_ATTENTION_FILE`, `F_BARRIERFSYNC`, `S_IWGRP`, Foundation.framework, e.g. Foo",
            "`/tmp/Work.Dir`, `build/Release.Zel`, `zel-Hook.Name`, section 2.1, `U+FFFD`",
            "- **Quota.** The quota test stops; **Search.** The key; 1 **MiB.** each",
            "Test names are GoogleTest names (`SUITE.TEST`); `ctest -R SUITE.NAME` runs one",
        ]
        for line in lines:
            with self.subTest(line=line):
                self.assertEqual(doc_citations.citations(line), [])

    def test_line_numbers_are_the_documents(self):
        found = doc_citations.citations("first\n\nthird cites `Publish.*`\n")
        self.assertEqual(found, [(3, "Publish.*")])


class Covered(unittest.TestCase):
    def setUp(self):
        self.forms = set()
        for name in doc_citations.listed_names(LISTING):
            self.forms |= doc_citations.forms(name)

    def test_listing_gives_full_names(self):
        self.assertEqual(
            doc_citations.listed_names(LISTING),
            [
                "Publish.ModeIs0600UnderUmask",
                "Publish.ReplacesASymbolicLinkNotItsTarget",
                "ForeignUser.ResponseMustBeTheUsersOrRoots",
                "Ways/ForeignUserWays.OnlyAWayNobodyElseMayChangeIsTaken/spool_in_tmp",
                "Ways/ForeignUserWays.OnlyAWayNobodyElseMayChangeIsTaken/link_above",
                "SignalAtEveryStep/FaultInjection.SignalAfterEachStep/event__TERM",
            ],
        )

    def test_citations_of_listed_tests_are_covered(self):
        for citation in [
            "Publish.ModeIs0600UnderUmask",
            "Publish.*",
            "ForeignUserWays.*",
            "Ways/ForeignUserWays.*",
            "ForeignUserWays.OnlyAWayNobodyElseMayChangeIsTaken",
            "ForeignUserWays.OnlyAWayNobodyElseMayChangeIsTaken/link_above",
            "Ways/ForeignUserWays.OnlyAWayNobodyElseMayChangeIsTaken/spool_in_tmp",
            "SignalAtEveryStep/FaultInjection.*",
            "FaultInjection.SignalAfterEachStep",
        ]:
            with self.subTest(citation=citation):
                self.assertTrue(doc_citations.covered(citation, self.forms))

    def test_citations_of_missing_tests_are_not(self):
        for citation in [
            # The two names docs/security.md cited after the way table moved.
            "ForeignUser.SpoolMustBeTheUsersAndWritableOnlyByThem",
            "ForeignUser.NobodyElseMayChangeTheWayToTheSpool",
            "Publish.ModeIs0600",
            "Publish.ModeIs0600UnderUmask/0",
            "Signals.*",
            "ForeignUserWays.OnlyAWayNobodyElseMayChangeIsTaken/no_such_row",
            "Other/ForeignUserWays.*",
            "ForeignUser.Response*Others",
        ]:
            with self.subTest(citation=citation):
                self.assertFalse(doc_citations.covered(citation, self.forms))


if __name__ == "__main__":
    unittest.main()
