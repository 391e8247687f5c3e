"""Ctrl-C while a call waits for standard output, a pipe that nobody reads.

Run as a script with standard output such a pipe: fills the pipe, writes
"waiting" to standard error, then makes a call, during which the parent
sends SIGINT. Writes to standard error how the call ended, and how many more
descriptors the process has open than before the call.
"""

import fcntl
import os
import signal
import sys

import numpy as np

import torvane


def fill_pipe(fd):
    """Writes to the pipe `fd` until it takes no more."""
    flags = fcntl.fcntl(fd, fcntl.F_GETFL)
    fcntl.fcntl(fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        while True:
            os.write(fd, b"\n" * 65536)
    except BlockingIOError:
        pass
    finally:
        fcntl.fcntl(fd, fcntl.F_SETFL, flags)


def call():
    pixels = np.zeros((1, 0, 2), np.float32)
    desc = np.zeros((256, 2, 2), np.float32)
    return torvane.extract_descriptor(pixels, desc)


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def main():
    # As in an interactive interpreter, whatever the parent left SIGINT to.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    fill_pipe(1)
    before = open_descriptors()
    try:
        sys.stderr.write("waiting\n")
        sys.stderr.flush()
        call()
        ended = "returned"
    except KeyboardInterrupt:
        ended = "KeyboardInterrupt"
    sys.stderr.write("%s, %d left open\n" % (ended, open_descriptors() - before))


if __name__ == "__main__":
    main()
