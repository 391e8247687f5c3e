"""Nothing is left behind by a call, whether it succeeds or fails.

10,000 calls of each function cycle through successes and every kind of
failure: conversions refused (TypeError), too few axes (IndexError, before
and after the keypoint work) and arrays outside the model (ValueError,
before and after the diagnostic line). Then neither Python objects nor
native memory may have grown beyond noise, the inputs' reference counts
must be as before, and every success must give what it gives as the first
call of a fresh process.
"""

import ctypes
import gc
import hashlib
import os
import random
import subprocess
import sys
import tracemalloc

import numpy as np
import pytest

import torvane

CALLS = 10_000
WARM_UP_ROUNDS = 20

# Python objects, traced by tracemalloc (NumPy's array data included). The
# growth measured stays near 20 KiB, tracemalloc's and NumPy's bookkeeping;
# one leaked array per call, even an empty one of some 112 bytes, would add
# over 1 MiB.
PYTHON_GROWTH_BOUND = 256 * 1024
# Resident memory. After the warm-up the allocator reuses what it holds and
# the growth measured stays below 200 KiB; a leaked 4 KiB descriptor grid
# per call would add 40 MiB.
RSS_GROWTH_BOUND = 2 * 1024 * 1024
# Resident memory misses a leak that fills pages the allocator already
# holds, so the bytes in use from the C library's allocator are measured
# too, where it reports them: the growth measured stays below 64 KiB, and a
# leaked block of 64 bytes per call would add some 800 KiB.
HEAP_GROWTH_BOUND = 512 * 1024

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def detector():
    """About 1,400 cells with one strong pixel: a realistic number of keypoints."""
    rng = np.random.default_rng(11)
    semi = np.full((65, 60, 80), -20.0, np.float32)
    rows, cols = np.nonzero(rng.random((60, 80)) < 0.3)
    semi[rng.integers(0, 64, len(rows)), rows, cols] = 20.0
    return semi


def descriptors(rows=2, cols=2, channels=256):
    rng = np.random.default_rng(12)
    return rng.standard_normal((channels, rows, cols)).astype(np.float32)


SEMI = detector()
DESC = descriptors()
PIXELS = np.array([[[8.0, 16.0], [12.9, 20.7], [100.7, 50.2], [-0.5, 3.0], [np.nan, 9.0]]],
                  np.float32)

# name: (what the call gives, positional arguments, keyword arguments)
EXTRACT_CASES = {
    "plain": ("result", (SEMI, DESC), {}),
    "converted and non-dense": ("result", (SEMI.astype(np.float64), np.asfortranarray(DESC), 20,
                                           False), {}),
    "transposed view, trailing axis": ("result", (np.ascontiguousarray(SEMI.T).T, DESC[..., None]),
                                       {"max_kepoint_num": 0}),
    "no candidates": ("result", (SEMI, DESC), {"conf_thresh": 2.0}),
    "one row of cells": ("result", (SEMI, descriptors(1, 5)), {"use_subpixel": 0}),
    "strings": ("TypeError", (np.array(["a", "b"]), DESC), {}),
    "float count": ("TypeError", (SEMI.astype(np.float64), DESC, 500.0), {}),
    "str threshold": ("TypeError", (SEMI, DESC), {"conf_thresh": "0.1"}),
    "0-d detector": ("IndexError", (np.float32(1.0), DESC), {}),
    "2-axis descriptors": ("IndexError", (SEMI, DESC[0]), {}),
    "small detector": ("ValueError", (SEMI[:64], DESC), {}),
    "huge detector": ("ValueError", (np.broadcast_to(np.float32(0.0), (65, 60, 2**32)), DESC), {}),
    "few channels": ("ValueError", (SEMI, DESC[:255]), {}),
    "no rows to sample": ("ValueError", (SEMI, descriptors(0, 2)), {}),
    "huge grid": ("ValueError", (SEMI, np.broadcast_to(np.float32(0.0), (256, 2**31, 2))), {}),
}

DESCRIPTOR_CASES = {
    "plain": ("result", (PIXELS, DESC), {}),
    "nested list, non-dense": ("result", (PIXELS.tolist(), np.asfortranarray(DESC)), {}),
    "no positions": ("result", (np.zeros((1, 0, 2), np.float32), DESC), {}),
    "converted, reversed": ("result", (PIXELS[:, ::-1].astype(np.float64), DESC[:, ::-1]), {}),
    "strings": ("TypeError", (["x"], DESC), {}),
    "object": ("TypeError", (PIXELS, object()), {}),
    "1-axis positions": ("IndexError", (PIXELS.reshape(-1), DESC), {}),
    "2-axis descriptors": ("IndexError", (PIXELS, DESC[0]), {}),
    "too few values": ("ValueError", (np.zeros((1, 3), np.float32), DESC), {}),
    "huge count": ("ValueError", (np.broadcast_to(np.float32(0.0), (1, 2**31, 2)), DESC), {}),
    "few channels": ("ValueError", (PIXELS, DESC[:100]), {}),
    "no columns": ("ValueError", (PIXELS, descriptors(2, 0)), {}),
}

FUNCTIONS = {"extract": (torvane.extract, EXTRACT_CASES),
             "extract_descriptor": (torvane.extract_descriptor, DESCRIPTOR_CASES)}


def outcome(function, args, kwargs):
    """"result" and a digest of it, or the exception's type; comparable across processes."""
    try:
        result = function(*args, **kwargs)
    except (TypeError, IndexError, ValueError) as error:
        return type(error).__name__
    digest = hashlib.sha256()
    for a in result if isinstance(result, tuple) else (result,):
        digest.update(repr((a.dtype.str, a.shape)).encode())
        digest.update(a.tobytes())
    return "result " + digest.hexdigest()


def print_fresh_outcome(function_name, case):
    """Run in a fresh process: the case's outcome as that process's first call."""
    function, cases = FUNCTIONS[function_name]
    _, args, kwargs = cases[case]
    result = outcome(function, args, kwargs)
    sys.stderr.write(result + "\n")


def fresh_outcomes(function_name, cases):
    """Each case's outcome as the first call of a process of its own."""
    here = os.path.dirname(os.path.abspath(__file__))
    code = ("import sys; sys.path.insert(0, %r); import test_leaks; "
            "test_leaks.print_fresh_outcome(%r, %r)")
    children = {
        case: subprocess.Popen([sys.executable, "-c", code % (here, function_name, case)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               universal_newlines=True)
        for case in cases
    }
    outcomes = {}
    for case, child in children.items():
        errors = child.communicate(timeout=120)[1]
        assert child.returncode == 0, errors
        outcomes[case] = errors.splitlines()[-1]
    return outcomes


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def heap_bytes():
    """Bytes in use from the C library's allocator, or None where it does not say."""
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        return None
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def under_address_sanitizer():
    """Its quarantine holds freed memory back, so the native figures mean nothing there; its
    leak checker covers native memory instead."""
    return hasattr(ctypes.CDLL(None), "__asan_init")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def arguments(cases):
    """The arrays and other objects passed; numbers and strings are shared too widely to count."""
    passed = [a for _, args, kwargs in cases.values() for a in list(args) + list(kwargs.values())]
    return [a for a in passed if not isinstance(a, (int, float, str))]


@pytest.mark.parametrize("function_name", sorted(FUNCTIONS))
def test_many_calls_leave_nothing_behind(function_name, capfd):
    function, cases = FUNCTIONS[function_name]
    fresh = fresh_outcomes(function_name, cases)
    assert {case: fresh[case].split()[0] for case in cases} == {
        case: expected for case, (expected, _, _) in cases.items()}
    inputs = arguments(cases)
    # A seeded random order puts every kind of failure before every success.
    order = list(cases.items())
    sequence = random.Random(3).choices(order, k=CALLS)

    for _ in range(WARM_UP_ROUNDS):
        for _, (_, args, kwargs) in order:
            outcome(function, args, kwargs)
    capfd.readouterr()
    gc.collect()
    references = [sys.getrefcount(a) for a in inputs]
    tracemalloc.start()
    python_before = tracemalloc.get_traced_memory()[0]
    rss_before = resident_bytes()
    heap_before = heap_bytes()

    mismatches = set()
    for i, (case, (_, args, kwargs)) in enumerate(sequence):
        if outcome(function, args, kwargs) != fresh[case]:
            mismatches.add(case)
        if i % 500 == 0:
            capfd.readouterr()

    capfd.readouterr()
    gc.collect()
    python_growth = tracemalloc.get_traced_memory()[0] - python_before
    tracemalloc.stop()
    rss_growth = resident_bytes() - rss_before
    heap_growth = None if heap_before is None else heap_bytes() - heap_before

    assert not mismatches
    assert [sys.getrefcount(a) for a in inputs] == references
    assert python_growth < PYTHON_GROWTH_BOUND, python_growth
    if not under_address_sanitizer():
        assert rss_growth < RSS_GROWTH_BOUND, rss_growth
        assert heap_growth is None or heap_growth < HEAP_GROWTH_BOUND, heap_growth
