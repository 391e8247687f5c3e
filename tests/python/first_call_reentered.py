"""Torvane is called again on the thread whose first call is importing NumPy.

Run as a script in a fresh interpreter: `first_call_reentered.py CHANNEL`.
The outer call is the first of the process; when the import it makes looks
NumPy up, a finder on sys.meta_path makes the inner call through CHANNEL:

- "import hook": itself;
- "signal handler": a handler of the signal it raises;
- "finalizer": the finalizer of a cycle it has collected.

Writes three lines to standard error, each what a call gave (as
first_calls.outcome describes it): the inner call, the outer call, and the
inner call made again once the outer one has returned.
"""

import gc
import signal
import sys

import torvane
from first_calls import descriptor_volume, outcome, positions, zeros


def inner_call():
    return torvane.extract(zeros((65, 60, 80)), descriptor_volume(30, 40), 3)


def outer_call():
    return torvane.extract_descriptor(positions([(8.0, 16.0), (100.7, 50.2)]),
                                      descriptor_volume(30, 40))


class Reenters:
    """Makes the inner call the first time NumPy is looked for."""

    def __init__(self, channel):
        self.channel = channel
        self.inner = None

    def record(self, *ignored):
        self.inner = outcome(inner_call)

    def find_spec(self, name, path=None, target=None):
        if name == "numpy" and self.inner is None:
            CHANNELS[self.channel](self)
        return None


def through_hook(finder):
    finder.record()


def through_signal(finder):
    previous = signal.signal(signal.SIGUSR1, finder.record)
    try:
        signal.raise_signal(signal.SIGUSR1)
    finally:
        signal.signal(signal.SIGUSR1, previous)


class CallsWhenCollected:
    def __init__(self, finder):
        self.finder = finder
        self.me = self

    def __del__(self):
        self.finder.record()


def through_finalizer(finder):
    CallsWhenCollected(finder)
    gc.collect()


CHANNELS = {
    "import hook": through_hook,
    "signal handler": through_signal,
    "finalizer": through_finalizer,
}


def main(channel):
    if "numpy" in sys.modules:
        sys.exit("numpy was imported before the first call")
    finder = Reenters(channel)
    sys.meta_path.insert(0, finder)
    outer = outcome(outer_call)
    sys.meta_path.remove(finder)
    for line in (finder.inner, outer, outcome(inner_call)):
        sys.stderr.write("%s\n" % line)


if __name__ == "__main__":
    main(sys.argv[1])
