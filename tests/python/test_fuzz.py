"""Property-based tests of both functions at the Python boundary.

Arguments of every kind reach the functions: arrays of 0 to 4 axes and of
sizes from 0 past the geometry, in several dtypes and memory layouts, holding
NaN, infinities, huge and negative values; scalars of every type; objects
that are no arrays at all. Each call must give what the boundary oracle
says: the NumPy re-implementation's result bit for bit, or the exception
with its exact message.

The budget is fixed and the examples derandomised, so a run is repeatable;
TORVANE_FUZZ_EXAMPLES sets the number of examples of each test.
"""

import os
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, event, example, given, settings
from hypothesis import strategies as st

import boundary
import torvane

EXAMPLES = int(os.environ.get("TORVANE_FUZZ_EXAMPLES", "120"))


def fuzz(weight):
    """A test's budget: `weight` times EXAMPLES, more for tests whose examples are cheap."""
    return settings(
        max_examples=weight * EXAMPLES,
        deadline=None,
        derandomize=True,
        database=None,
        suppress_health_check=list(HealthCheck),
    )


INT32_MIN, INT32_MAX = boundary.INT32_MIN, boundary.INT32_MAX
NAN, INF = float("nan"), float("inf")
OMITTED = boundary.OMITTED


class Subclass(np.ndarray):
    pass


# ---------------------------------------------------------------- presentation

DTYPES = [np.float32] * 5 + [np.float64, ">f4", ">f8", np.float16, np.int16, np.int32, np.int64,
                             object]
LAYOUTS = ["dense"] * 3 + [
    "fortran",
    "transposed",
    "reversed",
    "strided",
    "offset",
    "broadcast",
    "readonly",
    "subclass",
]


def along(axis, ndim, index):
    key = [slice(None)] * ndim
    key[axis] = index
    return tuple(key)


def laid_out(values, layout, axis):
    """`values` stored in the given layout; a broadcast view repeats its first slice."""
    if values.ndim == 0:
        return values
    axis %= values.ndim
    if layout == "fortran":
        return np.asfortranarray(values)
    if layout == "transposed":
        return np.ascontiguousarray(values.T).T
    if layout == "reversed":
        return np.flip(np.flip(values, axis).copy(), axis)
    if layout in ("strided", "offset"):
        shape = list(values.shape)
        shape[axis] = 2 * shape[axis] + 1
        base = np.zeros(shape, values.dtype)
        window = slice(None, -1, 2) if layout == "strided" else slice(1, 1 + values.shape[axis])
        base[along(axis, values.ndim, window)] = values
        return base[along(axis, values.ndim, window)]
    if layout == "broadcast":
        return np.broadcast_to(values[along(axis, values.ndim, slice(0, 1))], values.shape)
    if layout == "readonly":
        values = values.copy()
        values.flags.writeable = False
        return values
    if layout == "subclass":
        return values.view(Subclass)
    return values


@st.composite
def presented(draw, values, dtypes=DTYPES, as_list=False):
    """The float32 `values` as some array, or nested list, that stands for them."""
    choice = draw(st.sampled_from(dtypes + ["list"] if as_list else dtypes))
    if choice == "list":
        return values.tolist()
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        values = values.astype(choice)
    return laid_out(values, draw(st.sampled_from(LAYOUTS)), draw(st.integers(0, 3)))


def junk():
    return st.sampled_from(
        [
            None,
            "semi",
            "1.5",
            b"ab",
            1.0,
            3,
            True,
            1 + 2j,
            np.float32(2.0),
            [],
            [[]],
            [[1.0, 2.0], [3.0]],
            ["a", "b"],
            [[[8.0, 16.0]]],
            (1.0, 2.0),
            {"a": 1},
            object(),
            range(4),
            np.array("x"),
            np.array(["1", "2"]),
            memoryview(b"abcd"),
        ]
    )


# ------------------------------------------------------------------- detectors

PIXEL_VALUES = [-15.0, -12.0, -10.0, 0.0, 5.0, 20.0, 88.0, 88.72283935546875, 89.0, 1e30,
                3.4e38, INF, -INF, NAN, -0.0, -1e30, 1e-40]
CELL_VALUES = [0.0, 1.0, -15.0, 88.0, -104.0, NAN]


def pixel_rows():
    return st.one_of(st.integers(0, 479), st.sampled_from([3, 4, 5, 474, 475, 476]))


def pixel_cols():
    return st.one_of(st.integers(0, 639), st.sampled_from([3, 4, 5, 634, 635, 636]))


@st.composite
def detector_values(draw, shape=(65, 60, 80)):
    """Quiet cells, a few clusters of strong pixels and special values: few candidates."""
    semi = np.full(shape, draw(st.sampled_from([-20.0, -30.0, -200.0])), np.float32)
    clusters = draw(st.lists(st.tuples(pixel_rows(), pixel_cols()), max_size=5))
    for row, col in clusters:
        spots = draw(st.lists(st.tuples(st.integers(-3, 3), st.integers(-3, 3),
                                        st.sampled_from(PIXEL_VALUES)), min_size=1, max_size=4))
        for dr, dc, value in spots:
            r, c = min(max(row + dr, 0), 479), min(max(col + dc, 0), 639)
            semi[8 * (r % 8) + c % 8, r // 8, c // 8] = value
    for h, w, value in draw(st.lists(st.tuples(st.integers(0, 59), st.integers(0, 79),
                                               st.sampled_from(PIXEL_VALUES)), max_size=2)):
        semi[64, h, w] = value
    for h, w, value in draw(st.lists(st.tuples(st.integers(0, 59), st.integers(0, 79),
                                               st.sampled_from(CELL_VALUES)), max_size=2)):
        semi[:, h, w] = value
    outside = draw(st.sampled_from([NAN, INF, 20.0, 0.0]))
    semi[65:] = outside
    semi[:, 60:] = outside
    semi[:, :, 80:] = outside
    return semi


@st.composite
def model_detectors(draw):
    shape = tuple(size + draw(st.integers(0, 1)) for size in (65, 60, 80))
    semi = draw(detector_values(shape))
    semi = semi.reshape(shape + draw(st.sampled_from([(), (), (1,), (1, 1)])))
    return draw(presented(semi))


@st.composite
def misshapen_detectors(draw):
    sizes = [[0, 1, 2, 64, 65, 66], [0, 1, 59, 60, 61], [0, 1, 79, 80, 81], [0, 1, 2]]
    ndim = draw(st.integers(0, 4))
    shape = tuple(draw(st.sampled_from(sizes[min(axis, 3)])) for axis in range(ndim))
    semi = np.full(shape, -20.0, np.float32)
    if semi.size:
        semi.reshape(-1)[draw(st.integers(0, semi.size - 1))] = draw(st.sampled_from(PIXEL_VALUES))
    return draw(presented(semi))


def huge_detectors():
    shapes = [(65, 60, 2**32), (2**32, 60, 80), (65, 2**33, 80), (65, 60, 80, 2**30),
              (64, 2**30, 2**20), (2**32, 2**20)]
    return st.sampled_from(shapes).map(lambda shape: np.broadcast_to(np.float32(-20.0), shape))


def any_detectors():
    return st.one_of(model_detectors(), model_detectors(), misshapen_detectors(), huge_detectors(),
                     junk())


# ---------------------------------------------------------- descriptor volumes

GRIDS = [(60, 80), (30, 40), (2, 2), (3, 7), (7, 3), (1, 1), (1, 5), (5, 1), (2, 80)]
DESCRIPTOR_VALUES = [NAN, INF, -INF, 1e20, 1e-30, -0.0, 3.4e38]


@st.composite
def descriptor_values(draw, shape):
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    desc = rng.standard_normal(shape).astype(np.float32)
    desc *= np.float32(draw(st.sampled_from([1.0, 1.0, 1e-25, 1e25])))
    if desc.size:
        rows, cols = shape[1], shape[2]
        for k, value in draw(st.lists(st.tuples(st.integers(0, shape[0] - 1),
                                                st.sampled_from(DESCRIPTOR_VALUES)), max_size=3)):
            desc[k, draw(st.integers(0, rows - 1)), draw(st.integers(0, cols - 1))] = value
        for _ in range(draw(st.integers(0, 2))):
            desc[:, draw(st.integers(0, rows - 1)), draw(st.integers(0, cols - 1))] = 0.0
    return desc


@st.composite
def model_descriptors(draw, grids=GRIDS):
    rows, cols = draw(st.sampled_from(grids))
    channels = 256 + draw(st.sampled_from([0, 0, 0, 1, 8]))
    desc = draw(descriptor_values((channels, rows, cols)))
    desc = desc.reshape(desc.shape + draw(st.sampled_from([(), (), (1,)])))
    return draw(presented(desc))


@st.composite
def misshapen_descriptors(draw):
    sizes = [[0, 1, 255, 256, 257], [0, 1, 2, 3], [0, 1, 2, 3], [1, 2]]
    ndim = draw(st.integers(0, 4))
    shape = tuple(draw(st.sampled_from(sizes[min(axis, 3)])) for axis in range(ndim))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    return draw(presented(rng.standard_normal(shape).astype(np.float32)))


def huge_descriptors():
    shapes = [(256, 2**31, 2), (256, 2, 2**31), (256, 2**31, 2**20), (2**20, 2**31, 1),
              (255, 2**30, 2**20), (256, 2**31, 0), (256, 2, 2, 2**40)]
    return st.sampled_from(shapes).map(lambda shape: np.broadcast_to(np.float32(0.5), shape))


def any_descriptors():
    return st.one_of(model_descriptors(), model_descriptors(), misshapen_descriptors(),
                     huge_descriptors(), junk())


# ------------------------------------------------------------------- positions

COORDINATES = [-1e30, -3e9, -641.0, -1.5, -1.0, -0.5, 0.0, 3.4999812, 3.5, 4.0, 7.9, 8.0, 12.9,
               63.0, 100.7, 231.0, 311.0, 471.9, 479.0, 480.0, 481.0, 631.0, 631.9, 632.0,
               638.99994, 639.0, 639.5, 640.0, 641.0, 3e9, 1e30, INF, -INF, NAN]


def coordinates():
    return st.one_of(st.sampled_from(COORDINATES),
                     st.floats(-10.0, 650.0, width=32),
                     st.integers(0, 79).map(lambda j: 8.0 * j))


@st.composite
def model_positions(draw):
    """(1, N, 2) pairs; or more entries along axis 0, or a third value per pair, left unread."""
    count = draw(st.integers(0, 8))
    pairs = np.array([[draw(coordinates()), draw(coordinates())] for _ in range(count)],
                     np.float32).reshape(1, count, 2)
    padding = draw(st.sampled_from(["none", "none", "entries", "values"]))
    if padding == "entries":
        pairs = np.concatenate([pairs, pairs[:, ::-1] + np.float32(1.0)])
    if padding == "values":
        pairs = np.concatenate([pairs, np.full((1, count, 1), np.float32(NAN))], axis=2)
    return draw(presented(pairs, as_list=True))


@st.composite
def misshapen_positions(draw):
    ndim = draw(st.integers(0, 4))
    shape = tuple(draw(st.sampled_from([0, 1, 2, 3, 5])) for _ in range(ndim))
    pixels = np.resize(np.array([draw(coordinates()) for _ in range(4)], np.float32), shape)
    return draw(presented(pixels.astype(np.float32), as_list=True))


def huge_positions():
    shapes = [(1, 2**31, 2), (2**20, 2**31), (1, 2**31 - 1, 1), (3, 2**40)]
    return st.sampled_from(shapes).map(lambda shape: np.broadcast_to(np.float32(8.0), shape))


def any_positions():
    return st.one_of(model_positions(), model_positions(), misshapen_positions(), huge_positions(),
                     junk())


# --------------------------------------------------------------------- scalars

def counts():
    return st.one_of(
        st.integers(-3, 40),
        st.sampled_from([500, -1, 0, INT32_MAX, INT32_MIN, True, False, np.int64(3), np.int32(1),
                         np.uint8(2), np.float32(2.9)]),
    )


def flags():
    return st.sampled_from([True, False, 1, 0, 2, 0.5, 0.0, None, np.bool_(True), np.bool_(False),
                            NAN, np.float32(0.0)])


def thresholds():
    return st.sampled_from([0.015, 0.0153846126, np.float32(0.0153846126), 0.02, 0.001, 0.1, 0.3,
                            0.99999994, 1.0, 2.0, NAN, INF, 1e300, np.float32(0.5),
                            np.float64(0.015), 1, True])


BAD_COUNTS = [500.0, np.float64(3.0), "500", None, 2**31, -(2**31) - 1, 10**30, np.float32(NAN),
              np.float32(3e9), [1], 1 + 0j, b"5"]
BAD_FLAGS = ["yes", [1], (), {}, np.array([1, 2]), b""]
BAD_THRESHOLDS = ["0.1", None, 10**400, 1 + 0j, [0.1], b"0.1"]


def maybe(strategy, bad=()):
    """Omitted, a value that loads, or (one time in five) a value that does not."""
    choices = [st.just(OMITTED), st.just(OMITTED), strategy, strategy]
    if bad:
        choices.append(st.sampled_from(bad))
    return st.one_of(*choices)


# ----------------------------------------------------------------------- calls

@st.composite
def arranged(draw, names, values):
    """Positional up to a drawn point (and never past an omitted one), keywords after."""
    positional = draw(st.integers(0, len(names)))
    for i, value in enumerate(values):
        if value is OMITTED:
            positional = min(positional, i)
            break
    keywords = [(n, v) for n, v in zip(names[positional:], values[positional:]) if v is not OMITTED]
    return tuple(values[:positional]), dict(draw(st.permutations(keywords)))


def extract_calls(semis, descs, counts_, flags_, thresholds_):
    return st.tuples(semis, descs, counts_, flags_, thresholds_).flatmap(
        lambda values: arranged(boundary.EXTRACT_PARAMETERS, list(values)))


def descriptor_calls(pixels, descs):
    return st.tuples(pixels, descs).flatmap(
        lambda values: arranged(boundary.DESCRIPTOR_PARAMETERS, list(values)))


def bits(values):
    """Bit patterns, every NaN as one: IEEE arithmetic leaves a NaN's sign and payload open."""
    values = np.ascontiguousarray(values)
    return np.where(np.isnan(values), np.uint32(0x7FC00000), values.view(np.uint32))


def same_bits(actual, expected):
    expected = np.asarray(expected)
    assert type(actual) is np.ndarray
    assert actual.dtype == np.float32 and expected.dtype == np.float32
    assert actual.shape == expected.shape
    assert actual.flags.c_contiguous and actual.flags.owndata and actual.flags.writeable
    assert np.array_equal(bits(actual), bits(expected))


def snapshots(args, kwargs):
    arrays = [a for a in list(args) + list(kwargs.values())
              if isinstance(a, np.ndarray) and a.dtype != object and a.size <= 10**7]
    return [(a, a.copy()) for a in arrays]


def grid_line(desc):
    rows, cols = boundary.load_array(desc).shape[1:3]
    return "dim_desc_1 = %d dim_desc_2 = %d\n" % (rows, cols)


def outcome_of(function, args, kwargs):
    try:
        return "result", function(*args, **kwargs)
    except Exception as error:  # every exception is compared with the oracle's
        return type(error), str(error)


def check(function, oracle, args, kwargs, capfd):
    expected = oracle(args, kwargs)
    event(expected[0] if expected[0] == "result" else expected[0].__name__)
    kept = snapshots(args, kwargs)
    capfd.readouterr()
    actual = outcome_of(function, args, kwargs)
    printed = capfd.readouterr().out
    for array, copy in kept:
        assert np.ascontiguousarray(array).tobytes() == copy.tobytes()
    if expected[0] != "result":
        assert actual == expected
        assert (expected[0] is not TypeError) or printed == ""
        assert (expected[0] is not IndexError) or "dim_desc_1" not in printed
        return None
    assert actual[0] == "result", actual
    return expected[1], actual[1], printed


def check_extract(args, kwargs, capfd):
    compared = check(torvane.extract, boundary.expected_extract, args, kwargs, capfd)
    if compared is None:
        return
    expected, actual, printed = compared
    assert type(actual) is tuple and len(actual) == 3
    event("%s keypoints" % ("no" if len(expected[2]) == 0 else "some"))
    for a, e in zip(actual, expected):
        same_bits(a, e)
    desc = args[1] if len(args) > 1 else kwargs["coarse_desc"]
    assert printed == grid_line(desc)


def check_extract_descriptor(args, kwargs, capfd):
    compared = check(torvane.extract_descriptor, boundary.expected_extract_descriptor, args,
                     kwargs, capfd)
    if compared is None:
        return
    expected, actual, printed = compared
    same_bits(actual, expected)
    desc = args[1] if len(args) > 1 else kwargs["coarse_desc_numpy"]
    lines = printed.splitlines(keepends=True)
    assert len(lines) == 5 + 4 * min(len(actual), 3)
    assert lines[4] == grid_line(desc)


def one_cell_grid_call():
    """A keypoint in the image's upper left maps onto a grid of one cell at gx = gy = 0 times a
    negative number, that is -0.0, already inside [0, 0]; a channel holding -0.0 then shows
    whether the sampler's weights keep that sign."""
    semi = np.full((65, 60, 80), -20.0, np.float32)
    semi[8 * 4 + 4, 0, 0] = 20.0
    desc = np.ones((256, 1, 1), np.float32)
    desc[0] = -0.0
    return (semi, desc), {"use_subpixel": False}


# ----------------------------------------------------------------------- tests

# Python 3.8 warns when a NumPy float becomes the count through its __int__.
no_int_warning = pytest.mark.filterwarnings("ignore::DeprecationWarning")


@no_int_warning
@fuzz(1)
@given(call=extract_calls(model_detectors(), model_descriptors(), maybe(counts()), maybe(flags()),
                          maybe(thresholds())))
@example(call=one_cell_grid_call())
def test_extract_on_model_input_matches_reference(call, capfd):
    check_extract(*call, capfd)


@no_int_warning
@fuzz(4)
@given(call=extract_calls(any_detectors(), any_descriptors(), maybe(counts(), BAD_COUNTS),
                          maybe(flags(), BAD_FLAGS), maybe(thresholds(), BAD_THRESHOLDS)))
def test_extract_on_any_arguments_gives_result_or_specified_error(call, capfd):
    check_extract(*call, capfd)


@fuzz(2)
@given(call=descriptor_calls(model_positions(), model_descriptors()))
def test_extract_descriptor_on_model_input_matches_reference(call, capfd):
    check_extract_descriptor(*call, capfd)


@fuzz(4)
@given(call=descriptor_calls(any_positions(), any_descriptors()))
def test_extract_descriptor_on_any_arguments_gives_result_or_specified_error(call, capfd):
    check_extract_descriptor(*call, capfd)
