"""Standard output is a pipe that a thread of this process drains, as a
notebook kernel or wurlitzer captures what C code writes, and another writer
shares the pipe.

Run as a script: `stdout_shared.py CAPTURE WRITER`. CAPTURE is `pipe` (a
pipe put on file descriptor 1, drained by a thread of the process) or
`wurlitzer` (its `pipes()`); WRITER is one of WRITERS, which writes nothing
but FILLER, without end. The script makes calls for DURATION seconds, each of
which writes the five lines of stdout_under_a_timer.LINES, stops the writer,
and writes to standard error how many calls it made, how many of the captured
lines, once FILLER is taken out, are not the calls' lines in their order, and
how many of those lines are missing.

A call whose write blocked while it held the interpreter lock, once the other
writer had taken the room that the call had seen in the pipe, would keep the
draining thread from reading for good.
"""

import os
import subprocess
import sys
import threading
import time

import numpy as np

import torvane
from stdout_under_a_timer import LINES

# Long enough for every writer to take the pipe's last room again and again.
DURATION = 2.0
FILLER = "~"
PAGE = FILLER * 4096


def plain_print(stop):
    while not stop.is_set():
        print(PAGE, end="")
    sys.stdout.flush()


def pages(stop):
    while not stop.is_set():
        os.write(1, PAGE.encode())


def child(stop):
    """A process that inherited file descriptor 1, as `yes` run from the process would."""
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    with open("/dev/zero", "rb") as zeros:
        writer = subprocess.Popen(["tr", "\\0", FILLER], stdin=zeros, env=env)
    stop.wait()
    writer.kill()
    writer.wait()


WRITERS = {"print": plain_print, "pages": pages, "child": child}


def drain(read_end, captured):
    chunks = []
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        chunks.append(chunk.replace(FILLER.encode(), b""))
    os.close(read_end)
    captured.append(b"".join(chunks).decode())


class PipeCapture:
    """File descriptor 1 on a pipe that a thread of this process drains."""

    def __enter__(self):
        sys.stdout.flush()
        self.saved = os.dup(1)
        read_end, write_end = os.pipe()
        os.dup2(write_end, 1)
        os.close(write_end)
        self.captured = []
        self.drainer = threading.Thread(target=drain, args=(read_end, self.captured))
        self.drainer.start()
        return self

    def __exit__(self, *exc):
        os.dup2(self.saved, 1)
        os.close(self.saved)
        self.drainer.join()

    def text(self):
        return self.captured[0]


class WurlitzerCapture:
    def __enter__(self):
        import wurlitzer
        self.pipes = wurlitzer.pipes(stderr=None)
        self.out, _ = self.pipes.__enter__()
        return self

    def __exit__(self, *exc):
        self.pipes.__exit__(*exc)

    def text(self):
        return self.out.getvalue().replace(FILLER, "")


CAPTURES = {"pipe": PipeCapture, "wurlitzer": WurlitzerCapture}


def main(capture, writer):
    pixels = np.zeros((1, 0, 2), np.float32)
    desc = np.zeros((256, 2, 2), np.float32)
    stop = threading.Event()
    with CAPTURES[capture]() as captured:
        other = threading.Thread(target=WRITERS[writer], args=(stop,))
        other.start()
        calls = 0
        end = time.monotonic() + DURATION
        while time.monotonic() < end:
            torvane.extract_descriptor(pixels, desc)
            calls += 1
        stop.set()
        other.join()
    lines = captured.text().splitlines(keepends=True)
    wrong = sum(line != LINES[i % len(LINES)] for i, line in enumerate(lines))
    missing = calls * len(LINES) - len(lines)
    sys.stderr.write("%d calls, %d wrong, %d missing\n" % (calls, wrong, missing))


if __name__ == "__main__":
    main(*sys.argv[1:])
