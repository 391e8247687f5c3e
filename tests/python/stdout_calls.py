"""Calls both functions many times, whatever state standard output is in.

Run as a script: `stdout_calls.py open` leaves standard output as the parent
arranged it, `stdout_calls.py closed` closes file descriptor 1 first,
`stdout_calls.py reopened` makes one round of calls with file descriptor 1
closed, then puts it back and makes the usual rounds, and
`stdout_calls.py c_output_first` writes the line "before" through C's stdout,
which holds it back, before the usual rounds, and `stdout_calls.py
c_output_locked` does the same while another thread holds C's stdout's lock
until it has run Python code for a while. `stdout_calls.py read_end` puts the
read end of a pipe on file descriptor 1, as a program that closes it and then
makes a pipe gets, and `stdout_calls.py fifo_read_only` a FIFO opened only
for reading: neither can be written. A second argument names
a shared library whose function `throw_on_failed_output` is called first, as
other C++ code in the process may do: it asks std::cout to throw when a write
fails. The
script waits for one line on standard input before its first call, so that
the parent can close its end of a pipe beforehand. It writes one line per
call to standard error: what the call gave, as a digest.
"""

import ctypes
import hashlib
import os
import sys
import tempfile
import threading
import time

import numpy as np

import torvane

# Enough rounds that the output (some 73 KB) overflows a pipe's buffer.
ROUNDS = 120


def volumes():
    rng = np.random.default_rng(5)
    semi = np.full((65, 60, 80), -20.0, np.float32)
    rows, cols = np.nonzero(rng.random((60, 80)) < 0.3)
    semi[rng.integers(0, 64, len(rows)), rows, cols] = 20.0
    desc = rng.standard_normal((256, 60, 80)).astype(np.float32)
    pixels = np.array([[[8.0, 16.0], [12.9, 20.7], [100.7, 50.2], [631.9, 471.9], [-0.5, 3.0]]],
                      np.float32)
    return semi, desc, pixels


def round_of_calls():
    """One round: successes and failures, before and after the diagnostic lines."""
    semi, desc, pixels = volumes()
    return [
        lambda: torvane.extract(semi, desc),
        lambda: torvane.extract(semi, desc, 50, False),
        lambda: torvane.extract_descriptor(pixels, desc),
        lambda: torvane.extract(semi, desc[0]),
        lambda: torvane.extract_descriptor(pixels, desc[:100]),
    ]


def outcome(call):
    try:
        result = call()
    except Exception as error:  # failures are outcomes to compare too
        return "%s: %s" % (type(error).__name__, error)
    arrays = result if isinstance(result, tuple) else (result,)
    digest = hashlib.sha256()
    for a in arrays:
        digest.update(repr((a.dtype.str, a.shape)).encode())
        digest.update(a.tobytes())
    return digest.hexdigest()


def write_before_through_c_stdout():
    """Writes "before" into C's stdout, which keeps it in its buffer: a full
    buffer, as on a pipe unless Python was asked to leave C's stdout
    unbuffered, allocated by C and never freed, since the stream uses it until
    the process exits."""
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    size = 4096
    full_buffering = 0  # _IOFBF
    libc.setvbuf(ctypes.c_void_p.in_dll(libc, "stdout"), ctypes.c_void_p(libc.malloc(size)),
                 full_buffering, size)
    libc.printf(b"before\n")


# Long enough for the first call to reach its lines while the lock is held.
LOCK_HELD = 0.5


def hold_c_stdout_lock(held):
    """Holds C's stdout's lock while it runs Python code, which needs the
    interpreter lock, as a thread that writes through C's stdout may."""
    libc = ctypes.CDLL(None)
    stdout = ctypes.c_void_p.in_dll(libc, "stdout")
    libc.flockfile(stdout)
    held.set()
    time.sleep(LOCK_HELD)
    libc.funlockfile(stdout)


def unwritable_standard_output(mode, folder):
    """Puts on file descriptor 1 the read end of a pipe or a FIFO opened only for reading."""
    if mode == "read_end":
        os.close(1)
        read_end, _ = os.pipe()
        assert read_end == 1, "the read end takes the lowest free descriptor"
        return
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    os.dup2(reader, 1)
    os.close(reader)


def main(mode, library=None):
    if library:
        ctypes.CDLL(library).throw_on_failed_output()
    calls = round_of_calls()
    if mode == "closed":
        os.close(1)
    folder = tempfile.TemporaryDirectory()
    if mode in ("read_end", "fifo_read_only"):
        unwritable_standard_output(mode, folder.name)
    sys.stdin.readline()
    if mode in ("c_output_first", "c_output_locked"):
        write_before_through_c_stdout()
    if mode == "c_output_locked":
        held = threading.Event()
        threading.Thread(target=hold_c_stdout_lock, args=(held,)).start()
        held.wait()
    if mode == "reopened":
        saved = os.dup(1)
        os.close(1)
        for call in calls:
            sys.stderr.write(outcome(call) + "\n")
        os.dup2(saved, 1)
        os.close(saved)
    for _ in range(ROUNDS):
        for call in calls:
            sys.stderr.write(outcome(call) + "\n")
    sys.stderr.flush()


if __name__ == "__main__":
    main(*sys.argv[1:])
