#!/usr/bin/env python3
"""Fails when a document cites a GoogleTest name that no test binary lists.

The documents name the tests that show what they claim (docs/security.md's
"shown by" column, docs/platforms.md's "how it was checked"): `Suite.Name`,
`Suite.*`, `Instance/Suite.Name`, `Suite.Name/Param`. A placeholder is
written in capitals (`SUITE.NAME`), which is no suite name. A test renamed or
removed leaves such a citation pointing at nothing; this finds every one.

The test binaries are given on the command line, after any launcher (a cross
build's emulator and its arguments), and each is asked for its list with
--gtest_list_tests.

Usage: doc_citations.py SOURCE_DIR [LAUNCHER...] -- BINARY...
"""
import fnmatch
import glob
import os
import re
import subprocess
import sys

# The documents whose citations are checked, relative to the source tree.
DOCUMENTS = ["README.md", "HACKING.md", "docs/*.md", "docs/*.1", "model/README.md"]

# A citation: an optional instance prefix (`Instance/`), a suite name in
# UpperCamelCase (at least one lower-case letter, so README.md or LICENSE.txt
# is no suite), a dot, then a test name that starts upper-case or a `*`, and
# an optional parameter suffix (`/0`, `/*`, `/row_name`). Neither side may
# touch a word character, a path's slash or dot, or a hyphen.
CITATION = re.compile(
    r"(?<![\w./-])"
    r"((?:[A-Z]\w*/)?[A-Z][A-Za-z0-9_]*[a-z][A-Za-z0-9_]*"
    r"\.(?:[A-Z][\w*]*|\*)(?:/[\w*]+)?)"
    r"(?![\w-])(?!\.\w)"
)

# Font and spacing escapes of a manual page, which would otherwise glue a
# letter to a name (\fBSuite.Name\fR).
TROFF_ESCAPE = re.compile(r"\\f(?:\[[^\]]*\]|\(..|.)|\\&|\\\||\\\^")


def citations(text, manual_page=False):
    """Every citation in text, as (line number, cited name)."""
    found = []
    for number, line in enumerate(text.splitlines(), start=1):
        if manual_page:
            line = TROFF_ESCAPE.sub("", line).replace("\\-", "-")
        else:
            # Markdown's bold, which would make "**Quota.** The" cite Quota.*
            line = line.replace("**", "")
        found.extend((number, match.group(1)) for match in CITATION.finditer(line))
    return found


def listed_names(listing):
    """The full names (`Instance/Suite.Name/Param`) in a --gtest_list_tests listing."""
    names = []
    suite = None
    for line in listing.splitlines():
        # "  Name/0  # GetParam() = ..." and "Suite/0.  # TypeParam = ...".
        bare = line.split("#", 1)[0].rstrip()
        if not bare:
            continue
        if not line.startswith(" "):
            suite = bare
        elif suite is not None:
            names.append(suite + bare.strip())
    return names


def forms(name):
    """The ways a document may cite a listed test: whole, without its
    instance prefix, without its parameter, or without both."""
    suite, _, test = name.partition(".")
    suites = {suite, suite.split("/", 1)[-1]}
    tests = {test, test.split("/", 1)[0]}
    return {s + "." + t for s in suites for t in tests}


def covered(citation, names_forms):
    """Whether a citation (with * as a wildcard) names at least one listed test."""
    if "*" not in citation:
        return citation in names_forms
    return any(fnmatch.fnmatchcase(form, citation) for form in names_forms)


def main(arguments):
    if "--" not in arguments or arguments.index("--") < 1:
        sys.exit("usage: doc_citations.py SOURCE_DIR [LAUNCHER...] -- BINARY...")
    source = arguments[0]
    launcher = arguments[1 : arguments.index("--")]
    binaries = arguments[arguments.index("--") + 1 :]
    if not binaries:
        sys.exit("doc_citations: no test binary given")

    names_forms = set()
    for binary in binaries:
        listing = subprocess.run(
            launcher + [binary, "--gtest_list_tests"], capture_output=True, text=True, check=False
        )
        names = listed_names(listing.stdout)
        if listing.returncode != 0 or not names:
            sys.exit(
                f"doc_citations: {binary} --gtest_list_tests listed no tests "
                f"(status {listing.returncode}): {listing.stderr.strip()}"
            )
        for name in names:
            names_forms |= forms(name)

    documents = sorted(
        {path for pattern in DOCUMENTS for path in glob.glob(os.path.join(source, pattern))}
    )
    cited = 0
    missing = []
    for path in documents:
        with open(path, encoding="utf-8") as document:
            text = document.read()
        for number, citation in citations(text, manual_page=path.endswith(".1")):
            cited += 1
            if not covered(citation, names_forms):
                missing.append(f"{os.path.relpath(path, source)}:{number}: {citation}")
    if cited == 0:
        sys.exit("doc_citations: the documents cite no test at all: does the pattern still match?")
    if missing:
        print("Cited, but listed by no test binary (renamed or removed?):")
        print("\n".join("  " + line for line in missing))
        return 1
    print(
        f"doc_citations: {cited} citations in {len(documents)} documents, each names a test "
        f"of the {len(binaries)} test binaries"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
