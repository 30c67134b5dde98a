#!/usr/bin/env python3
"""zel-companion-check against the reference companion and its broken
variants (tests/companion_variants.py), as model/check runs the model's
mutants: the reference must pass every check, and each variant must fail the
checks listed for it below, and no others but those a race may add. With
inotify (Linux) no check may be left "not observed".

Usage: tests/companion_check.py BUILD_DIR   (holding zel-hook and zel-companion-check)
"""
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GRACE = "0.5"  # The companion's grace for the run, and the checker's.

# variant: the checks it must fail (its rule's, then those its fault breaks
# too), and those it may fail besides, when a race goes one way.
VARIANTS = {
    "in-place": ({"one-step"}, set()),
    "response-0644": ({"response-file"}, set()),
    # The second request takes the first one's name; the companion, which
    # still counts that name as answered, never answers it; and the response,
    # its request gone, goes as a stray one at the next look.
    "request-removed-on-read": ({"keep-request", "own-answer", "grace"}, set()),
    "request-before-response": ({"grace"}, set()),
    # The stray responses stay, and the third request relays the first answer.
    "responses-kept": ({"grace", "own-answer", "start-stray-response"}, set()),
    # A newer event that arrives between the read and the unlink is lost.
    "events-by-name": ({"claim-by-rename"}, {"newest-event"}),
    "blocking-fifo": ({"not-regular"}, set()),
    "no-start-up-sweep": ({"start-old-request"}, set()),
}


def check(build, label, companion):
    command = [os.path.join(build, "zel-companion-check"), "--json", "--grace", GRACE, "--",
               "env", "ZEL_COMPANION_GRACE=" + GRACE, sys.executable] + companion
    started = time.monotonic()
    run = subprocess.run(command, cwd=ROOT, capture_output=True, timeout=120)
    took = time.monotonic() - started
    if run.returncode not in (0, 1):
        sys.exit(f"companion check: {label}: exit status {run.returncode}\n"
                 f"{run.stderr.decode(errors='replace')}")
    report = json.loads(run.stdout)
    results = {entry["id"]: entry for entry in report["checks"]}
    failed = {name for name, entry in results.items() if entry["result"] == "failed"}
    unobserved = {name for name, entry in results.items() if entry["result"] == "not observed"}
    if (run.returncode == 1) != bool(failed):
        sys.exit(f"companion check: {label}: exit status {run.returncode} with failures {failed}")
    return results, failed, unobserved, took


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
    results, failed, unobserved, took = check(build, "examples/companion.py",
                                              [os.path.join(ROOT, "examples", "companion.py")])
    print(f"examples/companion.py: {len(results) - len(failed) - len(unobserved)} passed "
          f"({took:.1f} s)")
    if failed or unobserved:
        problems.append(f"examples/companion.py failed {sorted(failed)}, did not observe "
                        f"{sorted(unobserved)}\n{seen(results, failed | unobserved)}")
    for variant, (must, may) in VARIANTS.items():
        results, failed, unobserved, took = check(
            build, variant, [os.path.join(ROOT, "tests", "companion_variants.py"), variant, "--"])
        print(f"{variant}: failed {', '.join(sorted(failed)) or 'nothing'} ({took:.1f} s)")
        if not must <= failed:
            problems.append(f"{variant} passed {sorted(must - failed)}, which it breaks")
        if not failed <= must | may:
            problems.append(f"{variant} also failed {sorted(failed - must - may)}\n"
                            f"{seen(results, failed - must - may)}")
        if unobserved:
            problems.append(f"{variant}: not observed {sorted(unobserved)}")
    if problems:
        print("companion check: FAILED", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
