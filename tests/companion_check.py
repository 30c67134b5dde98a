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
import concurrent.futures
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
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
# too), those it may fail besides when a race goes one way, the checks its
# fault leaves not judged or not observed (with that result), and the
# checker's options for it.
VARIANTS = {
    # Written in place, an answer has no private name where a crash could
    # leave it half written.
    "in-place": ({"one-step"}, set(), {"own-leftovers": "not observed"}, []),
    "response-0644": ({"response-file"}, set(), {}, []),
    # The second request takes the first one's name; the companion, which
    # still counts that name as answered, never answers it; and the response,
    # its request gone, goes as a stray one at the next look.
    "request-removed-on-read": ({"keep-request", "own-answer", "grace"}, set(), {}, []),
    "request-before-response": ({"grace"}, set(), {}, []),
    # The stray responses stay, and the third request finds the first answer.
    "responses-kept": ({"grace", "own-answer", "start-stray-response"}, set(), {}, []),
    # A newer event that arrives between the read and the unlink is lost.
    "events-by-name": ({"claim-by-rename"}, {"newest-event"}, {}, []),
    "blocking-fifo": ({"not-regular"}, set(), {}, []),
    "no-start-up-sweep": ({"start-old-request"}, set(), {}, []),
    "no-lock": ({"one-companion"}, set(), {"presence": "not observed"}, []),
    # One failure, not a cascade: the FIFO's trial, after the end, is not judged.
    # With it gone, nobody holds alive: the request meant to wait through the
    # crash returns at once, unpublished, and no kill -9 of a holder is seen.
    "exit-on-non-json": (
        {"any-bytes"},
        set(),
        {"not-regular": "not judged", "after-crash": "not observed", "presence": "not observed"},
        [],
    ),
    "own-leftovers-kept": ({"own-leftovers"}, set(), {}, []),
    # Each answer is placed after its request is gone (rule 12), which frees
    # the name for the second request with that id (rule 10) and leaves the
    # answer to go before its request (rule 13).
    "answer-after-removal": ({"keep-request", "own-answer", "grace"}, set(), {}, []),
    # A companion that takes 4.5 s to answer, as one that asks a person
    # does, passes when the checker gives it the time.
    "slow-answer": (set(), set(), {}, ["--answer-within", "7"]),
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


def companions_in(directory):
    """The processes whose ZEL_ATTENTION_FILE lies in directory."""
    found = []
    for environ in glob.glob("/proc/[0-9]*/environ"):
        try:
            with open(environ, "rb") as file:
                variables = file.read().split(b"\0")
        except OSError:
            continue
        if any(v.startswith(b"ZEL_ATTENTION_FILE=" + os.fsencode(directory)) for v in variables):
            found.append(environ.split("/")[2])
    return found


def interrupted(build, number):
    """Stops the checker with signal number while the companion runs; returns what it left."""
    with tempfile.TemporaryDirectory() as scratch:
        command = [os.path.join(build, "zel-companion-check"), "--", sys.executable,
                   os.path.join(ROOT, "examples", "companion.py")]
        checker = subprocess.Popen(command, cwd=ROOT, env=dict(os.environ, TMPDIR=scratch),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        # Once the companion proper runs (its log exists), after the first copy.
        while time.monotonic() < deadline and not (
                glob.glob(os.path.join(scratch, "*", "companion.log")) and companions_in(scratch)):
            time.sleep(0.05)
        running = companions_in(scratch)
        checker.send_signal(number)
        status = checker.wait(timeout=60)
        left = os.listdir(scratch)
        time.sleep(0.2)
        return running, status, left, companions_in(scratch)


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
    # Interrupted, the checker ends the companion, removes its scratch
    # directory, and ends by the signal.
    if sys.platform.startswith("linux"):
        for number in (signal.SIGINT, signal.SIGTERM):
            running, status, left, remaining = interrupted(build, number)
            print(f"interrupted by {number.name}: exit {status}, left {left or 'nothing'}")
            if not running:
                problems.append(f"{number.name}: the companion was never seen running")
            if status != -number or left or remaining:
                problems.append(f"{number.name}: exit status {status}, left {left} in TMPDIR, "
                                f"companion processes {remaining}")
    # The checks wait on the companion far more than they compute: eight run
    # at once, and their reports are read in the order below.
    runs = [(label, None, [os.path.join(ROOT, "examples", "companion.py")] + arguments, [])
            for label, arguments in REFERENCE.items()]
    runs += [(variant, expected,
              [os.path.join(ROOT, "tests", "companion_variants.py"), variant, "--"], expected[3])
             for variant, expected in VARIANTS.items()]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        futures = [pool.submit(check, build, label, companion, options)
                   for label, _, companion, options in runs]
        reports = [future.result() for future in futures]
    for (label, expected, _, _), (results, verdicts, took) in zip(runs, reports):
        if expected is None:
            print(f"{label}: {len(verdicts.get('passed', ()))} passed ({took:.1f} s)")
            others = set(results) - verdicts.get("passed", set())
            if others:
                problems.append(f"{label} did not pass {sorted(others)}\n{seen(results, others)}")
            continue
        must, may, skipped, _ = expected
        variant = label
        failed = verdicts.get("failed", set())
        print(f"{variant}: failed {', '.join(sorted(failed)) or 'nothing'} ({took:.1f} s)")
        if not must <= failed:
            problems.append(f"{variant} passed {sorted(must - failed)}, which it breaks")
        if not failed <= must | may:
            problems.append(f"{variant} also failed {sorted(failed - must - may)}\n"
                            f"{seen(results, failed - must - may)}")
        others = {name: entry["result"] for name, entry in results.items()
                  if entry["result"] in ("not judged", "not observed")}
        if others != skipped:
            problems.append(f"{variant}: {others or 'every check judged'}, expected "
                            f"{skipped or 'every check judged'}\n{seen(results, set(others))}")
    if problems:
        print("companion check: FAILED", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
