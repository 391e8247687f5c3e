"""A daemon thread is inside a call, in Python code that the call runs, when
the interpreter shuts down and ends it.

Run as a script in a fresh interpreter: `thread_ended_in_a_call.py CASE`. A
daemon thread calls torvane with keyword arguments; while the call runs a
conversion, a repr or a finalizer that sleeps, the main thread returns, and a
finalizer keeps the interpreter's shutdown busy long enough for the sleeper
to take the interpreter lock back, whereupon the interpreter ends it by
unwinding its stack. Each case holds a Python object in the call's C++
frames at that moment, which the unwind must not release: the process must
exit with status 0.

- "array": an element of `pixel_numpy` converts to float slowly;
- "count": `max_kepoint_num` converts to int slowly;
- "escaped": the call is refused for a keyword name that does not encode,
  and the repr of its value, written into the message, is slow;
- "released", "released-refused", "released-raising": the array that
  `pixel_numpy` converts to holds the last reference to a buffer whose
  finalizer is slow, and the call lets go of it after it returns, after it
  is refused (a float count) or after it raises (too few channels).

`thread_ended_in_a_call.py unmapped PATH` has four daemon threads call
`extract_descriptor` over and over on a volume that NumPy maps from the file
PATH afresh for each call, and the main thread returns after 0.2 s: letting
go of a mapped volume unmaps the file, which lets other threads run.
"""

import sys
import threading
import time
import types

import torvane
from first_calls import zeros

entered = threading.Event()


def slowly(value):
    entered.set()
    time.sleep(0.3)
    return value


class SlowFloat:
    def __float__(self):
        return slowly(8.0)


class SlowIndex:
    def __index__(self):
        return slowly(5)


class SlowRepr:
    def __repr__(self):
        return slowly("slow")


class SlowlyFreedBuffer(bytearray):
    def __del__(self):
        slowly(None)


class Lazy:
    """Converts to an array over a buffer that only that array holds."""

    def __array__(self, dtype=None):
        import numpy as np  # here, as the other cases start without NumPy
        return np.frombuffer(SlowlyFreedBuffer(8), np.float32).reshape(1, 1, 2)


class Mapped:
    def __init__(self, path):
        self.path = path

    def __array__(self, dtype=None):
        import numpy as np
        return np.load(self.path, mmap_mode="r")


class SlowFinaliser:
    def __del__(self, time=time):
        time.sleep(1)


def call(case):
    desc = zeros((256, 60, 80))
    if case == "array":
        kwargs = dict(pixel_numpy=[[[SlowFloat(), 8.0]]], coarse_desc_numpy=desc)
        return lambda: torvane.extract_descriptor(**kwargs)
    if case == "count":
        kwargs = dict(semi_numpy=zeros((65, 60, 80)), coarse_desc=desc, max_kepoint_num=SlowIndex())
        return lambda: torvane.extract(**kwargs)
    if case == "escaped":
        return lambda: torvane.extract_descriptor(1, 2, **{"\udcff": SlowRepr()})
    volume = {"released": desc, "released-raising": zeros((100, 60, 80))}.get(case)
    if volume is not None:
        return lambda: torvane.extract_descriptor(pixel_numpy=Lazy(), coarse_desc_numpy=volume)
    return lambda: torvane.extract(semi_numpy=Lazy(), coarse_desc=desc, max_kepoint_num=1.0)


def call_mapped(path):
    pixels = zeros((1, 1, 2))
    while True:
        torvane.extract_descriptor(pixels, Mapped(path))


def main(case, path=None):
    if case == "unmapped":
        for _ in range(4):
            threading.Thread(target=call_mapped, args=(path,), daemon=True).start()
        time.sleep(0.2)
        return
    # Finalised late in the shutdown, after the daemon threads' last chance.
    holder = types.ModuleType("holder")
    holder.keep = SlowFinaliser()
    sys.modules["holder"] = holder
    threading.Thread(target=call(case), daemon=True).start()
    entered.wait()


if __name__ == "__main__":
    main(*sys.argv[1:])
