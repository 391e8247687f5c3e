"""Time and memory of single calls, measured from inside the calling process (Linux)."""

import contextlib
import ctypes
import ctypes.util
import gc
import os
import statistics
import sys
import time

_libc = ctypes.CDLL(ctypes.util.find_library("c"))


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd",
        "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


@contextlib.contextmanager
def quiet_stdout():
    """Send file descriptor 1 to /dev/null: torvane writes its lines there, past sys.stdout."""
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


def median_ms(call, calls, warm_up):
    """Median wall time of `call` in milliseconds, its result freed outside the timing."""
    times = []
    with quiet_stdout():
        for _ in range(warm_up):
            call()
        gc.disable()
        try:
            for _ in range(calls):
                start = time.perf_counter()
                result = call()
                times.append(time.perf_counter() - start)
                del result
        finally:
            gc.enable()
    return statistics.median(times) * 1e3


def _status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise OSError(field + " missing from /proc/self/status")


def _release_free_heap():
    gc.collect()
    if hasattr(_libc, "malloc_trim"):
        _libc.malloc_trim(0)


def peak_added_mb(call):
    """Resident memory that one call adds at its peak, in MB, or None where Linux cannot tell.

    Free heap pages are handed back first, so the call pays for every page it
    touches instead of reusing what an earlier call left resident.
    """
    with quiet_stdout():
        _release_free_heap()
        try:
            with open("/proc/self/clear_refs", "w") as clear_refs:
                clear_refs.write("5")  # resets VmHWM to the current VmRSS
            before = _status_kb("VmRSS")
        except OSError:
            return None
        result = call()
        peak = _status_kb("VmHWM")
        del result
    return (peak - before) * 1024 / 1e6


def _heap_in_use():
    info = _libc.mallinfo2
    info.restype = _MallInfo2
    counts = info()
    return counts.uordblks + counts.hblkhd


def heap_kept_per_call(call, calls):
    """Bytes of malloc heap still in use after each call, averaged over `calls` calls, or None."""
    if not hasattr(_libc, "mallinfo2"):
        return None
    with quiet_stdout():
        call()
        gc.collect()
        before = _heap_in_use()
        for _ in range(calls):
            call()
        gc.collect()
        after = _heap_in_use()
    return (after - before) / calls
