"""A call holds the interpreter lock from its start to its return.

Another thread counts while the calls run, with a switch interval so long
that the lock changes hands only where its holder gives it up: whatever it
counts during a call is a turn that the call gave away. It gives the lock
back after each count, so the calling thread never waits out the interval. Arrays that are not
dense are copied by the module's own code, which keeps the lock; a copy by
NumPy gives it up for anything of size.
"""

import gc
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import reshaped_during_a_call
from first_calls import outcome

from helpers import three_keypoints
from test_inputs import (misaligned, random_volume, reversed_view, rows_reversed, some_pixels,
                         sliced, transposed)


def columns_reversed(a):
    return a[..., ::-1].copy()[..., ::-1]


def rows_and_columns_swapped(a):
    return a.transpose(0, 2, 1).copy().transpose(0, 2, 1)


class Counter:
    """A thread that counts its turns with the interpreter lock."""

    def __init__(self):
        self.turns = 0
        self.stop = False
        self.thread = threading.Thread(target=self.count, daemon=True)

    def count(self):
        while not self.stop:
            self.turns += 1
            time.sleep(0.0001)  # gives the lock back, then waits for a turn

    def __enter__(self):
        # A garbage collection that an allocation starts inside a call may
        # run the finalizer of anything an earlier test left in a cycle, and
        # one that closes a file gives up the lock: not the call's doing.
        gc.collect()
        gc.disable()
        # Long before the thread first waits for the lock: a wait begun under
        # the usual interval would ask for the lock once it ran out, and the
        # calling thread would hand it over at its next instruction, which
        # may come right after a call returns.
        self.interval = sys.getswitchinterval()
        sys.setswitchinterval(100)
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop = True
        sys.setswitchinterval(self.interval)
        self.thread.join()
        gc.enable()


# (operation, argument position, view)
VIEWS = {
    "dense": ("extract_descriptor", 1, lambda a: a),
    "descriptor-rows-and-columns-swapped": ("extract_descriptor", 1, rows_and_columns_swapped),
    "descriptor-misaligned": ("extract_descriptor", 1, misaligned),
    "descriptor-columns-reversed": ("extract_descriptor", 1, columns_reversed),
    "descriptor-every-second-column": ("extract_descriptor", 1, sliced),
    "coarse-desc-misaligned": ("extract", 1, misaligned),
    "detector-columns-reversed": ("extract", 0, columns_reversed),
    "detector-misaligned": ("extract", 0, misaligned),
    "detector-fortran-order": ("extract", 0, transposed),
    "pixels-backwards": ("extract_descriptor", 0,
                         lambda a: reversed_view(np.resize(a, (1, 4, 25000)))),
    "pixels-rows-reversed": ("extract_descriptor", 0, rows_reversed),
}


@pytest.mark.parametrize("operation, position, view", VIEWS.values(), ids=list(VIEWS))
def test_no_other_thread_runs_during_a_call(module, capfd, operation, position, view):
    arguments = ([three_keypoints(), random_volume()] if operation == "extract"
                 else [some_pixels(), random_volume()])
    arguments[position] = view(arguments[position])
    function = getattr(module, operation)
    turns = []
    with Counter() as counter:
        for _ in range(5):
            before = counter.turns
            function(*arguments)
            turns.append(counter.turns - before)
    capfd.readouterr()
    assert turns == [0] * 5


HERE = os.path.dirname(os.path.abspath(__file__))


# Were the lock given up during the copy of the volume, the other thread
# would change the shape under the copy: a heap overflow. While a line waits
# for standard output, the lock is given up and the shape changes; the call
# still reads the volume as it was handed in.
@pytest.mark.parametrize("operation", ["extract_descriptor", "extract"])
@pytest.mark.parametrize("waiting", [False, True], ids=["copying", "waiting"])
def test_a_volume_reshaped_by_another_thread_is_read_as_it_was_handed_in(capfd, operation,
                                                                        waiting):
    volume = reshaped_during_a_call.misaligned_volume()
    expected = outcome(reshaped_during_a_call.call_on(operation, np.ascontiguousarray(volume)))
    capfd.readouterr()
    done = subprocess.run(
        [sys.executable, os.path.join(HERE, "reshaped_during_a_call.py"), operation] +
        (["waiting"] if waiting else []),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [expected] * reshaped_during_a_call.CALLS
