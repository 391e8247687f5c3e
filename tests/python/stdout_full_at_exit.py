"""A daemon thread is inside a call, waiting for standard output, a full
pipe, when the interpreter shuts down and ends it.

Run as a script in a fresh interpreter: the pipe is this process's own and
nobody reads it. The main thread returns while the daemon thread waits, and
a finalizer keeps the interpreter's shutdown busy long enough for the waiter
to take the interpreter lock back, whereupon the interpreter ends it by
unwinding its stack through the call. The process must exit with status 0.
"""

import os
import sys
import threading
import time
import types

from stdout_interrupted import call, fill_pipe
from thread_ended_in_a_call import SlowFinaliser

# Long enough for the daemon thread to reach its wait.
WAIT_REACHED = 0.5


def main():
    # Finalised late in the shutdown, after the daemon threads' last chance.
    holder = types.ModuleType("holder")
    holder.keep = SlowFinaliser()
    sys.modules["holder"] = holder
    # The read end stays open and unread: the pipe is full, not broken.
    _, write_end = os.pipe()
    os.dup2(write_end, 1)
    os.close(write_end)
    fill_pipe(1)
    threading.Thread(target=call, daemon=True).start()
    time.sleep(WAIT_REACHED)


if __name__ == "__main__":
    main()
