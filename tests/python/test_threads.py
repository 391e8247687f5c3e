"""First calls on several threads at once, at shutdown, re-entered and
interrupted; calls whose thread the interpreter ends at shutdown.

The first call of either function looks NumPy up, which imports it; the
import lets other threads take the interpreter lock, and a thread that then
waited for the lookup while holding the lock would stop both for good. The
import also runs Python code on the calling thread, which may call torvane
again, and a daemon thread may still be in it when the interpreter shuts
down and ends it. Each run starts a fresh interpreter in which NumPy has not
been imported, so that every run exercises the first lookup again.
"""

import os
import subprocess
import sys

import numpy as np
import pytest

import first_call_interrupted
import first_call_reentered
import first_calls

# A run of the script takes well under a second; the timeout only has to
# separate that from a hang, also under the sanitizers.
RUN_TIMEOUT = 90.0
# With the lookup unguarded, nearly every run hangs, so ten runs per mode
# leave no real chance of passing by luck.
REPEATS = 10
# Unguarded, a thread ended at shutdown aborts every run.
EXIT_REPEATS = 3

HERE = os.path.dirname(os.path.abspath(__file__))


def run_script(name, *args):
    try:
        done = subprocess.run(
            [sys.executable, os.path.join(HERE, name), *args],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            timeout=RUN_TIMEOUT,
            universal_newlines=True,
        )
    except subprocess.TimeoutExpired:
        return None, "the process hung"
    return done.returncode, done.stderr


@pytest.mark.parametrize("mode", ["extract", "extract_descriptor", "mixed"])
def test_first_calls_on_eight_threads_finish_with_right_results(mode, capfd):
    expected = ["%d %s" % (i, line) for i, line in enumerate(first_calls.run_in_turn(mode))]
    capfd.readouterr()
    failures = []
    for run in range(REPEATS):
        code, report = run_script("first_calls.py", mode)
        if code != 0 or report.splitlines() != expected:
            failures.append("run %d: exit %s\n%s" % (run, code, report))
    assert not failures, "\n".join(failures)


def test_sequential_outcomes_carry_the_known_figures(capfd):
    outcomes = first_calls.run_in_turn("mixed")
    capfd.readouterr()
    assert outcomes[0].startswith("(500, 2) (500, 256) (500,) ")
    # An all-zero detector volume: every pixel of the scan region is a
    # candidate of one score, and 24,736 of them survive suppression.
    assert outcomes[1].startswith("(24736, 2) (24736, 256) (24736,) ")
    assert outcomes[2].startswith("(7, 2) (7, 256) (7,) ")
    assert outcomes[5].startswith("(0, 256) ")
    assert outcomes[6].startswith("TypeError: extract(): incompatible function arguments.")
    assert outcomes[7] == "IndexError: invalid axis: 0 (ndim = 0)"


# The interpreter ends a daemon thread that takes the interpreter lock back
# during finalisation by unwinding its stack; anything on the way that calls
# into the interpreter aborts the process, as releasing the dispatcher's copy
# of the keyword arguments would. A held thread that is never ended must not
# keep the process from exiting either.
@pytest.mark.parametrize("hold, waiter, arguments", [
    ("sleeping", "alone", "positional"),
    ("sleeping", "waiter", "positional"),
    ("blocked", "waiter", "positional"),
    ("sleeping", "alone", "keywords"),
])
def test_daemon_threads_in_their_first_call_at_shutdown_let_the_process_exit(hold, waiter,
                                                                             arguments):
    failures = []
    for run in range(EXIT_REPEATS):
        code, report = run_script("first_call_at_exit.py", hold, waiter, arguments)
        if code != 0:
            failures.append("run %d: exit %s\n%s" % (run, code, report))
    assert not failures, "\n".join(failures)


REENTERED_MESSAGE = ("RuntimeError: torvane was called again on the thread that is still importing "
                     "NumPy for its first call; call it once that import has finished")


@pytest.mark.parametrize("channel", ["import hook", "signal handler", "finalizer"])
def test_call_reentered_during_the_first_lookup_raises_and_the_first_call_completes(channel,
                                                                                    capfd):
    expected = [
        REENTERED_MESSAGE,
        first_calls.outcome(first_call_reentered.outer_call),
        first_calls.outcome(first_call_reentered.inner_call),
    ]
    capfd.readouterr()
    code, report = run_script("first_call_reentered.py", channel)
    assert code == 0, report
    assert report.splitlines() == expected


def exits_cleanly(*args):
    failures = []
    for run in range(EXIT_REPEATS):
        code, report = run_script("thread_ended_in_a_call.py", *args)
        if code != 0:
            failures.append("run %d: exit %s\n%s" % (run, code, report))
    assert not failures, "\n".join(failures)


# Unguarded, each case crashes every run: in a conversion the dispatcher's
# copy of the keyword arguments is released, in the refusal the copy with
# the escaped name, and in the "released" cases the converted array, by its
# destructor.
@pytest.mark.parametrize("case", ["array", "count", "escaped", "released", "released-refused",
                                  "released-raising"])
def test_a_thread_ended_inside_a_call_lets_the_process_exit(case):
    exits_cleanly(case)


# Letting go of a volume mapped from a file unmaps it, which lets other
# threads run; unguarded, three of four runs crash.
def test_threads_ended_while_they_let_go_of_a_mapped_volume_let_the_process_exit(tmp_path):
    path = str(tmp_path / "volume.npy")
    np.save(path, first_calls.zeros((256, 60, 80)))
    exits_cleanly("unmapped", path)


def test_ctrl_c_interrupts_a_call_that_waits_for_the_first_lookup(capfd):
    later = first_calls.outcome(first_call_interrupted.call)
    capfd.readouterr()
    code, report = run_script("first_call_interrupted.py")
    assert code == 0, report
    assert report.splitlines() == ["KeyboardInterrupt", later]
