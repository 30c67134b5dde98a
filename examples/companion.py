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

Usage: companion.py [--portable-lock] [--fixed-answer TEXT] [ATTENTION_FILE]
       (default: $ZEL_ATTENTION_FILE)
ZEL_COMPANION_GRACE=S sets the grace of rule 13 (default 5 s), for tests.
Run one companion per spool directory, as the user who runs the agent. It
holds an flock on its private directory; --portable-lock takes the lock by
the recipe of rule 1 for languages without flock instead, as a worked example.
--fixed-answer TEXT answers every request with the bytes of TEXT, as a
companion does whose user says yes to everything: the same answer each time.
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
STRANDED = 60  # seconds: a temporary file this old whose hook is gone was left by a killed hook
ABANDONED = 600  # seconds: a temporary file this old goes even when its hook's id is in use
LOOK = 0.02  # seconds between two looks at the spool
TIME = re.compile(rb'\{"zel":1,"t":(-?[0-9]+),"p":')
ENVELOPE = re.compile(rb'\{"zel":1,"t":-?[0-9]+,"p":(.*)\}', re.DOTALL)
TEMPORARY = re.compile(r"\.zel-hook-([1-9][0-9]{0,9})-[0-9a-f]{8}\.tmp")
LOCK = re.compile(r"lock-([0-9]{1,18})")
# The bytes of every answer, with --fixed-answer; None: each answer names its request.
FIXED_ANSWER = None


def say(**record):
    line = json.dumps(record, ensure_ascii=False) + "\n"
    sys.stdout.buffer.write(line.encode())
    sys.stdout.buffer.flush()


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def open_entry(path):
    """A read-only descriptor of the regular file at path, or None when it is
    gone or is not a regular file."""
    # Rule "Never wait on an entry": O_NONBLOCK, so that a FIFO named like a
    # spool entry opens at once instead of waiting for a writer that never
    # comes; O_NOFOLLOW, so that a symbolic link is not followed.
    flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
    try:
        descriptor = os.open(path, flags)
    except OSError:
        return None
    try:
        regular = stat.S_ISREG(os.fstat(descriptor).st_mode)
    except OSError:
        regular = False
    if not regular:
        os.close(descriptor)
        return None
    return descriptor


def read_regular(path):
    """The file's bytes, or None when it is not a regular file (or is gone)."""
    descriptor = open_entry(path)
    if descriptor is None:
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


def take_lock(own):
    """Holds an exclusive flock on the directory own for as long as the
    process lives; returns its descriptor, or None when another process
    holds it."""
    # Rule "One companion": the kernel releases the lock when the process
    # ends, however it ends, so no lock is ever left stale, and two
    # companions that start at the same moment cannot both get it.
    holder = os.open(own, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(holder)
        return None
    return holder


def process_identity(pid):
    """The process id with the process's start time (and, on Linux, the boot
    it started in): a text that no later process with that id shares; None
    when no such process runs."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as file:
            fields = file.read().rsplit(b")", 1)[1].split()
        with open("/proc/sys/kernel/random/boot_id", "rb") as file:
            boot = file.read().strip()
        return f"{pid} {boot.decode()} {fields[19].decode()}"
    except FileNotFoundError:
        if os.path.isdir("/proc/self"):
            return None  # Linux, and no such process
    # Elsewhere (macOS): the start time that ps prints, to the second.
    import subprocess

    done = subprocess.run(["ps", "-o", "lstart=", "-p", str(pid)], capture_output=True)
    started = done.stdout.decode(errors="replace").strip()
    return f"{pid} {started}" if done.returncode == 0 and started else None


def holder_alive(identity):
    """Whether the process that wrote identity (from process_identity) still runs."""
    pid = identity.split(" ", 1)[0]
    return pid.isdigit() and int(pid) > 0 and process_identity(int(pid)) == identity


def lock_numbers(own):
    """The numbers N of the entries lock-N in own."""
    numbers = []
    for name in os.listdir(own):
        match = LOCK.fullmatch(name)
        if match:
            numbers.append(int(match[1]))
    return numbers


def take_lock_portable(own):
    """Rule 1's recipe for languages without flock: returns the path of the
    lock entry this process now holds, or None when another companion runs."""
    # Rule "One companion", without flock. Each lock-N is created once, by link (so it is never seen without its
    # holder's identity), and never created again while a higher one exists;
    # the holder is whoever made the highest N and found none higher after.
    mine = process_identity(os.getpid())
    candidate = os.path.join(own, f"lock-candidate-{os.getpid()}-{time.time_ns()}")
    descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "wb") as file:
        file.write(mine.encode() + b"\n")
    try:
        while True:
            numbers = lock_numbers(own)
            top = max(numbers, default=0)
            if numbers:
                holder = read_regular(os.path.join(own, f"lock-{top}"))
                # Not readable, not ours to judge: taken as held.
                if holder is None or holder_alive(holder.decode(errors="replace").strip()):
                    return None
            taken = os.path.join(own, f"lock-{top + 1}")
            try:
                os.link(candidate, taken)
            except FileExistsError:
                continue  # another companion took that number first: look again
            except FileNotFoundError:
                return None  # the candidate went: a holder cleared it
            if max(lock_numbers(own)) > top + 1:
                remove(taken)  # a higher one was made meanwhile: look again
                continue
            for name in os.listdir(own):
                match = LOCK.fullmatch(name)
                if name.startswith("lock-candidate-") or (match and int(match[1]) <= top):
                    remove(os.path.join(own, name))
            return taken
    finally:
        remove(candidate)


def hook_pid(name):
    """The process id in a hook's temporary file name, or None."""
    match = TEMPORARY.fullmatch(name)
    return int(match[1]) if match else None


def hook_gone(pid):
    """True only when no process with this id exists (kill(pid, 0): ESRCH)."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except (OSError, OverflowError):
        return False  # EPERM: it exists, another user's; or an id out of range
    return False


def temporary_stranded(name, age):
    """Whether a hook's temporary file of this name and age (seconds) is
    stranded: its hook was killed before naming it."""
    # Rule "Clear your own leftovers": a hook names its file within
    # milliseconds, unless it is stopped. Past a minute the file goes if no
    # process has its id; past 600 s whatever holds the id (it may have been
    # given to another process since, or the hook runs in another PID
    # namespace where the id means another process).
    if age > ABANDONED:
        return True
    pid = hook_pid(name)
    return age > STRANDED and pid is not None and hook_gone(pid)


def sweep_temporary(spool, name):
    """Removes the hook's temporary file name if it is stranded."""
    path = os.path.join(spool, name)
    try:
        age = time.time() - os.lstat(path).st_mtime
    except FileNotFoundError:
        return
    if temporary_stranded(name, age):
        remove(path)
        say(removed=name, why="a hook's temporary file, stranded")


def fresh_box(own):
    """Makes a new, empty directory in own that no one else holds; returns its path."""
    while True:
        box = os.path.join(own, f"claim-{time.time_ns()}")
        try:
            os.mkdir(box, 0o700)  # fails when the name exists: it is never shared
            return box
        except FileExistsError:
            continue


def claim(spool, own, name):
    """Moves the event spool/name into a fresh directory of its own in own;
    returns its new path, or None when the name is gone."""
    # Rule "Claim, then read", under a name no other claim can take: a second
    # claim of the same name lands in another directory, so it never replaces
    # a claimed event not yet read; and the event keeps its name, however long.
    box = fresh_box(own)
    try:
        os.rename(os.path.join(spool, name), os.path.join(box, name))
    except FileNotFoundError:
        os.rmdir(box)
        return None
    return os.path.join(box, name)


def release_claim(path):
    """Removes a claimed event and the directory it was claimed into."""
    remove(path)
    box = os.path.dirname(path)
    if os.path.basename(box).startswith("claim-"):
        try:
            os.rmdir(box)
        except OSError:
            pass  # gone, or it holds more (not of this companion's making)


def claimed_before(own):
    """The paths of the events claimed before a stop, and removes everything
    else the companion left in own (a half-written response), but not the
    lock."""
    claimed = []
    for name in sorted(os.listdir(own)):
        path = os.path.join(own, name)
        if name.startswith("lock-"):
            continue
        if name.startswith("claim-") and stat.S_ISDIR(os.lstat(path).st_mode):
            inside = os.listdir(path)
            claimed += [os.path.join(path, event) for event in inside if event.startswith("evt-")]
            for other in inside:
                if not other.startswith("evt-"):
                    remove(os.path.join(path, other))
            if not inside:
                os.rmdir(path)
        elif name.startswith("evt-"):
            claimed.append(path)  # claimed by a companion that kept no directories
        else:
            remove(path)
    return claimed


def start(spool, own):
    """Recovers after a crash or a stop; returns the requests already answered."""
    # Rule "Clear your own leftovers": a half-written response goes; events
    # claimed before the crash are shown again, marked, as one of them may
    # have been shown already.
    claimed = claimed_before(own)
    claimed.sort(key=event_time)
    for path in claimed:
        show(path, os.path.basename(path), again=True)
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
    descriptor = open_entry(path)
    if descriptor is None:
        return 0
    with os.fdopen(descriptor, "rb") as file:
        match = TIME.match(file.read(40))
    return int(match[1]) if match else 0


def show(path, name, again=False):
    data = read_regular(path)
    if data is None:
        say(ignored=name, why="not a regular file")
    else:
        # Rule "Any bytes": the payload is what the agent sent, JSON or not.
        envelope = ENVELOPE.fullmatch(data)
        payload = envelope[1] if envelope else data
        text = payload.decode("utf-8", "replace")
        say(event=name, t=event_time(path), payload=text, again=again)
    release_claim(path)


def answer(spool, own, name, answered):
    request = read_regular(os.path.join(spool, name))
    if request is None:
        return False
    identifier = name[len("req-") : -len(".json")]
    if FIXED_ANSWER is None:
        response = {"id": identifier, "sha256": hashlib.sha256(request).hexdigest()}
        data = json.dumps(response, separators=(",", ":")).encode()
    else:
        response = FIXED_ANSWER.decode("utf-8", "replace")
        data = FIXED_ANSWER
    # Rule "Answer only what is there": this process alone removes requests,
    # so one that is there now is still there at the rename.
    if not os.path.lexists(os.path.join(spool, name)):
        return True
    target = os.path.join(spool, "res-" + name[len("req-") :])
    place(os.path.join(own, "response.partial"), target, data)
    # Rule "Keep the request": it stays until the grace ends, so that a second
    # request with this id takes the name with "-2" and waits for its own.
    answered[name] = time.monotonic()
    say(request=name, payload=request.decode("utf-8", "replace"), answer=response)
    return True


def place(partial, target, data):
    """Puts data at target in one step, through the private file partial."""
    # Rule "Answer in one step": written under a private name, 0600 (the
    # umask), by this process, which runs as the hook's user; then renamed.
    # O_EXCL creates a new file: whatever held the name (a FIFO, a link) is
    # never opened (rule "Never wait on an entry").
    remove(partial)
    descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "wb") as file:
        file.write(data)
    os.rename(partial, target)


def remove_response(spool, name):
    """Removes the response spool/name: every response leaves through here."""
    # A stray one (rule "No stray response") and an answer after its grace.
    remove(os.path.join(spool, name))


def report_once(name, reported):
    # Rule "Watch what is dropped": such an entry counts toward the quota.
    if name not in reported:
        reported.add(name)
        say(ignored=name, why="not a regular file")


def look(spool, own, answered, reported, dropped):
    names = sorted(os.listdir(spool))
    # Rule "Watch what is dropped": the counter is replaced whole on each
    # drop; it counts at least one drop, and can be far below the drops.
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
                claimed.append(path)
    # Rule "Order by t": a listing comes in no particular order.
    claimed.sort(key=event_time)
    for path in claimed:
        show(path, os.path.basename(path))

    for name in names:
        if name.startswith("req-") and name.endswith(".json"):
            if name not in answered and not answer(spool, own, name, answered):
                report_once(name, reported)
        elif name.startswith("res-") and "req-" + name[len("res-") :] not in names:
            # Rule "No stray response".
            remove_response(spool, name)
            say(removed=name, why="its request is gone")
        elif name.startswith(".zel-hook-") and name.endswith(".tmp"):
            # Rule "Clear your own leftovers" (those of killed hooks).
            sweep_temporary(spool, name)
    retire_answered(spool, answered)


def retire_answered(spool, answered):
    """Retires each answered request whose grace has passed."""
    # Rule "Response, then request, after the grace": the hook looks every
    # 25 ms, so 5 s leaves it 200 looks.
    now = time.monotonic()
    for name, placed in list(answered.items()):
        if now - placed >= GRACE:
            retire(spool, name)
            del answered[name]


def retire(spool, name):
    """Removes the response to the request spool/name, then the request."""
    # The request goes last: while it is there, no new request can take its
    # name and meet this response.
    remove_response(spool, "res-" + name[len("req-") :])
    remove(os.path.join(spool, name))


USAGE = "usage: companion.py [--portable-lock] [--fixed-answer TEXT] ATTENTION_FILE (or set ZEL_ATTENTION_FILE)"


def main():
    global FIXED_ANSWER
    arguments = sys.argv[1:]
    portable = False
    while arguments[:1] in (["--portable-lock"], ["--fixed-answer"]):
        if arguments[0] == "--portable-lock":
            portable, arguments = True, arguments[1:]
        elif len(arguments) > 1:
            FIXED_ANSWER, arguments = os.fsencode(arguments[1]), arguments[2:]
        else:
            sys.exit(USAGE)
    attention = arguments[0] if arguments else os.environ.get("ZEL_ATTENTION_FILE", "")
    if not attention or len(arguments) > 1:
        sys.exit(USAGE)
    base = attention[: -len(".marker")] if attention.endswith(".marker") else attention
    spool = base + ".hooks"
    own = os.path.join(spool, ".companion")  # claimed events, the response being written
    # Rule "The spool is the state": stopping anywhere is safe.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        make_spool(spool)
        os.makedirs(own, 0o700, exist_ok=True)
        # Rule "One companion", before anything in the spool is touched.
        holder = take_lock_portable(own) if portable else take_lock(own)
        if holder is None:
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
