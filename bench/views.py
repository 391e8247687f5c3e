"""torvane on arrays that are not dense, beside NumPy's route to the same result
and beside the dense call itself.

NumPy's route is the steady state of a loop over frames: NumPy copies each
viewed volume into an array of its own, allocated once before the timing, and
the dense call follows on those arrays. Every view holds the same values as
its dense input, so all three calls give the same result. Each row is held to
a largest ratio of torvane's time, either to the route or to the dense call.

Each round times a few calls of each in turn, after one untimed call that
leaves caches and heap as a loop of such calls would, and the rounds
interleave them, so that drift in the machine's speed hits them all alike.
"""

import statistics
import time

import numpy as np

import inputs
import measure

ROUNDS = 12
CALLS_PER_ROUND = 4
ROUTE = "route"
DENSE = "dense"
NETWORK_GRID = inputs.DESCRIPTOR_SHAPE[1:]
# The network's grid and those of larger images, 8 pixels a cell.
SWAPPED_GRIDS = [NETWORK_GRID, (60, 160), (120, 160), (240, 320)]


def reversed_columns(volume):
    return volume[:, :, ::-1].copy()[:, :, ::-1]


def every_second_column(volume):
    return np.repeat(volume, 2, axis=2)[:, :, ::2]


def rows_and_columns_swapped(volume):
    return volume.transpose(0, 2, 1).copy().transpose(0, 2, 1)


def reversed_rows(volume):
    return volume[:, ::-1].copy()[:, ::-1]


# (name, operation, view of the detector volume, view of the descriptor
# volume, descriptor grid (rows, cols), limit: (largest ratio, ROUTE or DENSE))
VIEWS = [
    ("descriptor volume, columns reversed", "extract_descriptor", None, reversed_columns,
     NETWORK_GRID, (1.15, ROUTE)),
    ("descriptor volume, every 2nd column of a wider array", "extract_descriptor", None,
     every_second_column, NETWORK_GRID, (1.15, ROUTE)),
] + [
    ("descriptor volume, rows and columns swapped, {} x {}".format(*grid), "extract_descriptor",
     None, rows_and_columns_swapped, grid, (1.15, ROUTE))
    for grid in SWAPPED_GRIDS
] + [
    ("detector volume, rows reversed (extract)", "extract", reversed_rows, None,
     NETWORK_GRID, (1.15, ROUTE)),
    ("detector volume, columns reversed (extract)", "extract", reversed_columns, None,
     NETWORK_GRID, (1.15, ROUTE)),
    ("descriptor volume channel-last", "extract_descriptor", None, inputs.channel_last,
     NETWORK_GRID, (1.3, DENSE)),
    ("descriptor volume in Fortran order", "extract_descriptor", None, np.asfortranarray,
     NETWORK_GRID, (1.3, DENSE)),
    ("extract with both volumes channel-last", "extract", inputs.channel_last,
     inputs.channel_last, NETWORK_GRID, (1.3, DENSE)),
]

COLUMN_ALIGN = "lrrrrrll"


def heading():
    return ("views that are not dense: medians of {} calls each, in {} interleaved rounds; "
            "extract_descriptor on {:,} positions, extract on the typical input\n"
            "route = NumPy copies each view into an array allocated once, then the dense "
            "call".format(ROUNDS * CALLS_PER_ROUND, ROUNDS, inputs.POSITION_COUNT))


def _route(function, arguments):
    """NumPy's route over (array, view or None) pairs: each view is copied into
    its ready array, made here, outside the timing. A fresh array on every call
    would map new pages or not as the allocator's state has it, which moves the
    route's time from one process to the next."""
    ready = [array if view is None else np.empty(view.shape, view.dtype)
             for array, view in arguments]
    copies = [(target, view) for target, (_, view) in zip(ready, arguments) if view is not None]

    def call():
        for target, view in copies:
            np.copyto(target, view)
        return function(*ready)
    return call


def _pair(array, make_view):
    """(array, its view), the view None where the call takes the array itself."""
    return array, make_view(array) if make_view else None


def _calls(module, semi, pixels):
    """{key: call}: the dense calls, keyed (operation, grid), then each view's
    call and its NumPy route."""
    grids = list(dict.fromkeys(grid for *_, grid, _ in VIEWS))
    coarse = {grid: inputs.descriptor_volume(*grid) for grid in grids}
    calls = {}
    for grid in grids:
        calls["extract_descriptor", grid] = (
            lambda c=coarse[grid]: module.extract_descriptor(pixels, c))
    calls["extract", NETWORK_GRID] = lambda: module.extract(semi, coarse[NETWORK_GRID])
    for name, operation, semi_view, coarse_view, grid, _ in VIEWS:
        first = _pair(semi, semi_view) if operation == "extract" else (pixels, None)
        arguments = [first, _pair(coarse[grid], coarse_view)]
        function = getattr(module, operation)
        as_given = [array if view is None else view for array, view in arguments]
        calls[name] = lambda f=function, a=as_given: f(*a)
        calls[name, ROUTE] = _route(function, arguments)
    return calls


def measure_views(module):
    """{key: median ms} of ROUNDS x CALLS_PER_ROUND timed calls each."""
    calls = _calls(module, inputs.typical_detector(), inputs.positions())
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
    """Rows of cells: view, torvane, NumPy route, dense call, the two ratios,
    limit, verdict."""
    lines = [["view", "torvane ms", "route ms", "dense ms", "torvane/route", "torvane/dense",
              "required", "result"]]
    for name, operation, _, _, grid, (limit, base) in VIEWS:
        ours, route, dense = medians[name], medians[name, ROUTE], medians[operation, grid]
        ratios = {ROUTE: ours / route, DENSE: ours / dense}
        lines.append([name, text(ours, 3), text(route, 3), text(dense, 3),
                      text(ratios[ROUTE], 2, " x"), text(ratios[DENSE], 2, " x"),
                      "<= {:g} x {}".format(limit, base), verdict(ratios[base], "<=", limit)])
    return lines
