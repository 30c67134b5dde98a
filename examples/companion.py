#!/usr/bin/env python3
"""The reference companion of zel-hook, written from docs/protocol.md, section 4
("Writing a companion"): each rule's name stands in a comment at the code that
follows it. Python 3, standard library only.

It watches the spool directory, prints each event as a line of JSON, answers
every permission request with a neutral JSON object that names the request it
answers, {"id": ID, "sha256": the SHA-256 of the request's bytes}, removes what
it has handled and picks up where it stopped after a crash. A real companion
asks the user instead of answering at once, and writes the answer in the form
the agent expects.

Usage: companion.py [ATTENTION_FILE]     (default: $ZEL_ATTENTION_FILE)
ZEL_COMPANION_GRACE=S sets the grace of rule 13 (default 5 s), for tests.
Run one companion per spool directory, as the user who runs the agent.
"""
import fcntl
import hashlib
import json
import os
import re
import signal
import stat
import sys
import time

# Seconds from placing a response to removing it and its request; tests
# shorten it with ZEL_COMPANION_GRACE.
GRACE = float(os.environ.get("ZEL_COMPANION_GRACE", "5"))
LONGEST_WAIT = 600  # seconds: no hook waits longer for its response
STRANDED = 60  # seconds: a hook's temporary file this old was left by a killed hook
LOOK = 0.02  # seconds between two looks at the spool
TIME = re.compile(rb'\{"zel":1,"t":(-?[0-9]+),"p":')
ENVELOPE = re.compile(rb'\{"zel":1,"t":-?[0-9]+,"p":(.*)\}', re.DOTALL)


def say(**record):
    line = json.dumps(record, ensure_ascii=False) + "\n"
    sys.stdout.buffer.write(line.encode())
    sys.stdout.buffer.flush()


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def read_regular(path):
    """The file's bytes, or None when it is not a regular file (or is gone)."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    if not stat.S_ISREG(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        return None
    with os.fdopen(descriptor, "rb") as file:
        return file.read()


def is_regular(path):
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except FileNotFoundError:
        return False


def private(status):
    """Owned by this user or root, and writable by nobody else unless sticky."""
    owner_ok = status.st_uid in (os.geteuid(), 0)
    return owner_ok and (status.st_mode & 0o022 == 0 or status.st_mode & stat.S_ISVTX)


def make_spool(spool):
    # Rule "Private spool": 0700, yours, and every directory above it private.
    os.umask(0o077)  # also makes every file and directory created below 0600/0700
    os.makedirs(spool, 0o700, exist_ok=True)
    status = os.lstat(spool)
    if not stat.S_ISDIR(status.st_mode) or status.st_uid != os.geteuid():
        sys.exit(f"companion: {spool} is not a directory of yours")
    os.chmod(spool, 0o700)
    for way in (os.path.abspath(spool), os.path.realpath(spool)):
        above = os.path.dirname(way)
        while True:
            if not private(os.stat(above)):
                sys.exit(f"companion: another user may change {above} (zel-hook-doctor says more)")
            if os.path.dirname(above) == above:
                break
            above = os.path.dirname(above)


def start(spool, own):
    """Recovers after a crash or a stop; returns the requests already answered."""
    # Rule "Clear your own leftovers": a half-written response goes; events
    # claimed before the crash are shown again, marked, as one of them may
    # have been shown already.
    leftovers = sorted(os.listdir(own))
    for name in leftovers:
        if not name.startswith("evt-"):
            remove(os.path.join(own, name))
    claimed = [name for name in leftovers if name.startswith("evt-")]
    claimed.sort(key=lambda name: event_time(os.path.join(own, name)))
    for name in claimed:
        show(os.path.join(own, name), name, again=True)
    names = set(os.listdir(spool))
    answered = {}
    for name in sorted(n for n in names if n.startswith("res-")):
        request = "req-" + name[len("res-") :]
        if request in names:
            # Rule "The spool is the state": an answer given before the crash;
            # its hook has read it or reads it now. Removed after the grace.
            answered[request] = time.monotonic()
        else:
            # Rule "No stray response": it would answer the next request with
            # this name at once.
            remove_response(spool, name)
            say(removed=name, why="its request is gone")
    for name in sorted(n for n in names if n.startswith("req-") and n not in answered):
        path = os.path.join(spool, name)
        # Rule "600 s is the longest wait": no hook waits for this one any more.
        if is_regular(path) and time.time() - os.lstat(path).st_mtime > LONGEST_WAIT:
            remove(path)
            say(removed=name, why=f"older than {LONGEST_WAIT} s")
    return answered


def event_time(path):
    with open(path, "rb") as file:
        match = TIME.match(file.read(40))
    return int(match[1]) if match else 0


def show(path, name, again=False):
    data = read_regular(path)
    # Rule "Any bytes": the payload is what the agent sent, JSON or not.
    envelope = ENVELOPE.fullmatch(data)
    payload = envelope[1] if envelope else data
    say(event=name, t=event_time(path), payload=payload.decode("utf-8", "replace"), again=again)
    os.unlink(path)


def answer(spool, own, name, answered):
    request = read_regular(os.path.join(spool, name))
    if request is None:
        return False
    identifier = name[len("req-") : -len(".json")]
    response = {"id": identifier, "sha256": hashlib.sha256(request).hexdigest()}
    # Rule "Answer only what is there": this process alone removes requests,
    # so one that is there now is still there at the rename.
    if not os.path.lexists(os.path.join(spool, name)):
        return True
    data = json.dumps(response, separators=(",", ":")).encode()
    target = os.path.join(spool, "res-" + name[len("req-") :])
    place(os.path.join(own, "response.partial"), target, data)
    # Rule "Keep the request": it stays until the grace ends, so that a second
    # request with this id takes the name with "-2" and waits for its own.
    answered[name] = time.monotonic()
    say(request=name, payload=request.decode("utf-8", "replace"), answer=response)
    return True


def place(partial, target, data):
    # Rule "Answer in one step": written under a private name, 0600 (the
    # umask), by this process, which runs as the hook's user; then renamed.
    descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "wb") as file:
        file.write(data)
    os.rename(partial, target)


def claim(spool, own, name):
    """Takes the event by renaming it into `own`; returns its new path, or None when it is gone."""
    try:
        os.rename(os.path.join(spool, name), os.path.join(own, name))
    except FileNotFoundError:
        return None
    return os.path.join(own, name)


def remove_response(spool, name):
    # Every response leaves through here: a stray one (rule "No stray
    # response") and an answer after its grace.
    remove(os.path.join(spool, name))


def retire(spool, name):
    # Rule "Response, then request, after the grace".
    remove_response(spool, "res-" + name[len("req-") :])
    remove(os.path.join(spool, name))


def report_once(name, reported):
    # Rule "Watch what is dropped": such an entry counts toward the quota.
    if name not in reported:
        reported.add(name)
        say(ignored=name, why="not a regular file")


def look(spool, own, answered, reported, dropped):
    names = sorted(os.listdir(spool))
    # Rule "Watch what is dropped": the counter is replaced whole on each
    # drop; it counts at least one drop, not every drop.
    if "dropped" in names:
        counter = read_regular(os.path.join(spool, "dropped"))
        if counter is not None and counter != dropped[0]:
            dropped[0] = counter
            say(dropped=counter.decode("utf-8", "replace"))
    # Rule "Claim, then read": a rename takes whatever file holds the name
    # now; an event that replaces it later gets the name afresh (rule "A name
    # holds the latest": an event replaced before the claim is not seen).
    claimed = []
    for name in names:
        if name.startswith("evt-"):
            if not is_regular(os.path.join(spool, name)):
                report_once(name, reported)
                continue
            path = claim(spool, own, name)
            if path is not None:
                claimed.append((name, path))
    # Rule "Order by t": a listing comes in no particular order.
    claimed.sort(key=lambda item: event_time(item[1]))
    for name, path in claimed:
        show(path, name)

    for name in names:
        if name.startswith("req-") and name.endswith(".json"):
            if name not in answered and not answer(spool, own, name, answered):
                report_once(name, reported)
        elif name.startswith("res-") and "req-" + name[len("res-") :] not in names:
            # Rule "No stray response".
            remove_response(spool, name)
            say(removed=name, why="its request is gone")
        elif name.startswith(".zel-hook-") and name.endswith(".tmp"):
            # Rule "Clear your own leftovers" (and those of killed hooks).
            path = os.path.join(spool, name)
            try:
                if time.time() - os.lstat(path).st_mtime > STRANDED:
                    remove(path)
            except FileNotFoundError:
                pass

    # Rule "Response, then request, after the grace": the hook looks every
    # 25 ms, so 5 s leaves it 200 looks. The request goes last: while it is
    # there, no new request can take its name and meet this response.
    now = time.monotonic()
    for name, placed in list(answered.items()):
        if now - placed >= GRACE:
            retire(spool, name)
            del answered[name]


def main():
    attention = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("ZEL_ATTENTION_FILE", "")
    if not attention:
        sys.exit("usage: companion.py ATTENTION_FILE (or set ZEL_ATTENTION_FILE)")
    base = attention[: -len(".marker")] if attention.endswith(".marker") else attention
    spool = base + ".hooks"
    own = os.path.join(spool, ".companion")  # claimed events, the response being written
    # Rule "The spool is the state": stopping anywhere is safe.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        make_spool(spool)
        os.makedirs(own, 0o700, exist_ok=True)
        # Rule "One companion": the lock goes with the process, however it ends.
        holder = os.open(own, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            sys.exit(f"companion: another companion watches {spool}")
        answered = start(spool, own)
        say(ready=spool)
        reported, dropped = set(), [None]
        while True:
            look(spool, own, answered, reported, dropped)
            time.sleep(LOOK)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
