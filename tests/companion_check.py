#!/usr/bin/env python3
"""zel-companion-check against the reference companion and its variants
(tests/companion_variants.py), as model/check runs the model's mutants: the
reference must pass every check in each of its modes (the flock, the portable
lock, a fixed answer to every request), and each variant must fail the checks
listed for it below, and no others but those a race may add; the checks its
fault leaves not judged are listed too. With inotify (Linux) no check may be
left "not observed", and every report must name the rules no check judges.

Usage: tests/companion_check.py BUILD_DIR   (holding zel-hook and zel-companion-check)
"""
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GRACE = "0.5"  # The companion's grace for the run, and the checker's.
NO_CHECK_JUDGES = [7, 15]  # The rules of section 4 that no check judges.

# The reference companion's modes: each must pass every check.
REFERENCE = {
    "examples/companion.py": [],
    "examples/companion.py --portable-lock": ["--portable-lock"],
    # What a companion writes when its user says yes to everything.
    "examples/companion.py --fixed-answer": ["--fixed-answer", '{"decision":"allow"}'],
}

# variant: the checks it must fail (its rule's, then those its fault breaks
# too), those it may fail besides when a race goes one way, those its fault
# leaves not judged, and the checker's options for it.
VARIANTS = {
    "in-place": ({"one-step"}, set(), set(), []),
    "response-0644": ({"response-file"}, set(), set(), []),
    # The second request takes the first one's name; the companion, which
    # still counts that name as answered, never answers it; and the response,
    # its request gone, goes as a stray one at the next look.
    "request-removed-on-read": ({"keep-request", "own-answer", "grace"}, set(), set(), []),
    "request-before-response": ({"grace"}, set(), set(), []),
    # The stray responses stay, and the third request finds the first answer.
    "responses-kept": ({"grace", "own-answer", "start-stray-response"}, set(), set(), []),
    # A newer event that arrives between the read and the unlink is lost.
    "events-by-name": ({"claim-by-rename"}, {"newest-event"}, set(), []),
    "blocking-fifo": ({"not-regular"}, set(), set(), []),
    "no-start-up-sweep": ({"start-old-request"}, set(), set(), []),
    "no-lock": ({"one-companion"}, set(), set(), []),
    # One failure, not a cascade: the FIFO's trial, after the end, is not judged.
    "exit-on-non-json": ({"any-bytes"}, set(), {"not-regular"}, []),
    "own-leftovers-kept": ({"own-leftovers"}, set(), set(), []),
    # Each answer is placed after its request is gone (rule 12), which frees
    # the name for the second request with that id (rule 10) and leaves the
    # answer to go before its request (rule 13).
    "answer-after-removal": ({"keep-request", "own-answer", "grace"}, set(), set(), []),
    # A companion that takes 4.5 s to answer, as one that asks a person
    # does, passes when the checker gives it the time.
    "slow-answer": (set(), set(), set(), ["--answer-within", "7"]),
}


def check(build, label, companion, options=()):
    command = [os.path.join(build, "zel-companion-check"), "--json", "--grace", GRACE, *options,
               "--", "env", "ZEL_COMPANION_GRACE=" + GRACE, sys.executable] + companion
    started = time.monotonic()
    run = subprocess.run(command, cwd=ROOT, capture_output=True, timeout=300)
    took = time.monotonic() - started
    if run.returncode not in (0, 1):
        sys.exit(f"companion check: {label}: exit status {run.returncode}\n"
                 f"{run.stderr.decode(errors='replace')}")
    report = json.loads(run.stdout)
    results = {entry["id"]: entry for entry in report["checks"]}
    verdicts = {}
    for name, entry in results.items():
        verdicts.setdefault(entry["result"], set()).add(name)
    failed = verdicts.get("failed", set())
    if (run.returncode == 1) != bool(failed):
        sys.exit(f"companion check: {label}: exit status {run.returncode} with failures {failed}")
    missing = [rule for rule in NO_CHECK_JUDGES if rule not in report["rules_not_judged"]]
    if missing:
        sys.exit(f"companion check: {label}: the report does not name rules {missing} as not judged")
    return results, verdicts, took


def seen(results, names):
    lines = []
    for name in sorted(names):
        for text in results[name]["seen"][:3]:
            lines.append(f"    {name}: {text['text']}")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: tests/companion_check.py BUILD_DIR")
    build = sys.argv[1]
    problems = []
    for label, arguments in REFERENCE.items():
        results, verdicts, took = check(
            build, label, [os.path.join(ROOT, "examples", "companion.py")] + arguments)
        print(f"{label}: {len(verdicts.get('passed', ()))} passed ({took:.1f} s)")
        others = set(results) - verdicts.get("passed", set())
        if others:
            problems.append(f"{label} did not pass {sorted(others)}\n{seen(results, others)}")
    for variant, (must, may, skipped, options) in VARIANTS.items():
        results, verdicts, took = check(
            build, variant, [os.path.join(ROOT, "tests", "companion_variants.py"), variant, "--"],
            options)
        failed = verdicts.get("failed", set())
        print(f"{variant}: failed {', '.join(sorted(failed)) or 'nothing'} ({took:.1f} s)")
        if not must <= failed:
            problems.append(f"{variant} passed {sorted(must - failed)}, which it breaks")
        if not failed <= must | may:
            problems.append(f"{variant} also failed {sorted(failed - must - may)}\n"
                            f"{seen(results, failed - must - may)}")
        if verdicts.get("not judged", set()) != skipped:
            problems.append(f"{variant}: not judged {sorted(verdicts.get('not judged', ()))}, "
                            f"expected {sorted(skipped)}")
        if verdicts.get("not observed"):
            unobserved = verdicts["not observed"]
            problems.append(f"{variant}: not observed {sorted(unobserved)}\n"
                            f"{seen(results, unobserved)}")
    if problems:
        print("companion check: FAILED", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
