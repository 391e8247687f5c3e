"""Daemon threads are still in their first call when the interpreter shuts down.

Run as a script in a fresh interpreter: `first_call_at_exit.py HOLD WAITER
ARGUMENTS`. A finder on sys.meta_path holds the import of NumPy that a
daemon thread's first call makes until the process ends:

- HOLD "sleeping": in short sleeps, so that the thread takes the interpreter
  lock back during finalisation and the interpreter ends it there, by
  unwinding its stack;
- HOLD "blocked": in a wait that never ends and never needs the lock, so
  that the thread is still there when the process exits.

With WAITER "waiter", a second daemon thread then makes its first call and
waits for that lookup; with "alone" there is none. ARGUMENTS says how the
held call passes its arguments: "positional" or "keywords".

The main thread leaves a cycle whose finalizer gives the interpreter lock
up during finalisation, when the held threads are ended, and returns. The
process must exit with status 0.
"""

import sys
import threading
import time

import torvane
from first_calls import positions, zeros

# Only separates a thread that never gets there from a slow one.
REACH_TIMEOUT = 60.0


class HeldImport:
    """Holds the import of NumPy on the thread that starts it, for good."""

    def __init__(self, hold):
        self.entered = threading.Event()
        self.hold = hold

    def find_spec(self, name, path=None, target=None):
        if name == "numpy":
            self.entered.set()
            self.hold()
        return None


def sleep_for_ever():
    while True:
        time.sleep(0.001)


def block_for_ever():
    threading.Event().wait()


HOLDS = {"sleeping": sleep_for_ever, "blocked": block_for_ever}


def held_call(arguments):
    pixels = positions([(100.0, 50.0)])
    desc = zeros((256, 60, 80))
    if arguments == "keywords":
        return lambda: torvane.extract_descriptor(pixel_numpy=pixels, coarse_desc_numpy=desc)
    return lambda: torvane.extract_descriptor(pixels, desc)


def announced(call, calling):
    """Runs `call`, setting `calling` as it enters torvane.

    With the switch interval the main thread sets, this thread keeps the
    interpreter lock from then on until torvane gives it up to wait.
    """
    def profile(frame, event, arg):
        if event == "c_call" and arg is torvane.extract:
            calling.set()

    def run():
        sys.setprofile(profile)
        call()

    return run


def start_daemon(target):
    threading.Thread(target=target, daemon=True).start()


class SleepsWhenCollected:
    """Gives the interpreter lock up while finalisation collects it."""

    def __del__(self, sleep=time.sleep):
        sleep(0.2)


def main(hold, waiter, arguments):
    importer = HeldImport(HOLDS[hold])
    sys.meta_path.insert(0, importer)
    start_daemon(held_call(arguments))
    if not importer.entered.wait(REACH_TIMEOUT):
        sys.exit("the first call never reached the import of NumPy")
    if waiter == "waiter":
        sys.setswitchinterval(1000.0)
        calling = threading.Event()
        semi, desc = zeros((65, 60, 80)), zeros((256, 60, 80))
        start_daemon(announced(lambda: torvane.extract(semi, desc), calling))
        if not calling.wait(REACH_TIMEOUT):
            sys.exit("the second first call never started")
    cycle = SleepsWhenCollected()
    cycle.me = cycle


if __name__ == "__main__":
    main(*sys.argv[1:])
