"""Another thread gives a volume a new shape whenever it gets a turn during
a call that reads it.

Run as a script: `reshaped_during_a_call.py OPERATION [waiting]`, with
OPERATION `extract_descriptor` or `extract`. The descriptor volume lies
misaligned in memory, so the call copies it; another thread, armed before
each call, sets its shape to (256, 40, 120) in place, which NumPy allows, as
soon as it gets the interpreter lock. With `waiting`, standard output is a
pipe that the script fills before each call, so that the call's first line
waits for room, and the other thread empties it once it has set the shape.
The script writes the digest of each call's result to standard error; a call
must give what it gives on the volume as it was handed in, of shape
(256, 60, 80).
"""

import os
import sys
import threading

import numpy as np

import torvane
from first_calls import outcome

CALLS = 50
SHAPE = (256, 60, 80)


def misaligned_volume():
    count = SHAPE[0] * SHAPE[1] * SHAPE[2]
    buffer = bytearray(4 * count + 1)
    volume = np.frombuffer(buffer, np.float32, count, 1).reshape(SHAPE)
    volume[...] = np.random.default_rng(7).standard_normal(SHAPE)
    return volume


def call_on(operation, volume):
    if operation == "extract":
        semi = np.zeros((65, 60, 80), np.float32)
        semi[0, ::7, ::9] = 10.0
        return lambda: torvane.extract(semi, volume)
    pixels = np.array([[[300.0, 200.0], [8.0, 16.0], [631.0, 471.0]]], np.float32)
    return lambda: torvane.extract_descriptor(pixels, volume)


def fill(descriptor):
    os.set_blocking(descriptor, False)
    try:
        while True:
            os.write(descriptor, b"x" * 4096)
    except BlockingIOError:
        pass
    finally:
        os.set_blocking(descriptor, True)


def empty(descriptor):
    os.set_blocking(descriptor, False)
    try:
        while os.read(descriptor, 65536):
            pass
    except BlockingIOError:
        pass


def main(operation, waiting=None):
    volume = misaligned_volume()
    call = call_on(operation, volume)
    armed, done = threading.Event(), threading.Event()
    if waiting:
        read_end, write_end = os.pipe()
        os.dup2(write_end, 1)
    else:
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)

    def reshape():
        while True:
            armed.wait()
            armed.clear()
            volume.shape = (256, 40, 120)
            if waiting:
                empty(read_end)
            done.set()

    threading.Thread(target=reshape, daemon=True).start()
    sys.setswitchinterval(100)
    for _ in range(CALLS):
        volume.shape = SHAPE
        if waiting:
            fill(1)
        armed.set()
        sys.stderr.write(outcome(call) + "\n")
        done.wait()
        done.clear()


if __name__ == "__main__":
    main(*sys.argv[1:])
