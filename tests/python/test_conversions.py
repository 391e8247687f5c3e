"""How the Python arguments reach the two operations: matching, conversion, refusal."""

import ast
import os
import subprocess
import sys

import numpy as np
import pytest

from helpers import (INT32_MAX, INT32_MIN, assert_same_bits, quiet_detector, spike,
                     three_keypoints, unit_cells)

EXTRACT_SIGNATURE = (
    "(semi_numpy: numpy.ndarray[numpy.float32], coarse_desc: numpy.ndarray[numpy.float32], "
    "max_kepoint_num: int = 500, use_subpixel: bool = 1, conf_thresh: float = 0.015) -> tuple")
EXTRACT_DESCRIPTOR_SIGNATURE = (
    "(pixel_numpy: numpy.ndarray[numpy.float32], coarse_desc_numpy: numpy.ndarray[numpy.float32])"
    " -> numpy.ndarray[numpy.float32]")


def incompatible(name, signature, invoked):
    return (name + "(): incompatible function arguments. The following argument types are "
            "supported:\n    1. " + signature + "\n\nInvoked with: " + invoked)


class BadRepr:
    def __repr__(self):
        raise RuntimeError("no repr")


@pytest.fixture
def three():
    return three_keypoints()


@pytest.fixture
def cells():
    return unit_cells()


@pytest.mark.parametrize("args, kwargs, invoked", [
    ((1.0, 2.0, 3, 4, 5, 6), {}, "1.0, 2.0, 3, 4, 5, 6"),
    ((1.0, 2.0), {"max_kepoint": 3}, "1.0, 2.0; kwargs: max_kepoint=3"),
    ((1.0, 2.0), {"semi_numpy": 1.0}, "1.0, 2.0; kwargs: semi_numpy=1.0"),
    ((1.0,), {}, "1.0"),
    ((), {"coarse_desc": 2.0}, "kwargs: coarse_desc=2.0"),
    ((1.0, 2.0, 500.0), {}, "1.0, 2.0, 500.0"),
    ((1.0, 2.0), {"conf_thresh": "0.1", "use_subpixel": 1},
     "1.0, 2.0; kwargs: conf_thresh='0.1', use_subpixel=1"),
    ((["a", "b"], 2.0), {}, "['a', 'b'], 2.0"),
    ((BadRepr(), 2.0), {}, "<repr raised Error>, 2.0"),
])
def test_extract_refuses_arguments_that_do_not_fit(module, capfd, args, kwargs, invoked):
    with pytest.raises(TypeError) as caught:
        module.extract(*args, **kwargs)
    assert str(caught.value) == incompatible("extract", EXTRACT_SIGNATURE, invoked)
    assert caught.value.__cause__ is None
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("args, kwargs, invoked", [
    ((1.0,), {}, "1.0"),
    ((), {"pixel_numpy": 1.0}, "kwargs: pixel_numpy=1.0"),
    ((1.0, 2.0), {"coarse_desc_numpy": 2.0}, "1.0, 2.0; kwargs: coarse_desc_numpy=2.0"),
    (("x", 2.0), {}, "'x', 2.0"),
])
def test_extract_descriptor_refuses_arguments_that_do_not_fit(module, capfd, args, kwargs,
                                                             invoked):
    with pytest.raises(TypeError) as caught:
        module.extract_descriptor(*args, **kwargs)
    assert str(caught.value) == incompatible("extract_descriptor", EXTRACT_DESCRIPTOR_SIGNATURE,
                                             invoked)
    assert capfd.readouterr().out == ""


# Runs `torvane.<call>` in a process of its own, as a module that fails to
# write its refusal ends the process, and prints what the call raised; runs
# `prepare` first.
REFUSAL_IN_A_CHILD = """
import resource

import torvane


class Unformattable(str):
    def __format__(self, format_wanted):
        raise RuntimeError("cannot be formatted")


class Name(str):
    pass


REPR_SIZE = 300 << 20


class BigRepr:
    def __repr__(self):
        return "x" * REPR_SIZE


def leave_room_for(size):
    with open("/proc/self/statm") as statm:
        used = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + size, used + size))


%s
try:
    torvane.%s
except Exception as error:
    print(ascii((type(error).__name__, str(error))))
else:
    print(None)
"""


def refusal_in_a_child(call, prepare=""):
    child = subprocess.run([sys.executable, "-c", REFUSAL_IN_A_CHILD % (prepare, call)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    return ast.literal_eval(child.stdout)


@pytest.mark.parametrize("name, signature, arguments, invoked", [
    ("extract", EXTRACT_SIGNATURE, r'**{"\udcff": 1}', r"kwargs: \udcff=1"),
    ("extract", EXTRACT_SIGNATURE, r'1.0, 2.0, **{"\udcff": 1}', r"1.0, 2.0; kwargs: \udcff=1"),
    ("extract", EXTRACT_SIGNATURE, r'1.0, 2.0, conf_thresh=0.1, **{"\udcff": 1}',
     r"1.0, 2.0; kwargs: conf_thresh=0.1, \udcff=1"),
    # Only what does not encode is escaped: the é stays.
    ("extract", EXTRACT_SIGNATURE, r'1.0, **{"a\ud800\u00e9\udfff": 2}, use_subpixel=1',
     "1.0; kwargs: a\\ud800é\\udfff=2, use_subpixel=1"),
    # A name of a subclass of str is written by its escape all the same.
    ("extract", EXTRACT_SIGNATURE, r'1.0, 2.0, **{Name("\udcff"): 1}',
     r"1.0, 2.0; kwargs: \udcff=1"),
    ("extract_descriptor", EXTRACT_DESCRIPTOR_SIGNATURE, r'**{"\udcff": 1}',
     r"kwargs: \udcff=1"),
    ("extract_descriptor", EXTRACT_DESCRIPTOR_SIGNATURE, r'1.0, 2.0, **{"\udcff": 1}',
     r"1.0, 2.0; kwargs: \udcff=1"),
    ("extract_descriptor", EXTRACT_DESCRIPTOR_SIGNATURE,
     r'1.0, **{"\udcff": 1}, coarse_desc_numpy=2.0',
     r"1.0; kwargs: \udcff=1, coarse_desc_numpy=2.0"),
])
def test_a_keyword_that_does_not_encode_is_refused_with_its_escape(name, signature, arguments,
                                                                   invoked):
    assert refusal_in_a_child(name + "(" + arguments + ")") == (
        "TypeError", incompatible(name, signature, invoked))


@pytest.mark.parametrize("name", ["extract", "extract_descriptor"])
def test_a_keyword_whose_formatting_raises_raises_that_error(name):
    assert refusal_in_a_child(name + '(1.0, 2.0, **{Unformattable("x"): 1})') == (
        "RuntimeError", "cannot be formatted")


# The refusal's message takes the repr three times over on its way (the str,
# its UTF-8 bytes, the C++ string): with room for two and a half, the last
# of them cannot be had.
@pytest.mark.skipif(bool(os.environ.get("TORVANE_SANITIZED")),
                    reason="the sanitizer's allocator ends the process when memory runs out")
@pytest.mark.parametrize("name", ["extract", "extract_descriptor"])
def test_memory_running_out_for_a_refusal_raises_memory_error(name):
    raised = refusal_in_a_child(name + "(1.0, 2.0, foo=BigRepr())",
                                prepare="leave_room_for(5 * REPR_SIZE // 2)")
    assert raised[0] == "MemoryError"


def test_every_conversion_is_attempted_before_the_refusal(module):
    attempted = []

    class Unconvertible:
        def __init__(self, name):
            self.name = name

        def __array__(self, dtype=None):
            attempted.append(self.name)
            raise ValueError("not an array")

        def __repr__(self):
            return self.name

    class Flag:
        def __bool__(self):
            attempted.append("use_subpixel")
            return True

        def __repr__(self):
            return "flag"

    class Threshold:
        def __float__(self):
            attempted.append("conf_thresh")
            return 0.5

        def __repr__(self):
            return "threshold"

    with pytest.raises(TypeError) as caught:
        module.extract(Unconvertible("semi"), Unconvertible("coarse"), 1.5, Flag(), Threshold())
    assert str(caught.value).endswith("Invoked with: semi, coarse, 1.5, flag, threshold")
    assert attempted == ["semi", "coarse", "use_subpixel", "conf_thresh"]


@pytest.mark.parametrize("count, kept", [
    (500, 3), (True, 1), (np.int64(2), 2), (0, 0), (-1, 3),
    (INT32_MAX, 3), (INT32_MIN, 3),
])
def test_max_kepoint_num_accepts_integers_of_32_bits(module, three, cells, count, kept):
    keypoints, descriptors, scores = module.extract(three, cells, count)
    assert len(keypoints) == len(descriptors) == len(scores) == kept


@pytest.mark.parametrize("count", [500.0, np.float64(2.0), "500", None, INT32_MAX + 1,
                                   INT32_MIN - 1])
def test_max_kepoint_num_refuses_floats_text_none_and_wide_integers(module, three, cells,
                                                                    count):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        module.extract(three, cells, count)


@pytest.mark.parametrize("flag, refined", [
    (True, True), (1, True), (2, True), (0.5, True), (np.bool_(True), True),
    (False, False), (0, False), (0.0, False), (None, False), (np.bool_(False), False),
])
def test_use_subpixel_takes_the_truth_of_numbers_and_none(module, three, cells, flag, refined):
    keypoints, _, _ = module.extract(three, cells, use_subpixel=flag)
    assert keypoints[2].tolist() == ([636.0, 476.0] if refined else [635.0, 475.0])


@pytest.mark.parametrize("flag", ["yes", [1], (), {}])
def test_use_subpixel_refuses_objects_without_a_truth_test(module, three, cells, flag):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        module.extract(three, cells, use_subpixel=flag)


@pytest.mark.parametrize("threshold, kept", [
    (0.015, 3), (1, 1), (np.float32(0.5), 2), (0.69870039, 2), (0.69870041, 1),
    (1e300, 0), (float("nan"), 0),
])
def test_conf_thresh_arrives_in_single_precision(module, three, cells, threshold, kept):
    # The middle keypoint's heat is the float32 0.69870037; 0.69870039 lies
    # above it but rounds to it, so it keeps that keypoint, and 0.69870041
    # rounds to the next float32 up.
    _, _, scores = module.extract(three, cells, conf_thresh=threshold)
    assert len(scores) == kept


def test_conf_thresh_accepts_an_int_zero(module, three, cells):
    _, _, scores = module.extract(three, cells, -1, False, 0)
    assert len(scores) > 3
    assert scores.min() >= 0


@pytest.mark.parametrize("threshold", ["0.1", None])
def test_conf_thresh_refuses_text_and_none(module, three, cells, threshold):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        module.extract(three, cells, conf_thresh=threshold)


class Subclass(np.ndarray):
    pass


class ArrayInterface:
    def __init__(self, array):
        self.array = array

    def __array__(self, dtype=None):
        return self.array if dtype is None else self.array.astype(dtype)


@pytest.mark.parametrize("convert", [
    lambda a: a.astype(np.float64),
    lambda a: a.astype(">f4"),
    lambda a: a.view(Subclass),
    lambda a: ArrayInterface(a),
    lambda a: a.tolist(),
], ids=["float64", "big-endian", "subclass", "array-interface", "nested-list"])
def test_array_like_arguments_are_taken_as_float32(module, capfd, convert):
    semi = three_keypoints()
    coarse = np.random.default_rng(5).standard_normal((256, 60, 80)).astype(np.float32)
    pixels = np.array([[[200.0, 96.0], [12.9, 20.7]]], np.float32)
    expected = module.extract(semi, coarse)
    expected_rows = module.extract_descriptor(pixels, coarse)
    expected_out = capfd.readouterr().out

    actual = module.extract(convert(semi), convert(coarse))
    actual_rows = module.extract_descriptor(convert(pixels), convert(coarse))
    assert capfd.readouterr().out == expected_out
    for a, e in zip(actual, expected):
        assert_same_bits(a, e)
    assert_same_bits(actual_rows, expected_rows)


def test_float64_values_are_rounded_to_the_nearest_float32(module):
    coarse64 = np.random.default_rng(6).standard_normal((256, 60, 80))
    coarse32 = coarse64.astype(np.float32)
    assert not np.array_equal(coarse64, coarse32)
    semi = three_keypoints()
    for a, e in zip(module.extract(semi, coarse64), module.extract(semi, coarse32)):
        assert_same_bits(a, e)


def test_integer_arrays_are_converted(module):
    semi = quiet_detector().astype(np.int16)
    spike(semi, 96, 200)
    coarse = np.arange(256 * 60 * 80, dtype=np.int64).reshape(256, 60, 80) % 7
    for a, e in zip(module.extract(semi, coarse),
                    module.extract(semi.astype(np.float32), coarse.astype(np.float32))):
        assert_same_bits(a, e)


@pytest.mark.parametrize("scalar", [1.0, np.float32(2.0), 3])
def test_a_scalar_for_an_array_is_an_array_of_no_axis(module, capfd, scalar):
    with pytest.raises(IndexError, match=r"^invalid axis: 0 \(ndim = 0\)$"):
        module.extract(scalar, scalar)
    with pytest.raises(IndexError, match=r"^invalid axis: 0 \(ndim = 0\)$"):
        module.extract_descriptor(scalar, scalar)
    assert capfd.readouterr().out == ""


def test_keyword_and_positional_forms_give_the_same_call(module, capfd, three, cells):
    expected = module.extract(three, cells, 500, 1, 0.015)
    calls = [
        module.extract(three, cells),
        module.extract(three, cells, conf_thresh=0.015),
        module.extract(conf_thresh=0.015, use_subpixel=1, max_kepoint_num=500,
                       coarse_desc=cells, semi_numpy=three),
    ]
    for result in calls:
        for a, e in zip(result, expected):
            assert_same_bits(a, e)
    assert capfd.readouterr().out == "dim_desc_1 = 60 dim_desc_2 = 80\n" * 4


def test_extract_descriptor_takes_its_arguments_by_keyword_in_either_order(module, capfd, cells):
    pixels = np.array([[[12.9, 20.7]]], np.float32)
    expected = module.extract_descriptor(pixels, cells)
    for result in (module.extract_descriptor(pixel_numpy=pixels, coarse_desc_numpy=cells),
                   module.extract_descriptor(coarse_desc_numpy=cells, pixel_numpy=pixels)):
        assert_same_bits(result, expected)
    out = capfd.readouterr().out.splitlines()
    assert out[:9] == out[9:18] == out[18:]


def test_swapped_extract_descriptor_arrays_reach_the_operation(module, capfd):
    pixels = np.array([[[12.9, 20.7]]], np.float32)
    volume = np.full((256, 60, 80), 2.0, np.float32)
    with pytest.raises(ValueError) as caught:
        module.extract_descriptor(volume, pixels)
    assert str(caught.value) == ("coarse_desc_numpy must have at least 256 channels along its "
                                 "first axis; got shape (1, 1, 2)")
    # The volume's first 120 values were read as its 60 positions.
    assert capfd.readouterr().out == "max_x = 2\nmin_x = 2\nmax_y = 2\nmin_y = 2\n"
