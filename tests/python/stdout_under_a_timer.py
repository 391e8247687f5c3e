"""A timer's signal arrives every millisecond while the calls write their
lines to a pipe that the parent reads slowly.

Run as a script: a Python handler that does nothing takes SIGALRM, so the
signal interrupts whatever system call is waiting when it comes, then the
calls run. Each call writes the five lines of LINES.
"""

import signal

import numpy as np

import torvane

CALLS = 20000
LINES = ["max_x = 1.17549e-38\n", "min_x = 3.40282e+38\n", "max_y = 1.17549e-38\n",
         "min_y = 3.40282e+38\n", "dim_desc_1 = 2 dim_desc_2 = 2\n"]


def main():
    signal.signal(signal.SIGALRM, lambda signum, frame: None)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    pixels = np.zeros((1, 0, 2), np.float32)
    desc = np.zeros((256, 2, 2), np.float32)
    for _ in range(CALLS):
        torvane.extract_descriptor(pixels, desc)
    signal.setitimer(signal.ITIMER_REAL, 0)


if __name__ == "__main__":
    main()
