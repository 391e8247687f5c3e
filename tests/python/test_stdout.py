"""The state of standard output never changes a result nor stops the process.

Every call prints diagnostic lines, and nothing looks at whether they were
written. Most tests run the calls of stdout_calls.py in a subprocess whose
standard output is in some state, and compare what the calls gave, written
to standard error, with what they give in this process. The others run a
script of their own in which standard output cannot take a line for a while:
the call waits without keeping the rest of the process from running, loses
no line, and can be interrupted.
"""

import os
import select
import signal
import subprocess
import sys
import time

import pytest

import stdout_calls
import stdout_drained_in_process
import stdout_under_a_timer

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "stdout_calls.py")
# Only separates a run that ends from a hang, also under the sanitizers.
TIMEOUT = 120.0


@pytest.fixture(scope="module")
def expected_outcomes():
    calls = stdout_calls.round_of_calls()
    return [stdout_calls.outcome(call) for call in calls] * stdout_calls.ROUNDS


def start(mode, stdout, *library):
    return subprocess.Popen(
        [sys.executable, SCRIPT, mode, *library],
        stdin=subprocess.PIPE,
        stdout=stdout,
        stderr=subprocess.PIPE,
        universal_newlines=True,
    )


def communicate(child, go="go\n"):
    """Lets the child start its calls unless it has; returns what it wrote. A hang fails the test."""
    try:
        return child.communicate(go, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the calls hung")


def finish(child, go="go\n"):
    """Lets the child start its calls unless it has; returns its exit code and outcome lines."""
    _, errors = communicate(child, go)
    return child.returncode, errors.splitlines()


def test_readable_pipe_receives_every_line(expected_outcomes):
    child = start("open", subprocess.PIPE)
    output, errors = child.communicate("go\n", timeout=TIMEOUT)
    assert child.returncode == 0, errors
    assert errors.splitlines() == expected_outcomes
    # Two extract calls and one extract_descriptor call per round build a
    # 60 x 80 grid; the two failing calls stop before the line.
    assert output.count("dim_desc_1 = 60 dim_desc_2 = 80\n") == 3 * stdout_calls.ROUNDS
    assert output.count("max_x = 471.9\n") == stdout_calls.ROUNDS * 2


def test_pipe_closed_before_the_first_call(expected_outcomes):
    read_end, write_end = os.pipe()
    child = start("open", write_end)
    os.close(write_end)
    os.close(read_end)
    code, outcomes = finish(child)
    assert code == 0
    assert outcomes == expected_outcomes


def test_pipe_closed_part_way(expected_outcomes):
    read_end, write_end = os.pipe()
    child = start("open", write_end)
    os.close(write_end)
    child.stdin.write("go\n")
    child.stdin.flush()
    assert os.read(read_end, 4096)
    os.close(read_end)
    code, outcomes = finish(child, go=None)
    assert code == 0
    assert outcomes == expected_outcomes


# Standard output that no write can reach: each line is dropped at once.
@pytest.mark.parametrize("mode", ["closed", "read_end", "fifo_read_only"])
def test_standard_output_that_cannot_be_written(expected_outcomes, mode):
    code, outcomes = finish(start(mode, subprocess.DEVNULL))
    assert code == 0
    assert outcomes == expected_outcomes


THROWING_STREAM = """
#include <iostream>

extern "C" void throw_on_failed_output() {
    std::cout.exceptions(std::ios::badbit | std::ios::failbit);
}
"""


@pytest.fixture(scope="module")
def throwing_stream(tmp_path_factory):
    """A C++ library that asks std::cout to throw when a write fails."""
    folder = tmp_path_factory.mktemp("throwing_stream")
    source = folder / "throwing_stream.cpp"
    library = folder / "libthrowing_stream.so"
    source.write_text(THROWING_STREAM)
    subprocess.run(["g++", "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    return str(library)


def test_standard_output_closed_on_a_stream_asked_to_throw(expected_outcomes, throwing_stream):
    code, outcomes = finish(start("closed", subprocess.DEVNULL, throwing_stream))
    assert code == 0
    assert outcomes == expected_outcomes


def test_lines_are_written_again_once_standard_output_is_back(expected_outcomes):
    """A failed write must not silence the calls that follow it."""
    child = start("reopened", subprocess.PIPE)
    output, errors = child.communicate("go\n", timeout=TIMEOUT)
    assert child.returncode == 0, errors
    round_length = len(expected_outcomes) // stdout_calls.ROUNDS
    assert errors.splitlines() == expected_outcomes[:round_length] + expected_outcomes
    opened = start("open", subprocess.PIPE).communicate("go\n", timeout=TIMEOUT)[0]
    assert output == opened


def test_full_device(expected_outcomes):
    with open("/dev/full", "w") as full:
        code, outcomes = finish(start("open", full))
    assert code == 0
    assert outcomes == expected_outcomes


def test_file_receives_the_same_lines_as_a_pipe(expected_outcomes, tmp_path):
    path = tmp_path / "stdout.txt"
    with open(str(path), "w") as target:
        code, outcomes = finish(start("open", target))
    assert code == 0
    assert outcomes == expected_outcomes
    piped = start("open", subprocess.PIPE).communicate("go\n", timeout=TIMEOUT)[0]
    assert path.read_text() == piped


# Locked: C's stdout waits for a thread that needs the interpreter lock.
@pytest.mark.parametrize("mode", ["c_output_first", "c_output_locked"])
@pytest.mark.parametrize("target", ["pipe", "file"])
def test_lines_come_after_what_the_process_held_back_in_c_stdout(expected_outcomes, mode,
                                                                 target, tmp_path):
    path = tmp_path / "stdout.txt"
    with open(str(path), "w") as file:
        child = start(mode, subprocess.PIPE if target == "pipe" else file)
        output, errors = communicate(child)
    if target == "file":
        output = path.read_text()
    assert child.returncode == 0, errors
    assert errors.splitlines() == expected_outcomes
    opened = start("open", subprocess.PIPE).communicate("go\n", timeout=TIMEOUT)[0]
    assert output == "before\n" + opened


def run_script(name, *args):
    """The exit code and standard error of a script run to its end; a hang fails the test."""
    try:
        done = subprocess.run([sys.executable, os.path.join(HERE, name), *args],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=TIMEOUT, universal_newlines=True)
    except subprocess.TimeoutExpired:
        pytest.fail("%s hung" % name)
    return done.returncode, done.stderr


def test_a_pipe_that_a_thread_of_the_process_drains_receives_every_line():
    code, errors = run_script("stdout_drained_in_process.py")
    assert code == 0, errors
    calls = stdout_drained_in_process.CALLS
    assert errors == "%d\n" % (calls * stdout_drained_in_process.LINES_PER_CALL)


# Another writer can take the room that a call saw in the pipe before the
# call writes its line there. Each pair hung on a write that blocked with the
# interpreter lock held.
@pytest.mark.parametrize("capture, writer", [
    ("wurlitzer", "print"),
    ("wurlitzer", "pages"),
    ("pipe", "child"),
])
def test_every_line_reaches_a_capture_that_another_writer_shares(capture, writer):
    code, errors = run_script("stdout_shared.py", capture, writer)
    assert code == 0, errors
    calls, rest = errors.split(" calls, ")
    assert int(calls) > 0
    assert rest == "0 wrong, 0 missing\n"


# A slow reader: the pipe is full most of the time, and the timer's signal
# comes while the calls wait for it.
READ_SIZE = 4096
READ_PAUSE = 0.002


def read_slowly(child):
    chunks = []
    while select.select([child.stdout], [], [], TIMEOUT)[0]:
        chunk = os.read(child.stdout.fileno(), READ_SIZE)
        if not chunk:
            return b"".join(chunks).decode()
        chunks.append(chunk)
        time.sleep(READ_PAUSE)
    child.kill()
    pytest.fail("the calls hung")


def test_lines_whose_writes_a_signal_interrupts_all_arrive_whole_and_in_order():
    child = subprocess.Popen([sys.executable, os.path.join(HERE, "stdout_under_a_timer.py")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = read_slowly(child).splitlines(keepends=True)
    errors = child.communicate(timeout=TIMEOUT)[1]
    assert child.returncode == 0, errors
    expected = stdout_under_a_timer.LINES
    assert len(lines) == len(expected) * stdout_under_a_timer.CALLS
    assert [i for i, line in enumerate(lines) if line != expected[i % len(expected)]] == []


# Long enough for the child to be waiting inside its call when SIGINT comes.
SIGNAL_DELAY = 0.5


def test_ctrl_c_ends_a_call_that_waits_for_a_pipe_nobody_reads():
    read_end, write_end = os.pipe()
    child = subprocess.Popen([sys.executable, os.path.join(HERE, "stdout_interrupted.py")],
                             stdout=write_end, stderr=subprocess.PIPE, universal_newlines=True)
    os.close(write_end)
    try:
        assert child.stderr.readline() == "waiting\n"
        time.sleep(SIGNAL_DELAY)
        child.send_signal(signal.SIGINT)
        errors = child.communicate(timeout=TIMEOUT)[1]
    except subprocess.TimeoutExpired:
        child.kill()
        pytest.fail("the call went on waiting after SIGINT")
    finally:
        os.close(read_end)
    assert errors == "KeyboardInterrupt, 0 left open\n"


def test_a_thread_ended_while_it_waits_for_output_lets_the_process_exit():
    code, errors = run_script("stdout_full_at_exit.py")
    assert code == 0, errors
