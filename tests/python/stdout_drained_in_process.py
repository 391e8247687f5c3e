"""Standard output is a pipe that a thread of the same process drains, as a
notebook kernel captures what C code writes.

Run as a script: makes enough calls that their lines overflow the pipe's
buffer many times over, then closes the pipe and writes to standard error
how many lines the draining thread read. A call that waited for the pipe
while holding the interpreter lock would keep the thread from draining it
for good.
"""

import os
import sys
import threading

import numpy as np

import torvane

CALLS = 3000
# Four extremes lines, the grid's line, and four lines for each of the
# first three positions.
LINES_PER_CALL = 17


def drain(read_end, counted):
    lines = 0
    while True:
        chunk = os.read(read_end, 4096)
        if not chunk:
            break
        lines += chunk.count(b"\n")
    counted.append(lines)


def main():
    read_end, write_end = os.pipe()
    os.dup2(write_end, 1)
    os.close(write_end)
    counted = []
    drainer = threading.Thread(target=drain, args=(read_end, counted), daemon=True)
    drainer.start()
    desc = np.random.default_rng(1).standard_normal((256, 15, 20)).astype(np.float32)
    pixels = np.array([[[8.0, 16.0], [12.9, 20.7], [100.7, 50.2]]], np.float32)
    for _ in range(CALLS):
        torvane.extract_descriptor(pixels, desc)
    os.close(1)
    drainer.join()
    sys.stderr.write("%d\n" % counted[0])


if __name__ == "__main__":
    main()
