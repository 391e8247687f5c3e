"""torvane on arrays that are not dense, beside NumPy's copy of the same block
followed by the dense call, and beside the dense call itself.

Every view holds the same values as the dense input, so all three calls give
the same result. Each round times a few calls of each in turn, after one
untimed call that leaves caches and heap as a loop of such calls would, and
the rounds interleave them, so that drift in the machine's speed hits them
all alike.
"""

import statistics
import time

import numpy as np

import inputs
import measure

ROUNDS = 12
CALLS_PER_ROUND = 4
NUMPY_ROUTE = "numpy route"  # NumPy's copy of the block, then the dense call


def reversed_columns(volume):
    return volume[:, :, ::-1].copy()[:, :, ::-1]


def every_second_column(volume):
    return np.repeat(volume, 2, axis=2)[:, :, ::2]


def rows_and_columns_swapped(volume):
    return volume.transpose(0, 2, 1).copy().transpose(0, 2, 1)


def reversed_rows(volume):
    return volume[:, ::-1].copy()[:, ::-1]


# (name, operation, view of the detector volume, view of the descriptor
# volume, limit: NUMPY_ROUTE or the largest ratio to the dense call)
VIEWS = [
    ("descriptor volume, columns reversed", "extract_descriptor", None, reversed_columns,
     NUMPY_ROUTE),
    ("descriptor volume, every 2nd column of a wider array", "extract_descriptor", None,
     every_second_column, NUMPY_ROUTE),
    ("descriptor volume, rows and columns swapped", "extract_descriptor", None,
     rows_and_columns_swapped, NUMPY_ROUTE),
    ("detector volume, rows reversed (extract)", "extract", reversed_rows, None, NUMPY_ROUTE),
    ("descriptor volume channel-last", "extract_descriptor", None, inputs.channel_last, 1.3),
    ("descriptor volume in Fortran order", "extract_descriptor", None, np.asfortranarray, 1.3),
    ("extract with both volumes channel-last", "extract", inputs.channel_last,
     inputs.channel_last, 1.3),
]


def _calls(module, semi, coarse, pixels):
    """{key: call}: the two dense calls, then each view's call and its NumPy route."""
    calls = {"extract": lambda: module.extract(semi, coarse),
             "extract_descriptor": lambda: module.extract_descriptor(pixels, coarse)}
    for name, operation, semi_view, coarse_view, _ in VIEWS:
        if operation == "extract":
            first = semi_view(semi) if semi_view else semi
        else:
            first = pixels
        second = coarse_view(coarse) if coarse_view else coarse
        function = getattr(module, operation)
        calls[name] = lambda f=function, a=first, b=second: f(a, b)
        calls[name, NUMPY_ROUTE] = (
            lambda f=function, a=first, b=second: f(np.ascontiguousarray(a),
                                                    np.ascontiguousarray(b)))
    return calls


def measure_views(module):
    """{key: median ms} of ROUNDS x CALLS_PER_ROUND timed calls each."""
    calls = _calls(module, inputs.typical_detector(), inputs.descriptor_volume(),
                   inputs.positions())
    times = {key: [] for key in calls}
    with measure.quiet_stdout():
        for _ in range(ROUNDS):
            for key, call in calls.items():
                call()
                for _ in range(CALLS_PER_ROUND):
                    start = time.perf_counter()
                    result = call()
                    times[key].append(time.perf_counter() - start)
                    del result
    return {key: statistics.median(values) * 1e3 for key, values in times.items()}


def table(medians, verdict, text):
    """Rows of cells: view, torvane, NumPy route, dense call, ratio, limit, verdict."""
    lines = [["view", "torvane ms", "numpy copy + dense ms", "dense ms", "torvane/dense",
              "required", "result"]]
    for name, operation, _, _, limit in VIEWS:
        ours, route, dense = medians[name], medians[name, NUMPY_ROUTE], medians[operation]
        if limit == NUMPY_ROUTE:
            required, met = "<= numpy route", verdict(ours, "<=", route)
        else:
            required, met = "<= {:g} x dense".format(limit), verdict(ours / dense, "<=", limit)
        lines.append([name, text(ours, 3), text(route, 3), text(dense, 3),
                      text(ours / dense, 2, " x"), required, met])
    return lines
