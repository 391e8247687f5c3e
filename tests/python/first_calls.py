"""Eight threads make their first call of the module at the same moment.

Run as a script in a fresh interpreter: NumPy must not have been imported
yet, so the first call is the one that looks NumPy up. Every argument is a
memoryview, which needs no NumPy to create. Prints one line per thread
describing what its call gave; the test compares them with the lines that
the same calls give one after another in an ordinary process.
"""

import array
import hashlib
import sys
import threading

import torvane

THREADS = 8
JOIN_TIMEOUT = 30.0


def floats(values, shape):
    return memoryview(array.array("f", values)).cast("B").cast("f", shape)


def zeros(shape):
    count = 1
    for size in shape:
        count *= size
    return floats(bytes(4 * count), shape)


def descriptor_volume(rows, cols):
    count = 256 * rows * cols
    return floats(((i * 7919) % 251 - 125.0 for i in range(count)), (256, rows, cols))


def positions(pairs):
    return floats([v for pair in pairs for v in pair], (1, len(pairs), 2))


def describe(result):
    arrays = result if isinstance(result, tuple) else (result,)
    digest = hashlib.sha256()
    for a in arrays:
        digest.update(repr((a.dtype.str, a.shape)).encode())
        digest.update(memoryview(a).tobytes())
    return " ".join(repr(a.shape) for a in arrays) + " " + digest.hexdigest()


def make_calls(mode):
    """The zero-argument calls of the eight threads, one per thread."""
    semi = zeros((65, 60, 80))
    desc = descriptor_volume(60, 80)
    small_desc = descriptor_volume(30, 40)
    pixels = positions([(8.0, 16.0), (12.9, 20.7), (100.7, 50.2), (631.9, 471.9), (-0.5, 3.0)])
    extracts = [
        lambda: torvane.extract(semi, desc),
        lambda: torvane.extract(semi, desc, max_kepoint_num=-1),
        lambda: torvane.extract(semi, small_desc, 7, False),
        lambda: torvane.extract(semi, desc, 0, conf_thresh=2.0),
    ]
    descriptors = [
        lambda: torvane.extract_descriptor(pixels, desc),
        lambda: torvane.extract_descriptor(pixels, small_desc),
        lambda: torvane.extract_descriptor([[]], desc),
        lambda: torvane.extract_descriptor(coarse_desc_numpy=desc, pixel_numpy=[[[8.0, 16.0]]]),
    ]
    failures = [
        lambda: torvane.extract("semi", desc),
        lambda: torvane.extract_descriptor(1.0, desc),
    ]
    if mode == "extract":
        return extracts * 2
    if mode == "extract_descriptor":
        return descriptors * 2
    return extracts[:3] + descriptors[:3] + failures


def outcome(call):
    try:
        return describe(call())
    except Exception as error:  # the failing calls are part of the test
        return type(error).__name__ + ": " + str(error).splitlines()[0]


def run_together(calls):
    """Starts one thread per call behind a barrier; None for a thread that hung."""
    barrier = threading.Barrier(len(calls))
    results = [None] * len(calls)

    def work(i):
        barrier.wait()
        results[i] = outcome(calls[i])

    threads = [threading.Thread(target=work, args=(i,), daemon=True) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(JOIN_TIMEOUT)
    return [None if t.is_alive() else r for t, r in zip(threads, results)]


def run_in_turn(mode):
    return [outcome(call) for call in make_calls(mode)]


def main(mode):
    calls = make_calls(mode)
    if "numpy" in sys.modules:
        sys.exit("numpy was imported before the first call")
    results = run_together(calls)
    for i, line in enumerate(results):
        sys.stderr.write("%d %s\n" % (i, "HUNG" if line is None else line))
    sys.stderr.flush()
    sys.exit(0 if all(line is not None for line in results) else 3)


if __name__ == "__main__":
    main(sys.argv[1])
