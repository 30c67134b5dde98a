#!/usr/bin/env python3
"""Soak: the reference companion (examples/companion.py) against 16 hooks at
once: events and permission requests with fresh ids, ids found only inside
the tool's input, requests that pass through as events, payloads that are not
JSON, pairs of requests that share an id (never more than two, since a third
is dropped by design) and event file names that never repeat (a repeated name
replaces the earlier file by design). The companion declares its presence (a
lock on "alive"). Part-way through, it is stopped while two requests with one
id are published, then killed with SIGKILL; while it is down, permission
hooks find nobody holding "alive" and return at once without publishing;
then it is restarted and answers the two requests it finds, when it came
back within the hooks' grace of 3 s.

Checks: every hook exits 0 with nothing on standard error; every permission
hook prints exactly the answer to its own request (the companion's answer
names the request's id and the SHA-256 of its bytes), or nothing when it
passed through, or ran while the companion was down (from the kill until the
restarted one was ready); every event reaches the companion once, whole; at
the end the spool holds nothing but the companion's own empty directory and
"alive", and no `dropped` counter.

Usage: tests/soak.py HOOK     (HOOK: the zel-hook binary to run)
"""
import concurrent.futures
import fcntl
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPANION = os.path.join(ROOT, "examples", "companion.py")
AT_ONCE = 16
# Answered within milliseconds here; 30 s leaves room for a slow machine.
PERMISSION = ["permission", "--wait", "30"]
GRACE = 5.0  # the companion's time from a response to its removal
PRESENCE_GRACE = 3.0  # a hook's wait ends once nobody has held "alive" this long
START_BY = 45.0  # seconds: a hook not started by then is a failure (something stalls)
KILL_AFTER = 0.4  # the share of the hooks finished when the companion is killed


def fail(problems):
    print("soak: FAILED", file=sys.stderr)
    for problem in problems[:30]:
        print("  " + problem, file=sys.stderr)
    if len(problems) > 30:
        print(f"  ... and {len(problems) - 30} more", file=sys.stderr)
    sys.exit(1)


def payload(**fields):
    return json.dumps(fields, ensure_ascii=False).encode() + b"\n"


def answer(identifier, request):
    digest = hashlib.sha256(request).hexdigest()
    return b'{"id":"%s","sha256":"%s"}' % (identifier.encode(), digest.encode())


def make_jobs(rng):
    """The hooks to run. Each job: args, payload, and what must come of it."""
    jobs = []

    def event(name, body, file):
        jobs.append({"kind": "event", "args": ["event", name], "payload": body, "file": file})

    def request(body, ids):
        jobs.append({"kind": "request", "args": PERMISSION, "payload": body, "ids": ids})

    def passing(body, file):
        jobs.append({"kind": "pass", "args": PERMISSION, "payload": body, "file": file})

    n = iter(range(1_000_000))
    for _ in range(300):
        i = next(n)
        name = rng.choice(["PostToolUse", "PreToolUse", "Notification"])
        body = payload(hook_event_name=name, n=i, text=f"héllo ✓ {i}", tool_use_id=f"ev_{i}")
        event(name, body, re.escape(f"evt-{name}-ev_{i}.json"))
    for _ in range(60):  # no tool_use_id: a random id
        event("Stop", payload(hook_event_name="Stop", n=next(n)), r"evt-Stop-[0-9a-f]{16}\.json")
    for _ in range(4):  # large, and not JSON
        i = next(n)
        body = payload(n=i, output="x" * 200_000, tool_use_id=f"big_{i}")
        event("PostToolUse", body, re.escape(f"evt-PostToolUse-big_{i}.json"))
        event("Log", f"plain text, not JSON: {i}\n".encode(), r"evt-Log-[0-9a-f]{16}\.json")
    for _ in range(160):
        i = next(n)
        body = payload(tool_name="Bash", tool_input={"command": f"echo {i}"}, tool_use_id=f"rq_{i}")
        request(body, [f"rq_{i}"])
    for _ in range(40):  # the id only inside the tool's input
        i = next(n)
        body = payload(tool_name="mcp__tracker__create", n=i, tool_input={"tool_use_id": f"in_{i}"})
        request(body, [f"in_{i}"])
    for _ in range(25):  # two requests with one id
        i = next(n)
        for twin in range(2):
            body = payload(tool_name="Bash", twin=twin, tool_input={}, tool_use_id=f"pair_{i}")
            request(body, [f"pair_{i}", f"pair_{i}-2"])
    for _ in range(4):  # not JSON: a random id
        request(f"not JSON {next(n)}".encode(), None)
    for mode in ["auto", "acceptEdits", "bypassPermissions", "default"] * 15:  # pass-through
        i = next(n)
        tool = "AskUserQuestion" if mode == "default" else "Bash"
        body = payload(tool_name=tool, permission_mode=mode, n=i, tool_use_id=f"pass_{i}")
        passing(body, re.escape(f"evt-PreToolUse-pass_{i}.json"))
    # A response planted before the companion started: it must be gone, and
    # this request get its own answer.
    request(payload(tool_name="Bash", tool_use_id="orphan1"), ["orphan1"])
    rng.shuffle(jobs)
    return jobs


def run_hook(hook, environment, job, deadline):
    if time.monotonic() > deadline:
        job["result"] = None
        return
    started = time.time()
    try:
        command = [hook, *job["args"]]
        done = subprocess.run(
            command, input=job["payload"], capture_output=True, env=environment, timeout=60
        )
    except subprocess.TimeoutExpired:
        job["result"] = ("killed after 60 s", b"", b"", started, time.time())
        return
    job["result"] = (done.returncode, done.stdout, done.stderr, started, time.time())


def start_companion(attention, out, err):
    with open(out, "wb") as stdout, open(err, "wb") as stderr:
        command = [sys.executable, COMPANION, attention]
        process = subprocess.Popen(command, stdout=stdout, stderr=stderr)
    until = time.monotonic() + 30
    while time.monotonic() < until:
        with open(out, "rb") as file:
            if b'"ready"' in file.read():
                return process
        if process.poll() is not None:
            fail([f"the companion ended at start-up, status {process.returncode}: {tail(err)}"])
        time.sleep(0.02)
    process.kill()
    fail(["the companion did not say it was ready within 30 s"])


def presence_held(spool):
    """Whether another process holds the fcntl lock on spool/alive."""
    descriptor = os.open(os.path.join(spool, "alive"), os.O_RDWR | os.O_NOFOLLOW)
    try:
        fcntl.lockf(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        return True
    finally:
        os.close(descriptor)  # drops this process's own lock, if it took one
    return False


def tail(path):
    with open(path, errors="replace") as file:
        return file.read()[-2000:]


def wait_for(condition, seconds, problem, companion=None, err=None):
    """Waits until condition() holds; fails when the time runs out or the
    companion ends by itself."""
    until = time.monotonic() + seconds
    while not condition():
        if companion is not None and companion.poll() is not None:
            fail([f"the companion ended by itself, status {companion.returncode}: {tail(err)}"])
        if time.monotonic() > until:
            fail([problem()])
        time.sleep(0.01)


def records(path, cut_allowed):
    """The companion's lines of JSON; a last line cut by SIGKILL is left out."""
    with open(path, "rb") as file:
        data = file.read()
    lines = data.split(b"\n")
    if lines[-1] and not cut_allowed:
        fail([f"{path}: the last line has no end: {lines[-1][:80]!r}"])
    return [json.loads(line) for line in lines[:-1]]


def plant(spool):
    """What a companion stopped by a crash may find at start-up."""
    os.mkdir(spool, 0o700)
    own = os.path.join(spool, ".companion")
    os.mkdir(own, 0o700)
    files = {
        "res-orphan1.json": b"WRONG: a response whose request is gone",
        "req-stale1.json": b'{"tool_use_id":"stale1"}',
        "req-done1.json": b'{"tool_use_id":"done1"}',
        "res-done1.json": b'{"answered":"before the crash"}',
        ".zel-hook-1-deadbeef.tmp": b"left by a killed hook",
        ".companion/response.partial": b"half a resp",
        ".companion/evt-Planted-p1.json": b'{"zel":1,"t":5,"p":{"planted":1}}',
        "alive": b"",  # left by the companion that crashed; taken again
    }
    for name, data in files.items():
        with open(os.path.join(spool, name), "wb") as file:
            file.write(data)
    old = time.time() - 700
    os.utime(os.path.join(spool, "req-stale1.json"), (old, old))
    os.utime(os.path.join(spool, ".zel-hook-1-deadbeef.tmp"), (old, old))


def main():
    if len(sys.argv) != 2 or not os.access(sys.argv[1], os.X_OK):
        fail(["usage: tests/soak.py HOOK (an executable zel-hook)"])
    hook = os.path.abspath(sys.argv[1])
    began = time.monotonic()
    began_ms = int(time.time() * 1000)
    work = tempfile.mkdtemp(prefix="zel-soak.")
    attention = os.path.join(work, "attention.marker")
    spool = os.path.join(work, "attention.hooks")
    environment = {"ZEL_ATTENTION_FILE": attention, "PATH": "/usr/bin:/bin"}
    logs = [os.path.join(work, name) for name in ("companion-1.out", "companion-2.out")]
    errors = [os.path.join(work, name) for name in ("companion-1.err", "companion-2.err")]
    companion = None
    try:
        plant(spool)
        companion = start_companion(attention, logs[0], errors[0])
        if not presence_held(spool):
            fail(["the companion does not hold the lock on alive once it is ready"])
        jobs = make_jobs(random.Random(16))
        deadline = time.monotonic() + START_BY
        finished = [0]
        lock = threading.Lock()

        def run(job):
            run_hook(hook, environment, job, deadline)
            with lock:
                finished[0] += 1

        pool = concurrent.futures.ThreadPoolExecutor(AT_ONCE)
        futures = [pool.submit(run, job) for job in jobs]
        wait_for(
            lambda: finished[0] >= KILL_AFTER * len(jobs),
            START_BY,
            lambda: f"only {finished[0]} of {len(jobs)} hooks ended within {START_BY:.0f} s",
            companion,
            errors[0],
        )

        # The companion stops, still holding alive: two requests with one id
        # are published and wait for it; the load goes on.
        companion.send_signal(signal.SIGSTOP)
        special = []
        for twin in range(2):
            body = payload(tool_name="Bash", twin=twin, tool_use_id="kill_pair")
            ids = ["kill_pair", "kill_pair-2"]
            special.append({"kind": "request", "args": PERMISSION, "payload": body, "ids": ids})
        threads = [
            threading.Thread(target=run_hook, args=(hook, environment, job, deadline))
            for job in special
        ]
        for thread in threads:
            thread.start()
        wait_for(
            lambda: all(
                os.path.exists(os.path.join(spool, name))
                for name in ["req-kill_pair.json", "req-kill_pair-2.json"]
            ),
            20,
            lambda: "the two requests with one id did not both appear while the companion was stopped",
        )
        # It dies, and its lock with it.
        gone_at = time.time()
        companion.send_signal(signal.SIGKILL)
        companion.wait()
        killed_at = finished[0]
        # While nobody holds alive, a permission hook publishes nothing and
        # returns at once, long before its wait of 30 s.
        down = []
        for i in range(3):
            body = payload(tool_name="Bash", tool_use_id=f"down_{i}")
            down.append({"kind": "down", "args": PERMISSION, "payload": body})
        down_threads = [
            threading.Thread(target=run_hook, args=(hook, environment, job, deadline))
            for job in down
        ]
        for thread in down_threads:
            thread.start()
        for thread in down_threads:
            thread.join()
        published_down = [
            name for name in os.listdir(spool) if name.startswith("req-down_")
        ]
        companion = start_companion(attention, logs[1], errors[1])
        back_at = time.time()
        restarted_at = finished[0]
        special += down
        # Back within the grace: the waiting pair is answered by the new one.
        back_in_time = back_at - gone_at < PRESENCE_GRACE

        for thread in threads[:2]:
            thread.join()
        concurrent.futures.wait(futures)
        pool.shutdown()
        for future in futures:
            if future.exception() is not None:
                fail([f"running a hook failed: {future.exception()!r}"])
        jobs += special

        # Everything handled is removed once the grace has passed.
        own = os.path.join(spool, ".companion")
        wait_for(
            lambda: sorted(os.listdir(spool)) == [".companion", "alive"] and not os.listdir(own),
            GRACE + 20,
            lambda: f"left: {sorted(os.listdir(spool))}, in .companion: {sorted(os.listdir(own))}",
            companion,
            errors[1],
        )
        companion.send_signal(signal.SIGTERM)
        status = companion.wait(timeout=30)
        companion = None
        ended_ms = int(time.time() * 1000)

        problems = []
        if status != 0:
            problems.append(f"the restarted companion ended with status {status} on SIGTERM")
        for path in errors:
            if os.path.getsize(path):
                problems.append(f"{os.path.basename(path)}: {tail(path)}")
        first, second = records(logs[0], cut_allowed=True), records(logs[1], cut_allowed=False)
        if published_down:
            problems.append(f"published while nobody held alive: {sorted(published_down)}")
        problems += check_hooks(jobs, gone_at, back_at)
        if back_in_time:
            problems += [
                f"{job['payload'][:70]!r}: no answer, though the companion came back within "
                f"{PRESENCE_GRACE:.0f} s"
                for job in special[:2]
                if job.get("result") and not job["result"][1]
            ]
        found, again, repeated = check_events(jobs, first, second, began_ms, ended_ms)
        problems += found
        problems += check_start_up(first + second)
        if problems:
            fail(problems)
        hooks = len(jobs)
        seconds = time.monotonic() - began
        print(
            f"soak: passed: {hooks} hooks ({AT_ONCE} at once) in {seconds:.1f} s; "
            f"companion killed after {killed_at} and restarted after {restarted_at} had ended, "
            f"back {back_at - gone_at:.1f} s after the kill"
            f"{'' if back_in_time else ' (past the grace: the waiting pair was not held to an answer)'}; "
            f"{again} claimed events shown again after the restart, {repeated} of them shown before"
        )
    finally:
        if companion is not None:
            companion.kill()
            companion.wait()
        shutil.rmtree(work, ignore_errors=True)


def check_hooks(jobs, gone_at, back_at):
    """Each hook's answer is its own; a request that ran while the companion
    was down (from gone_at until back_at) may have none."""
    problems = []
    for job in jobs:
        what = f"{job['kind']} {job['payload'][:70]!r}"
        if job.get("result") is None:
            problems.append(f"{what}: not started within {START_BY:.0f} s")
            continue
        status, out, err, _, _ = job["result"]
        if status != 0 or err:
            problems.append(f"{what}: status {status}, standard error {err[:200]!r}")
        if job["kind"] == "request":
            if job["ids"] is None:
                expected = re.escape(answer("@", job["payload"])).replace(b"@", b"[0-9a-f]{16}")
                good = re.fullmatch(expected, out) is not None
            else:
                good = out in [answer(i, job["payload"]) for i in job["ids"]]
            _, _, _, started, ended = job["result"]
            if not out and started < back_at and ended > gone_at:
                good = True  # its companion was gone: nothing, as at the deadline
            if not good:
                problems.append(f"{what}: printed {out[:120]!r}, not the answer to its own request")
        elif out:
            problems.append(f"{what}: printed {out[:120]!r}, expected nothing")
    return problems


def check_events(jobs, first, second, began_ms, ended_ms):
    problems = []
    seen = {}  # payload -> [(instance, record)]
    for instance, lines in ((1, first), (2, second)):
        for record in lines:
            if "event" in record:
                seen.setdefault(record["payload"], []).append((instance, record))
    duplicates = 0
    again = sum(1 for _, record in sum(seen.values(), []) if record["again"]) - 1  # planted
    for job in jobs:
        if job["kind"] not in ("event", "pass"):
            continue
        text = job["payload"].decode()
        shown = seen.pop(text, [])
        what = f"{job['kind']} {job['payload'][:70]!r}"
        if len(shown) == 2 and shown[0][0] == 1 and shown[1][0] == 2 and shown[1][1]["again"]:
            duplicates += 1  # shown just before the kill, before its claimed file was removed
            shown = shown[1:]
        if len(shown) != 1:
            problems.append(f"{what}: reached the companion {len(shown)} times")
            continue
        record = shown[0][1]
        if not re.fullmatch(job["file"], record["event"]):
            problems.append(f"{what}: arrived as {record['event']}, not {job['file']}")
        if not began_ms - 1000 <= record["t"] <= ended_ms + 1000:
            problems.append(f"{what}: time stamp {record['t']} outside the soak")
    if duplicates > 1:
        problems.append(f"{duplicates} events shown twice across the kill; only one may be")
    planted = seen.pop('{"planted":1}', [])
    if len(planted) != 1 or not planted[0][1]["again"] or planted[0][0] != 1:
        problems.append(f"the claimed event left from before the start was shown as {planted}")
    for text, shown in seen.items():
        problems.append(f"an event nobody sent: {text[:80]!r}, {len(shown)} times")
    return problems, again, duplicates


def check_start_up(lines):
    problems = []
    removed = {record["removed"] for record in lines if "removed" in record}
    for name in ("res-orphan1.json", "req-stale1.json"):
        if name not in removed:
            problems.append(f"{name} was not removed at start-up")
    answered = [record["request"] for record in lines if "request" in record]
    for name in ("req-stale1.json", "req-done1.json"):
        if name in answered:
            problems.append(f"{name} was answered, though its hook could not be waiting for it")
    return problems


if __name__ == "__main__":
    main()
