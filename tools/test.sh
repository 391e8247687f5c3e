#!/usr/bin/env bash
# Runs every test: the C++ suite, the Python suite on each covered interpreter
# (CPython 3.8 from pyenv where the machine has it, and the default python3),
# and both suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/test"
jobs="$(nproc)"
mkdir -p "$build"
cd "$root"

export CMAKE_POLICY_VERSION_MINIMUM=3.5  # pybind11 2.10's CMake files predate CMake 4

links() {  # source, linker flags...: whether g++ builds a program from them
    local source="$1"
    shift
    command -v g++ >/dev/null &&
        printf '%s\n' "$source" | g++ -x c++ - -o /dev/null -Wl,--no-as-needed "$@" >/dev/null 2>&1
}

# What the build and the tests need that this machine lacks, one
# "name:Debian package" per piece.
missing_pieces() {
    command -v g++ >/dev/null || echo "g++:g++"
    command -v cmake >/dev/null || echo "CMake:cmake"
    command -v ninja >/dev/null || echo "Ninja:ninja-build"
    links '#include <gtest/gtest.h>
TEST(Probe, Links) {}' -lgtest -lgtest_main -pthread || echo "GoogleTest:libgtest-dev"
    links 'int main() {}' -lopencv_core || echo "OpenCV's core library:libopencv-core-dev"
}

# Installs what is missing where that is this script's to do (root on a
# system with apt-get); otherwise stops before building and says how.
require_pieces() {
    local missing
    missing="$(missing_pieces)"
    [ -z "$missing" ] && return
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "== Installing: $(cut -d: -f2 <<<"$missing" | paste -sd' ' -)"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        # shellcheck disable=SC2046  # one word per package
        apt-get install -y -qq $(cut -d: -f2 <<<"$missing") >/dev/null
        missing="$(missing_pieces)"
        [ -z "$missing" ] && return
    fi
    echo "tools/test.sh: missing $(cut -d: -f1 <<<"$missing" | paste -sd, - | sed 's/,/, /g');" \
        "install them with: apt-get install $(cut -d: -f2 <<<"$missing" | paste -sd' ' -)" >&2
    exit 1
}

require_pieces

interpreters() {
    local pyenv_root
    pyenv_root="$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"
    local py38
    py38="$(ls -d "$pyenv_root"/versions/3.8.*/bin/python3.8 2>/dev/null | sort -V | tail -n 1 || true)"
    [ -n "$py38" ] && echo "$py38"
    command -v python3
}

make_venv() {  # interpreter, venv dir
    "$1" -m venv --clear "$2"
    "$2/bin/python" -m pip install --quiet --upgrade pip
    "$2/bin/python" -m pip install --quiet "numpy>=1.7,<2" pytest hypothesis wurlitzer
}

python_suite() {  # python, extra pytest args...
    local python="$1"
    shift
    # From the tests folder, so that nothing in the checkout shadows the module.
    (cd "$root/tests/python" && "$python" -m pytest -q -p no:cacheprovider "$@" .)
}

echo "== C++ tests"
cmake -S "$root" -B "$build/cpp" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/cpp" -j "$jobs"
ctest --test-dir "$build/cpp" --output-on-failure -j "$jobs"

for python in $(interpreters); do
    version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
    venv="$build/venv-$version"
    echo "== Python $version: install and test"
    make_venv "$python" "$venv"
    "$venv/bin/python" -m pip install --quiet "$root"
    python_suite "$venv/bin/python"
done

echo "== Sanitizers (AddressSanitizer + UndefinedBehaviorSanitizer)"
python="$(command -v python3)"
venv="$build/venv-asan"
make_venv "$python" "$venv"
"$venv/bin/python" -m pip install --quiet "pybind11==2.10.4"
cmake -S "$root" -B "$build/asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTORVANE_SANITIZE=ON -DTORVANE_BUILD_MODULE=ON -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
cmake --build "$build/asan" -j "$jobs"
logs="$build/asan-logs"
rm -rf "$logs"
mkdir -p "$logs"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
ASAN_OPTIONS="log_path=$logs/asan" ctest --test-dir "$build/asan" --output-on-failure -j "$jobs"
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
    ASAN_OPTIONS="detect_leaks=0:log_path=$logs/asan" PYTHONMALLOC=malloc \
    TORVANE_SANITIZED=1 TORVANE_FUZZ_EXAMPLES=60 PYTHONPATH="$build/asan" \
    python_suite "$venv/bin/python"
if compgen -G "$logs/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    cat "$logs"/* >&2
    exit 1
fi
echo "== all tests passed"
