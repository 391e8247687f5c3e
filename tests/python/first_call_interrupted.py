"""Ctrl-C while a call waits for another thread's first lookup of NumPy.

Run as a script in a fresh interpreter. A daemon thread makes the first call
of the process, whose import of NumPy a finder on sys.meta_path holds until
it is let go (or a timeout passes). The main thread then makes a call, which
waits for that lookup, and a timer sends the process SIGINT meanwhile. Writes
to standard error what the waiting call gave, then, once the import is let go
and the first call is done, what a later call gives (as first_calls.outcome
describes them).
"""

import os
import signal
import sys
import threading

import torvane
from first_calls import outcome, zeros

# Only separates a held import from a hang: the waiting call must not need it.
HOLD_TIMEOUT = 10.0
REACH_TIMEOUT = 60.0
SIGNAL_DELAY = 0.5


class Coordinate:
    """Converts in Python code, where a pending signal's handler runs."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class HeldImport:
    def __init__(self):
        self.entered = threading.Event()
        self.released = threading.Event()

    def find_spec(self, name, path=None, target=None):
        if name == "numpy":
            self.entered.set()
            self.released.wait(HOLD_TIMEOUT)
        return None


def call():
    return torvane.extract_descriptor([[[Coordinate(100.7), 50.2]]], zeros((256, 60, 80)))


def main():
    # As in an interactive interpreter, whatever the parent left SIGINT to: a
    # process started in the background by a shell without job control
    # begins with SIGINT ignored, and Python then installs no handler.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    importer = HeldImport()
    sys.meta_path.insert(0, importer)
    first = threading.Thread(target=call, daemon=True)
    first.start()
    if not importer.entered.wait(REACH_TIMEOUT):
        sys.exit("the first call never reached the import of NumPy")
    threading.Timer(SIGNAL_DELAY, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        waited = outcome(call)
    except KeyboardInterrupt:
        waited = "KeyboardInterrupt"
    importer.released.set()
    first.join()
    sys.stderr.write(waited + "\n" + outcome(call) + "\n")


if __name__ == "__main__":
    main()
