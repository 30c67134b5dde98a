#!/usr/bin/env python3
"""Variants of the reference companion, for the zel-companion-check stage of
scripts/test: each imports examples/companion.py and replaces some of its
functions by name, most with ones that break one rule of docs/protocol.md
section 4 as a real author's bug would, one with a slow but correct answer;
then it runs the companion as usual.

Usage: tests/companion_variants.py VARIANT -- [ATTENTION_FILE]
"""
import importlib.util
import json
import os
import stat
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOUND = importlib.util.spec_from_file_location("companion", os.path.join(ROOT, "examples", "companion.py"))
companion = importlib.util.module_from_spec(FOUND)
FOUND.loader.exec_module(companion)
original_answer = companion.answer


def place_in_place(partial, target, data):
    """Writes the response under its final name, where a hook may read it half written."""
    descriptor = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "wb") as file:
        file.write(data)


def place_readable(partial, target, data):
    """Renames a response that others may read (0644) into place."""
    descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    os.fchmod(descriptor, 0o644)
    with os.fdopen(descriptor, "wb") as file:
        file.write(data)
    os.rename(partial, target)


def answer_and_remove(spool, own, name, answered):
    """Answers, then removes the request at once instead of after the grace."""
    done = original_answer(spool, own, name, answered)
    companion.remove(os.path.join(spool, name))
    return done


def retire_request_first(spool, name):
    """After the grace, removes the request before its response."""
    companion.remove(os.path.join(spool, name))
    companion.remove_response(spool, "res-" + name[len("req-") :])


def keep_response(spool, name):
    """Never removes a response."""


def claim_by_name(spool, own, name):
    """Leaves the event under its name, so that it is read and removed by that name."""
    return os.path.join(spool, name)


def read_blocking(path):
    """Opens every entry blocking: a FIFO holds the companion until a writer comes."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    except OSError:
        return None
    with os.fdopen(descriptor, "rb") as file:
        return file.read() if stat.S_ISREG(os.fstat(file.fileno()).st_mode) else None


def start_without_sweep(spool, own):
    """Starts as if the spool were empty: no stray response, old request or leftover removed."""
    return {}


def take_no_lock(own):
    """Takes no lock: a second companion runs beside the first."""
    return "no lock"


def answer_json_only(spool, own, name, answered):
    """Parses each request as JSON first, and ends on one that is not."""
    data = companion.read_regular(os.path.join(spool, name))
    if data is not None:
        json.loads(data)  # raises on bytes that are not JSON: the companion ends
    return original_answer(spool, own, name, answered)


def place_unique(partial, target, data):
    """Writes each response under a fresh private name of its own (mkstemp), then renames it."""
    descriptor, path = tempfile.mkstemp(dir=os.path.dirname(partial), prefix="answer-")
    with os.fdopen(descriptor, "wb") as file:
        file.write(data)
    os.rename(path, target)


def claimed_before_keeping(own):
    """Finds the events claimed before a stop, and leaves every other file of its own in place."""
    claimed = []
    for name in sorted(os.listdir(own)):
        path = os.path.join(own, name)
        if name.startswith("claim-") and stat.S_ISDIR(os.lstat(path).st_mode):
            claimed += [os.path.join(path, event) for event in os.listdir(path) if event.startswith("evt-")]
    return claimed


def answer_after_removing(spool, own, name, answered):
    """Removes the request as it reads it, then answers it."""
    request = companion.read_regular(os.path.join(spool, name))
    if request is None:
        return False
    companion.remove(os.path.join(spool, name))
    response = {"id": name[len("req-") : -len(".json")]}
    data = json.dumps(response, separators=(",", ":")).encode()
    companion.place(os.path.join(own, "response.partial"), os.path.join(spool, "res-" + name[len("req-") :]), data)
    answered[name] = time.monotonic()
    return True


SLOW = 4.5  # seconds: how long the slow companion takes to answer, as a person would
first_seen = {}


def answer_slowly(spool, own, name, answered):
    """Answers each request SLOW seconds after it first saw it, looking on meanwhile."""
    seen = first_seen.setdefault(name, time.monotonic())
    if time.monotonic() - seen < SLOW:
        return True  # not yet: asked again at the next look
    del first_seen[name]
    return original_answer(spool, own, name, answered)


# Each variant: the functions it replaces, by name.
VARIANTS = {
    "in-place": {"place": place_in_place},
    "response-0644": {"place": place_readable},
    "request-removed-on-read": {"answer": answer_and_remove},
    "request-before-response": {"retire": retire_request_first},
    "responses-kept": {"remove_response": keep_response},
    "events-by-name": {"claim": claim_by_name},
    "blocking-fifo": {"read_regular": read_blocking},
    "no-start-up-sweep": {"start": start_without_sweep},
    "no-lock": {"take_lock": take_no_lock},
    "exit-on-non-json": {"answer": answer_json_only},
    "own-leftovers-kept": {"place": place_unique, "claimed_before": claimed_before_keeping},
    "answer-after-removal": {"answer": answer_after_removing},
    "slow-answer": {"answer": answer_slowly},
}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in VARIANTS or sys.argv[2] != "--":
        sys.exit(f"usage: companion_variants.py {{{','.join(VARIANTS)}}} -- [ATTENTION_FILE]")
    for function, replacement in VARIANTS[sys.argv[1]].items():
        if not callable(getattr(companion, function, None)):
            sys.exit(f"companion_variants.py: examples/companion.py has no function {function}")
        setattr(companion, function, replacement)
    sys.argv = [sys.argv[0]] + sys.argv[3:]
    companion.main()


if __name__ == "__main__":
    main()
