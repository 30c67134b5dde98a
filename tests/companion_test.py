#!/usr/bin/env python3
"""Tests of the reference companion (examples/companion.py) on the rules that
a companion needs beyond the round trip the soak test drives: one companion
per spool however two start (rule 1, with flock and with the recipe for
languages without it), temporary files of hooks removed only when stranded
(rule 5), claims that never replace one another (rule 6), and entries that
are FIFOs, which must never make it wait (rule 16), and its presence,
declared with an fcntl lock on "alive" that it holds until it ends, however
it ends (rule 17).

Usage: tests/companion_test.py     (Python 3, standard library only; a few seconds)
"""
import fcntl
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPANION = os.path.join(ROOT, "examples", "companion.py")
sys.path.insert(0, os.path.dirname(COMPANION))
import companion  # noqa: E402


def gone_pid():
    """The id of a process that has ended and been reaped."""
    done = subprocess.Popen(["true"])
    done.wait()
    return done.pid


def write(path, data=b"", age=None):
    with open(path, "wb") as file:
        file.write(data)
    if age is not None:
        then = time.time() - age
        os.utime(path, (then, then))


def wait_until(condition, seconds, what):
    until = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > until:
            raise AssertionError(f"not within {seconds} s: {what}")
        time.sleep(0.01)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zel-companion.")
        self.attention = os.path.join(self.work, "attention.marker")
        self.spool = os.path.join(self.work, "attention.hooks")
        self.own = os.path.join(self.spool, ".companion")
        self.running = []

    def tearDown(self):
        for process in self.running:
            if process.poll() is None:
                process.kill()
            process.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, *options, tag="companion"):
        out = open(os.path.join(self.work, f"{tag}.out"), "wb")
        err = open(os.path.join(self.work, f"{tag}.err"), "wb")
        command = [sys.executable, COMPANION, *options, self.attention]
        process = subprocess.Popen(command, stdout=out, stderr=err)
        out.close()
        err.close()
        self.running.append(process)
        return process

    def said(self, tag="companion"):
        with open(os.path.join(self.work, f"{tag}.out"), "rb") as file:
            return file.read()

    def started(self, tag="companion"):
        wait_until(lambda: b'"ready"' in self.said(tag), 20, f"{tag} says it is ready")


class OneCompanion(Scratch):
    """Rule 1: of two companions started at the same moment, exactly one runs."""

    ROUNDS = 4

    def two_at_once(self, options):
        for round in range(self.ROUNDS):
            shutil.rmtree(self.spool, ignore_errors=True)
            first = self.start(*options, tag=f"a{round}")
            second = self.start(*options, tag=f"b{round}")
            pair = [(first, f"a{round}"), (second, f"b{round}")]

            def settled():
                return all(p.poll() is not None or b'"ready"' in self.said(t) for p, t in pair)

            wait_until(settled, 20, "each companion runs or ends")
            time.sleep(0.05)  # a second companion that also got the lock would say so by now
            running = [(p, t) for p, t in pair if p.poll() is None]
            ended = [(p, t) for p, t in pair if p.poll() is not None]
            self.assertEqual(len(running), 1, f"round {round}: {len(running)} companions run")
            process, tag = ended[0]
            self.assertEqual(process.returncode, 1)
            with open(os.path.join(self.work, f"{tag}.err"), "rb") as file:
                self.assertIn(b"another companion watches", file.read())
            running[0][0].send_signal(signal.SIGTERM)
            self.assertEqual(running[0][0].wait(timeout=10), 0)

    def test_two_companions_with_flock(self):
        self.two_at_once([])

    def test_two_companions_with_the_portable_recipe(self):
        self.two_at_once(["--portable-lock"])


def race(take, own):
    """Two processes released at one instant each call take(own) and hold
    what they got until both have answered; returns how many got the lock."""
    go_read, go_write = os.pipe()
    answer_read, answer_write = os.pipe()
    stop_read, stop_write = os.pipe()
    children = []
    for _ in range(2):
        pid = os.fork()
        if pid == 0:
            status = 3
            try:
                os.close(go_write)
                os.close(answer_read)
                os.close(stop_write)
                os.read(go_read, 1)
                got = take(own)
                os.write(answer_write, b"H" if got is not None else b"N")
                os.close(answer_write)  # the parent sees the end even if the other fails
                os.read(stop_read, 1)  # holds the lock until the parent has counted
                status = 0
            finally:
                os._exit(status)
        children.append(pid)
    for end in (go_read, answer_write, stop_read):
        os.close(end)
    os.write(go_write, b"gg")
    answers = b""
    while len(answers) < 2:
        more = os.read(answer_read, 2)
        if not more:
            break
        answers += more
    os.close(stop_write)
    for end in (go_write, answer_read):
        os.close(end)
    statuses = [os.waitpid(pid, 0)[1] for pid in children]
    if answers not in (b"HN", b"NH", b"HH", b"NN") or any(statuses):
        raise AssertionError(f"a racer failed: answers {answers!r}, statuses {statuses}")
    return answers.count(b"H")


class LockRace(unittest.TestCase):
    """The lock functions alone, raced many times by two processes let go at
    one instant (a tighter race than two interpreters starting)."""

    ROUNDS = 40

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zel-lock.")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def fresh(self, round):
        own = os.path.join(self.work, str(round))
        os.mkdir(own, 0o700)
        return own

    def test_flock_lets_exactly_one_hold(self):
        for round in range(self.ROUNDS):
            self.assertEqual(race(companion.take_lock, self.fresh(round)), 1, f"round {round}")

    def test_the_recipe_lets_exactly_one_hold_and_takes_over_only_a_stale_lock(self):
        ended = subprocess.Popen(["sleep", "30"])
        dead = companion.process_identity(ended.pid)
        ended.kill()
        ended.wait()
        cases = {
            "no lock": None,
            "a lock whose holder has ended": dead,
            # The holder's id now names another process, started later: a
            # PID file alone would take that one for the holder.
            "a lock whose id was given to another process": f"{os.getpid()} 0 0",
        }
        for case, planted in cases.items():
            for round in range(self.ROUNDS // len(cases)):
                own = self.fresh(f"{case}-{round}")
                if planted is not None:
                    write(os.path.join(own, "lock-7"), planted.encode() + b"\n")
                self.assertEqual(race(companion.take_lock_portable, own), 1, f"{case}, {round}")
                left = sorted(os.listdir(own))
                self.assertEqual(left, ["lock-8" if planted else "lock-1"], f"{case}, {round}")

    def test_a_starter_that_listed_before_the_holder_took_its_lock_backs_off(self):
        # A starter that saw lock-4 as the highest, stale, is held up; meanwhile
        # another companion took lock-10 (and cleared the numbers below). The
        # starter's lock-5 is then free to create, but is not the highest.
        own = self.fresh("slow")
        ended = subprocess.Popen(["sleep", "30"])
        write(os.path.join(own, "lock-4"), companion.process_identity(ended.pid).encode())
        ended.kill()
        ended.wait()
        write(os.path.join(own, "lock-10"), companion.process_identity(os.getpid()).encode())
        listings = [[4]]
        real = companion.lock_numbers

        def earlier_first(own):
            return listings.pop() if listings else real(own)

        companion.lock_numbers = earlier_first
        try:
            self.assertIsNone(companion.take_lock_portable(own))
        finally:
            companion.lock_numbers = real
        self.assertEqual(sorted(os.listdir(own)), ["lock-10", "lock-4"])

    def test_the_recipe_refuses_while_the_holder_runs(self):
        own = self.fresh("held")
        mine = companion.process_identity(os.getpid())
        write(os.path.join(own, "lock-3"), mine.encode() + b"\n")
        self.assertIsNone(companion.take_lock_portable(own))
        self.assertEqual(os.listdir(own), ["lock-3"])


class Temporaries(Scratch):
    """Rule 5: a hook's temporary file goes past a minute when no process has
    its id, and otherwise only past 600 s."""

    def test_the_decision(self):
        gone, alive = gone_pid(), os.getpid()
        cases = [  # name, age in seconds, stranded
            (f".zel-hook-{gone}-0badf00d.tmp", 61, True),
            (f".zel-hook-{gone}-0badf00d.tmp", 59, False),
            (f".zel-hook-{alive}-0badf00d.tmp", 599, False),
            (f".zel-hook-{alive}-0badf00d.tmp", 601, True),
            (".zel-hook-x-0badf00d.tmp", 599, False),  # no id in the name
            (".zel-hook-0-0badf00d.tmp", 599, False),  # 0 names no process
            (".zel-hook-99999999999-0badf00d.tmp", 599, False),  # out of any id's range
        ]
        for name, age, stranded in cases:
            with self.subTest(name=name, age=age):
                self.assertEqual(companion.temporary_stranded(name, age), stranded)

    def test_the_companion_removes_only_the_stranded(self):
        os.mkdir(self.spool, 0o700)
        gone, alive = gone_pid(), os.getpid()
        planted = {
            f".zel-hook-{gone}-00000001.tmp": (90, False),
            f".zel-hook-{gone}-00000002.tmp": (20, True),
            f".zel-hook-{alive}-00000003.tmp": (300, True),
            f".zel-hook-{alive}-00000004.tmp": (700, False),
        }
        for name, (age, _) in planted.items():
            write(os.path.join(self.spool, name), b"half", age)
        self.start()
        self.started()
        wait_until(
            lambda: all(os.path.exists(os.path.join(self.spool, n)) == keep
                        for n, (_, keep) in planted.items()),
            10,
            f"only the stranded go; left: {sorted(os.listdir(self.spool))}",
        )
        time.sleep(0.2)  # ten more looks keep the others
        for name, (_, keep) in planted.items():
            self.assertEqual(os.path.exists(os.path.join(self.spool, name)), keep, name)


class Claims(unittest.TestCase):
    """Rule 6: each claim takes a name that no other claim can take."""

    def setUp(self):
        self.spool = tempfile.mkdtemp(prefix="zel-claims.")
        self.own = os.path.join(self.spool, ".companion")
        os.mkdir(self.own, 0o700)

    def tearDown(self):
        shutil.rmtree(self.spool, ignore_errors=True)

    def test_a_second_claim_of_one_name_keeps_the_first(self):
        name = "evt-Stop-" + "x" * 128 + "-" + "é" * 50 + ".json"  # 235 bytes
        claimed = []
        for content in (b"first", b"second"):
            write(os.path.join(self.spool, name), content)
            claimed.append(companion.claim(self.spool, self.own, name))
        self.assertNotEqual(claimed[0], claimed[1])
        self.assertEqual([companion.read_regular(path) for path in claimed], [b"first", b"second"])
        self.assertEqual([os.path.basename(path) for path in claimed], [name, name])
        for path in claimed:
            companion.release_claim(path)
        self.assertEqual(os.listdir(self.own), [])

    def test_a_name_gone_leaves_nothing(self):
        self.assertIsNone(companion.claim(self.spool, self.own, "evt-Stop-gone.json"))
        self.assertEqual(os.listdir(self.own), [])


class Fifos(Scratch):
    """Rule 16: FIFOs under the names of spool entries, and among the claimed
    events left from before a stop, never make the companion wait."""

    def test_the_companion_goes_on_past_fifos(self):
        os.makedirs(os.path.join(self.own, "claim-1"), 0o700)
        fifos = [
            "req-fifo.json",
            "evt-Fifo-1.json",
            "dropped",
            ".companion/evt-Fifo-2.json",
            ".companion/claim-1/evt-Fifo-3.json",
        ]
        for name in fifos:
            os.mkfifo(os.path.join(self.spool, name), 0o600)
        self.start()
        self.started()
        # A request and an event placed now are handled: nothing waits.
        write(os.path.join(self.spool, "req-real.json"), b'{"tool_use_id":"real"}')
        write(os.path.join(self.spool, "evt-Real-1.json"), b'{"zel":1,"t":1,"p":null}')
        response = os.path.join(self.spool, "res-real.json")
        wait_until(lambda: os.path.exists(response), 10, "the request is answered")
        wait_until(lambda: b'"evt-Real-1.json"' in self.said(), 10, "the event is shown")
        said = self.said()
        for name in ("req-fifo.json", "evt-Fifo-1.json", "evt-Fifo-2.json", "evt-Fifo-3.json"):
            self.assertIn(b'"ignored": "%s"' % name.encode(), said)
        self.assertEqual(self.running[0].poll(), None)


def held_by_another(path):
    """Whether another process holds an fcntl lock on path: this process
    cannot take a write lock on the whole file (and releases any it takes)."""
    descriptor = os.open(path, os.O_RDWR | os.O_NOFOLLOW)
    try:
        fcntl.lockf(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        return True
    finally:
        os.close(descriptor)  # closing drops this process's own lock
    return False


class Presence(Scratch):
    """Rule 17: the companion holds a write lock on alive from before it
    answers anything until it ends; kill -9 releases it."""

    def test_held_while_it_runs_released_by_kill_9(self):
        alive = os.path.join(self.spool, "alive")
        process = self.start()
        self.started()
        status = os.lstat(alive)
        self.assertEqual(status.st_mode & 0o7777, 0o600)
        self.assertTrue(held_by_another(alive))
        # Looks at the spool do not drop it: the companion opens alive once.
        write(os.path.join(self.spool, "req-p1.json"), b'{"tool_use_id":"p1"}')
        wait_until(lambda: os.path.exists(os.path.join(self.spool, "res-p1.json")), 10, "answered")
        self.assertTrue(held_by_another(alive))
        process.send_signal(signal.SIGKILL)
        process.wait()
        self.assertFalse(held_by_another(alive))
        self.assertTrue(os.path.exists(alive))  # never removed

    def test_what_stood_at_the_name_is_replaced_never_opened(self):
        alive = os.path.join(self.spool, "alive")
        for leftover in ("file", "fifo", "link"):
            with self.subTest(leftover):
                shutil.rmtree(self.spool, ignore_errors=True)
                os.makedirs(self.spool, 0o700)
                target = os.path.join(self.work, "target")
                write(target, b"not the companion's")
                if leftover == "file":
                    write(alive)
                    os.chmod(alive, 0o622)
                elif leftover == "fifo":
                    os.mkfifo(alive, 0o600)
                else:
                    os.symlink(target, alive)
                before = os.lstat(alive).st_ino
                process = self.start(tag=leftover)
                self.started(tag=leftover)
                status = os.lstat(alive)
                self.assertTrue(stat.S_ISREG(status.st_mode))
                self.assertEqual(status.st_mode & 0o7777, 0o600)
                self.assertNotEqual(status.st_ino, before)
                self.assertTrue(held_by_another(alive))
                with open(target, "rb") as file:
                    self.assertEqual(file.read(), b"not the companion's")
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(timeout=10), 0)
                self.assertFalse(held_by_another(alive))


if __name__ == "__main__":
    unittest.main(verbosity=2)
