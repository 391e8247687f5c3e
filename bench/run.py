"""Prints torvane's speed beside the same decoding in NumPy and beside the floor.

    python bench/run.py --floor build/bench/bench/bench_floor

bench/run.sh builds the floor program and runs this script. torvane is imported
from wherever Python finds it. The table is a report: the exit code is 0
whether or not the targets are met.
"""

import argparse
import functools
import json
import os
import platform
import subprocess
import sys
import tempfile

import numpy as np

import inputs
import measure
import numpy_decode
import torvane
import views

TORVANE_CALLS = 201
NUMPY_CALLS = 31
FLOOR_RUNS = 1001
KEPT_CALLS = 200
WARM_UP = 3
DEFAULT_THRESHOLD = 0.015

# (row, measured quantity, "<=" or ">=", limit)
TARGETS = [
    ("typical", "torvane/floor", "<=", 1.5),
    ("typical", "numpy/torvane", ">=", 10.0),
    ("dense", "numpy/torvane", ">=", 15.0),
    ("flat", "numpy/torvane", ">=", 50.0),
    ("extract_descriptor", "numpy/torvane", ">=", 3.0),
    ("channel-last", "torvane/typical", "<=", 1.3),
]
PEAK_LIMIT_MB = 14.0
# Any working object of a call is larger than this; a call that keeps one is caught.
KEPT_LIMIT_BYTES = 1024


def run_floor(floor, detector, descriptor_path, folder):
    detector_path = os.path.join(folder, "detector.f32")
    detector.tofile(detector_path)
    output = subprocess.run([floor, detector_path, descriptor_path, str(FLOOR_RUNS)],
                            check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
    return json.loads(output)


def candidate_count(semi):
    border = numpy_decode.BORDER
    scan = numpy_decode.heat_map(semi)[border:-border, border:-border]
    return int(np.count_nonzero(scan >= np.float32(DEFAULT_THRESHOLD)))


def shared_keypoints(call, numpy_call):
    """How many of torvane's keypoints the NumPy decoding also returns, and of how many."""
    with measure.quiet_stdout():
        ours = call()[0]
    theirs = numpy_call()[0]
    common = {tuple(p) for p in ours.tolist()} & {tuple(p) for p in theirs.tolist()}
    return len(common), len(ours)


def measure_row(name, size, call, numpy_call, floor=None):
    row = {
        "input": name,
        "size": size,
        "torvane": measure.median_ms(call, TORVANE_CALLS, WARM_UP),
        "numpy": measure.median_ms(numpy_call, NUMPY_CALLS, 1),
        "floor": floor["floor_ms"] if floor else None,
        "floor parts": floor,
        "peak": measure.peak_added_mb(call),
        "kept": measure.heap_kept_per_call(call, KEPT_CALLS),
    }
    row["numpy/torvane"] = row["numpy"] / row["torvane"]
    row["torvane/floor"] = row["torvane"] / row["floor"] if floor else None
    return row


def measure_all(floor_program):
    coarse = inputs.descriptor_volume()
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        descriptor_path = os.path.join(folder, "descriptor.f32")
        coarse.tofile(descriptor_path)
        for name, make in inputs.DETECTORS.items():
            semi = make()
            floor = run_floor(floor_program, semi, descriptor_path, folder)
            call = functools.partial(torvane.extract, semi, coarse)
            numpy_call = functools.partial(numpy_decode.extract, semi, coarse)
            row = measure_row(name, "{:,} candidates".format(candidate_count(semi)),
                              call, numpy_call, floor)
            row["shared"] = shared_keypoints(call, numpy_call)
            rows.append(row)
    # The typical input with both volumes channel-last, against its dense call.
    typical = next(row for row in rows if row["input"] == "typical")
    semi, last_coarse = (inputs.channel_last(v) for v in (inputs.typical_detector(), coarse))
    row = measure_row("channel-last", typical["size"],
                      functools.partial(torvane.extract, semi, last_coarse),
                      functools.partial(numpy_decode.extract, semi, last_coarse))
    row["torvane/typical"] = row["torvane"] / typical["torvane"]
    rows.append(row)
    pixels = inputs.positions()
    rows.append(measure_row(
        "extract_descriptor", "{:,} positions".format(pixels.shape[1]),
        functools.partial(torvane.extract_descriptor, pixels, coarse),
        functools.partial(numpy_decode.extract_descriptor, pixels, coarse)))
    return rows


def cpu_name():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


def text(value, digits, suffix=""):
    return "-" if value is None else "{:.{}f}{}".format(value, digits, suffix)


def print_aligned(lines, align, rule=False):
    """Prints rows of cells in columns; align holds "l" or "r" per column."""
    widths = [max(len(line[i]) for line in lines) for i in range(len(align))]

    def joined(cells):
        return "  ".join(cell.ljust(width) if side == "l" else cell.rjust(width)
                         for cell, width, side in zip(cells, widths, align)).rstrip()

    print(joined(lines[0]))
    if rule:
        print(joined(["-" * width for width in widths]))
    for line in lines[1:]:
        print(joined(line))


def print_table(rows):
    lines = [["input", "size", "torvane ms", "numpy ms", "floor ms",
              "numpy/torvane", "torvane/floor", "peak MB", "kept B/call"]]
    for row in rows:
        lines.append([
            row["input"], row["size"], text(row["torvane"], 3), text(row["numpy"], 3),
            text(row["floor"], 3), text(row["numpy/torvane"], 1, " x"),
            text(row["torvane/floor"], 2, " x"), text(row["peak"], 1), text(row["kept"], 0)])
    print_aligned(lines, "lrrrrrrrr", rule=True)


def verdict(value, operator, limit):
    if value is None:
        return "n/a"
    met = value <= limit if operator == "<=" else value >= limit
    return "PASS" if met else "FAIL"


def largest(rows, key):
    values = [row[key] for row in rows if row[key] is not None]
    return max(values) if values else None


def print_targets(rows):
    by_name = {row["input"]: row for row in rows}
    lines = [["target", "measured", "limit", "result"]]
    for name, quantity, operator, limit in TARGETS:
        value = by_name[name][quantity]
        lines.append(["{}: {}".format(name, quantity), text(value, 2, " x"),
                      "{} {:g} x".format(operator, limit), verdict(value, operator, limit)])
    peak = largest(rows, "peak")
    lines.append(["peak memory of one call, largest", text(peak, 1, " MB"),
                  "<= {:g} MB".format(PEAK_LIMIT_MB), verdict(peak, "<=", PEAK_LIMIT_MB)])
    kept = largest(rows, "kept")
    lines.append(["heap kept between calls, largest", text(kept, 0, " B/call"),
                  "<= {} B/call".format(KEPT_LIMIT_BYTES), verdict(kept, "<=", KEPT_LIMIT_BYTES)])
    print_aligned(lines, "lrll", rule=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--floor", required=True, help="path of the bench_floor program")
    floor_program = parser.parse_args().floor

    print("torvane {} ({}), Python {}, NumPy {}, {}, load average {:.2f}".format(
        torvane.__version__, torvane.__file__, platform.python_version(), np.__version__,
        cpu_name(), os.getloadavg()[0]))
    print("medians of {} torvane calls, {} NumPy calls and {} floor runs; "
          "peak MB = 10^6 bytes of resident memory one call adds".format(
              TORVANE_CALLS, NUMPY_CALLS, FLOOR_RUNS))
    rows = measure_all(floor_program)
    print()
    print_table(rows)
    print("floor = expf over every detector value + cell-first copy of the descriptor volume: " +
          ", ".join("{} {} + {} ms".format(row["input"], text(row["floor parts"]["expf_ms"], 3),
                                          text(row["floor parts"]["copy_ms"], 3))
                    for row in rows if row["floor parts"]))
    print("torvane's keypoints that NumPy also returns: " +
          ", ".join("{} {} of {}".format(row["input"], *row["shared"])
                    for row in rows if "shared" in row) +
          " (flat: NumPy's sort orders the equal scores differently)")
    print()
    print_targets(rows)
    print()
    print(views.heading())
    print_aligned(views.table(views.measure_views(torvane), verdict, text), views.COLUMN_ALIGN,
                  rule=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
