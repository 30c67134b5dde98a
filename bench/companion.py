#!/usr/bin/env python3
"""Times zel-hook with the reference companion (examples/companion.py): hooks
per second with 16 at once, and the permission round trip (from spawning the
hook to its exit with the answer), one at a time and under load.

Usage: bench/companion.py HOOK FLOOR BASE OUT
  HOOK   the zel-hook to time
  FLOOR  zel-bench-floor, started with "start-only" to measure how many
         processes this harness can start at all
  BASE   a directory for the spool (bench/run gives a tmpfs one)
  OUT    the Markdown table is written there; the same figures go to
         standard output

The hooks are started from Python threads through subprocess, as a host
would start them; every answer is checked against its request.
"""
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPANION = os.path.join(ROOT, "examples", "companion.py")
AT_ONCE = 16
ALONE = 200  # round trips one at a time
LOADED = 1600  # hooks per run with 16 at once
REQUESTS = 800  # requests per run with 16 at once: answered requests wait 5 s
# in the spool before the companion removes them, so a run must stay below
# the quota of 1000
WARMUP = 20


def run(args, body, environment):
    started = time.monotonic()
    done = subprocess.run(args, input=body, capture_output=True, env=environment)
    elapsed = time.monotonic() - started
    if done.returncode != 0 or done.stderr:
        sys.exit(f"bench/companion.py: {args} ended with {done.returncode}: {done.stderr[:200]!r}")
    return done.stdout, elapsed


def request(hook, environment, tag):
    body = b'{"tool_name":"Bash","tool_input":{"command":"ls"},"tool_use_id":"%s"}' % tag.encode()
    out, elapsed = run([hook, "permission", "--wait", "30"], body, environment)
    if not out.startswith(b'{"id":"%s",' % tag.encode()):
        sys.exit(f"bench/companion.py: request {tag} was answered {out[:100]!r}")
    return ("request", elapsed)


def event(hook, environment, tag):
    body = b'{"hook_event_name":"PostToolUse","tool_use_id":"%s","text":"%s"}' % (
        tag.encode(),
        b"x" * 900,
    )
    run([hook, "event", "PostToolUse"], body, environment)
    return ("event", None)


def floor(program, environment, tag):
    run([program, "start-only"], b"", environment)
    return ("process", None)


def settle(spool):
    """Waits until the companion has removed every event and request."""
    until = time.monotonic() + 30
    while any(name.startswith(("evt-", "req-", "res-")) for name in os.listdir(spool)):
        if time.monotonic() > until:
            sys.exit("bench/companion.py: the companion does not empty the spool")
        time.sleep(0.1)


def loaded(kinds, count, prefix):
    """Runs count hooks, 16 at once, kinds[i % len(kinds)] for the i-th;
    returns hooks per second and the round trips."""
    with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
        started = time.monotonic()
        futures = [pool.submit(kinds[i % len(kinds)], f"{prefix}_{i}") for i in range(count)]
        results = [future.result() for future in futures]
        elapsed = time.monotonic() - started
    trips = [seconds for kind, seconds in results if kind == "request"]
    return count / elapsed, trips


def percentiles(trips):
    if not trips:
        return "–", "–"
    cuts = statistics.quantiles(trips, n=100, method="inclusive")
    return f"{cuts[49] * 1000:.1f} ms", f"{cuts[98] * 1000:.1f} ms"


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    hook, floor_program, base, out = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="companion.", dir=base)
    attention = os.path.join(work, "attention.marker")
    environment = {"ZEL_ATTENTION_FILE": attention, "PATH": "/usr/bin:/bin"}
    spool = os.path.join(work, "attention.hooks")
    log = os.path.join(work, "companion.log")
    companion = subprocess.Popen([sys.executable, COMPANION, attention], stdout=open(log, "wb"))
    try:
        until = time.monotonic() + 30
        while b'"ready"' not in open(log, "rb").read():
            if time.monotonic() > until or companion.poll() is not None:
                sys.exit("bench/companion.py: the companion did not start")
            time.sleep(0.05)

        def requests(tag):
            return request(hook, environment, tag)

        def events(tag):
            return event(hook, environment, tag)

        def processes(tag):
            return floor(floor_program, environment, tag)

        for i in range(WARMUP):
            requests(f"warm_{i}")
        alone = [requests(f"alone_{i}")[1] for i in range(ALONE)]
        rows = [("one permission request at a time", ALONE, ALONE / sum(alone), alone)]
        for label, kinds, count, prefix in (
            ("16 permission requests at once", [requests], REQUESTS, "many"),
            ("16 events at once", [events], LOADED, "event"),
            ("16 at once, 3 events to 1 request", [events] * 3 + [requests], LOADED, "mix"),
            ("16 processes at once that only start (the harness's limit)", [processes], LOADED, ""),
        ):
            settle(spool)
            rate, trips = loaded(kinds, count, prefix)
            rows.append((label, count, rate, trips))
    finally:
        companion.terminate()
        companion.wait()
        shutil.rmtree(work, ignore_errors=True)

    lines = [
        "| load | hooks | per second | round trip p50 | round trip p99 |",
        "|---|---|---|---|---|",
    ]
    for label, count, rate, trips in rows:
        p50, p99 = percentiles(trips)
        lines.append(f"| {label} | {count:,} | {rate:.0f} | {p50} | {p99} |")
    table = "\n".join(lines) + "\n"
    with open(out, "w") as file:
        file.write(table)
    sys.stdout.write(table)


if __name__ == "__main__":
    main()
