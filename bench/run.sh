#!/bin/sh
# Builds the floor program into build/bench and prints the benchmark table.
# Python is $PYTHON (default python3), which must be able to import torvane.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=Release \
    -DTORVANE_BUILD_BENCH=ON -DTORVANE_BUILD_TESTS=OFF -DTORVANE_BUILD_MODULE=OFF >/dev/null
cmake --build "$root/build/bench" --target bench_floor >/dev/null
exec "${PYTHON:-python3}" "$root/bench/run.py" --floor "$root/build/bench/bench/bench_floor"
