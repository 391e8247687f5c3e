"""Arrays and positions outside what the decoding steps read directly."""

import sys
import tracemalloc

import numpy as np
import pytest

from helpers import (assert_same_bits, broadcast, cell_channel, descriptor_output, interpolated,
                     nan_row, normalized, sampled, three_keypoints, unit_cells)

LINE = "dim_desc_1 = 60 dim_desc_2 = 80\n"


def random_volume(seed=12):
    return np.random.default_rng(seed).standard_normal((256, 60, 80)).astype(np.float32)


def some_pixels():
    return np.array([[[100.7, 50.2], [12.9, 20.7], [631.9, 471.9], [320.0, 63.0]]], np.float32)


def transposed(a):
    return np.ascontiguousarray(a.T).T


def reversed_view(a):
    flip = (slice(None, None, -1),) * a.ndim
    return a[flip].copy()[flip]


def rows_reversed(a):
    return a[:, ::-1].copy()[:, ::-1]


def sliced(a):
    return np.repeat(a, 2, axis=-1)[..., ::2]


def broadcast_first(a):
    return np.broadcast_to(a[:, :1], a.shape)


def misaligned(a):
    raw = np.zeros(a.nbytes + 1, np.uint8)
    view = raw[1:].view(np.float32).reshape(a.shape)
    view[...] = a
    return view


def channel_last(a):
    """`a` stored first axis last, as a network exported channels-last gives it."""
    return a.transpose(1, 2, 0).copy().transpose(2, 0, 1)


def misaligned_channel_last(a):
    return misaligned(a.transpose(1, 2, 0)).transpose(2, 0, 1)


# `transposed` is Fortran order: like the channel-last views, it keeps each
# cell of a volume together.
VIEWS = [transposed, reversed_view, rows_reversed, sliced, broadcast_first, misaligned]
VOLUME_VIEWS = [channel_last, misaligned_channel_last]

# (operation, argument position, builder of the two dense arguments)
ARGUMENTS = {
    "semi_numpy": ("extract", 0),
    "coarse_desc": ("extract", 1),
    "pixel_numpy": ("extract_descriptor", 0),
    "coarse_desc_numpy": ("extract_descriptor", 1),
}


VOLUMES = ["semi_numpy", "coarse_desc", "coarse_desc_numpy"]


def dense_arguments(operation):
    if operation == "extract":
        return [three_keypoints(), random_volume()]
    return [some_pixels(), random_volume()]


VIEW_CASES = ([(argument, view) for argument in ARGUMENTS for view in VIEWS] +
              [(argument, view) for argument in VOLUMES for view in VOLUME_VIEWS])


@pytest.mark.parametrize("argument, view", VIEW_CASES,
                         ids=["%s-%s" % (argument, view.__name__) for argument, view in VIEW_CASES])
def test_a_non_dense_array_acts_as_its_dense_copy(module, capfd, argument, view):
    operation, position = ARGUMENTS[argument]
    function = getattr(module, operation)
    arguments = dense_arguments(operation)
    arguments[position] = view(arguments[position])
    assert not (arguments[position].flags.c_contiguous and arguments[position].flags.aligned)
    references = [sys.getrefcount(a) for a in arguments]

    actual = function(*arguments)
    assert [sys.getrefcount(a) for a in arguments] == references
    actual_out = capfd.readouterr().out
    dense = list(arguments)
    dense[position] = np.array(arguments[position], order="C")
    expected = function(*dense)
    assert capfd.readouterr().out == actual_out
    for a, e in zip(actual if operation == "extract" else [actual],
                    expected if operation == "extract" else [expected]):
        assert_same_bits(a, e)


def traced_peak(call):
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("argument", list(ARGUMENTS))
def test_only_a_non_dense_array_is_copied(module, capfd, argument):
    operation, position = ARGUMENTS[argument]
    function = getattr(module, operation)
    arguments = dense_arguments(operation)
    if argument == "pixel_numpy":
        # Large enough that a copy of all its values would show.
        arguments[0] = np.resize(arguments[0], (1, 4, 25000))
    copied = list(arguments)
    # Converted to float32 in the call, hence copied whole: the peak shows a
    # copy. (A view is read in place, or copied a part at a time.)
    copied[position] = arguments[position].astype(np.float64)
    function(*arguments)
    assert traced_peak(lambda: function(*arguments)) < 64 * 1024
    assert traced_peak(lambda: function(*copied)) >= arguments[position].nbytes
    capfd.readouterr()


# (argument, view, the most that a call may have NumPy allocate). Volumes laid
# out as they are read, each cell's channels together or, of the detector
# volume, which is read row by row, each row dense, are not copied at all; any
# other view of a descriptor volume is copied a few cell rows at a time.
NOT_COPIED = 64 * 1024
COPIED_IN_PARTS = 256 * 60 * 80 * 4 // 8
COPY_CASES = ([(argument, view, NOT_COPIED) for argument in VOLUMES
               for view in (channel_last, transposed)] +
              [("semi_numpy", view, NOT_COPIED) for view in (rows_reversed, broadcast_first)] +
              [(argument, view, COPIED_IN_PARTS) for argument in VOLUMES[1:]
               for view in (reversed_view, rows_reversed, sliced, misaligned)])


@pytest.mark.parametrize("argument, view, limit", COPY_CASES,
                         ids=["%s-%s" % (argument, view.__name__)
                              for argument, view, _ in COPY_CASES])
def test_a_volume_is_copied_only_in_part_if_at_all(module, capfd, argument, view, limit):
    operation, position = ARGUMENTS[argument]
    function = getattr(module, operation)
    arguments = dense_arguments(operation)
    arguments[position] = view(arguments[position])
    function(*arguments)
    assert traced_peak(lambda: function(*arguments)) < limit
    capfd.readouterr()


def noise(shape, seed=14):
    return np.random.default_rng(seed).standard_normal(shape).astype(np.float32)


def backwards_transposed(a):
    """`a` stored last axis first and back to front: the values read first lie
    at the end of the memory, apart from each other."""
    flip = (slice(None, None, -1),) * a.ndim
    return np.ascontiguousarray(a[flip].T).T[flip]


# (argument, the view, the block of it that is read) for views far larger than
# that block, or whose block must be gathered through every stride.
BLOCK_CASES = {
    "semi-broadcast": ("semi_numpy", lambda: np.broadcast_to(noise((65, 60, 1)), (65, 60, 400000)),
                       lambda a: a[:65, :60, :80]),
    "semi-backwards": ("semi_numpy", lambda: backwards_transposed(noise((66, 61, 800))),
                       lambda a: a[:65, :60, :80]),
    "semi-misaligned": ("semi_numpy", lambda: misaligned(noise((65, 60, 800))),
                        lambda a: a[:, :, :80]),
    "coarse-broadcast": ("coarse_desc",
                         lambda: np.broadcast_to(noise((1, 60, 80)), (400000, 60, 80)),
                         lambda a: a[:256]),
    "coarse-backwards": ("coarse_desc", lambda: backwards_transposed(noise((512, 60, 80))),
                         lambda a: a[:256]),
    "coarse-numpy-backwards": ("coarse_desc_numpy",
                               lambda: backwards_transposed(noise((512, 60, 80))),
                               lambda a: a[:256]),
    "semi-channel-last": ("semi_numpy", lambda: noise((61, 90, 70)).transpose(2, 0, 1),
                          lambda a: a[:65, :60, :80]),
    "semi-cells-backwards": ("semi_numpy",
                             lambda: noise((60, 80, 65))[::-1, ::-1].transpose(2, 0, 1),
                             lambda a: a),
    "coarse-channel-last": ("coarse_desc", lambda: noise((60, 80, 300)).transpose(2, 0, 1),
                            lambda a: a[:256]),
    "coarse-numpy-one-cell": ("coarse_desc_numpy",
                              lambda: np.broadcast_to(noise((1, 1, 256)),
                                                      (60, 80, 256)).transpose(2, 0, 1),
                              lambda a: a),
    "coarse-numpy-cells-backwards": ("coarse_desc_numpy",
                                     lambda: noise((60, 80, 256))[::-1, ::-1].transpose(2, 0, 1),
                                     lambda a: a),
    "pixels-broadcast": ("pixel_numpy",
                         lambda: np.broadcast_to(some_pixels()[:, :1], (600000000, 1, 2)),
                         lambda a: a[:1]),
    "pixels-backwards": ("pixel_numpy",
                         lambda: backwards_transposed(np.resize(some_pixels(), (1, 4, 25000))),
                         lambda a: a[:, :1, :8].reshape(1, 4, 2)),
}


def outputs(operation, result):
    return list(result) if operation == "extract" else [result]


@pytest.mark.parametrize("argument, view, block", BLOCK_CASES.values(), ids=list(BLOCK_CASES))
def test_a_view_is_copied_only_as_far_as_it_is_read(module, capfd, argument, view, block):
    operation, position = ARGUMENTS[argument]
    function = getattr(module, operation)
    arguments = dense_arguments(operation)
    arguments[position] = view()
    dense = list(arguments)
    dense[position] = np.ascontiguousarray(block(arguments[position]))
    expected = outputs(operation, function(*dense))
    expected_out = capfd.readouterr().out

    actual = []
    peak = traced_peak(lambda: actual.extend(outputs(operation, function(*arguments))))
    assert capfd.readouterr().out == expected_out
    for a, e in zip(actual, expected):
        assert_same_bits(a, e)
    assert peak <= dense[position].nbytes + sum(e.nbytes for e in expected) + 64 * 1024


def ok_coarse():
    return np.ones((256, 60, 80), np.float32)


@pytest.mark.parametrize("semi, message", [
    (np.zeros((64, 60, 80), np.float32),
     "have at least 65 × 60 × 80 values along its first three axes; got shape (64, 60, 80)"),
    (np.zeros((65, 59, 80), np.float32),
     "have at least 65 × 60 × 80 values along its first three axes; got shape (65, 59, 80)"),
    (np.zeros((65, 60, 79), np.float32),
     "have at least 65 × 60 × 80 values along its first three axes; got shape (65, 60, 79)"),
    (np.zeros((0, 60, 80), np.float32),
     "have at least 65 × 60 × 80 values along its first three axes; got shape (0, 60, 80)"),
    (np.zeros((64, 60, 80, 2), np.float32),
     "have at least 65 × 60 × 80 values along its first three axes; got shape (64, 60, 80, 2)"),
    (np.zeros((65, 60, 80, 2), np.float32),
     "have size 1 along every axis after the third; got shape (65, 60, 80, 2)"),
    (np.zeros((65, 60, 80, 1, 3), np.float32),
     "have size 1 along every axis after the third; got shape (65, 60, 80, 1, 3)"),
    (broadcast((65, 60, 80, 2**40)),
     "have size 1 along every axis after the third; got shape (65, 60, 80, 1099511627776)"),
    (broadcast((2**32, 60, 80)),
     "have at most 4294967295 values along each of its first three axes; "
     "got shape (4294967296, 60, 80)"),
    (broadcast((65, 2**32, 80)),
     "have at most 4294967295 values along each of its first three axes; "
     "got shape (65, 4294967296, 80)"),
], ids=["channels", "rows", "columns", "empty", "short-before-trailing", "trailing",
        "later-trailing", "huge-trailing", "huge-channels", "huge-rows"])
def test_semi_numpy_is_refused_before_any_work(module, capfd, semi, message):
    coarse = np.zeros((256, 60), np.float32)
    references = sys.getrefcount(semi), sys.getrefcount(coarse)
    with pytest.raises(ValueError) as caught:
        module.extract(semi, coarse)
    assert str(caught.value) == "semi_numpy must " + message
    del caught
    assert (sys.getrefcount(semi), sys.getrefcount(coarse)) == references
    assert capfd.readouterr().out == ""


COARSE_REFUSALS = [
    (np.zeros((255, 60, 80), np.float32),
     "have at least 256 channels along its first axis; got shape (255, 60, 80)"),
    (broadcast((255, 2**31, 2**20)),
     "have at least 256 channels along its first axis; got shape (255, 2147483648, 1048576)"),
    (np.zeros((256, 60, 80, 2), np.float32),
     "have size 1 along every axis after the third; got shape (256, 60, 80, 2)"),
    (broadcast((256, 2**31, 1)),
     "have at most 2147483647 cells along its second and third axes; "
     "got shape (256, 2147483648, 1)"),
    (broadcast((256, 1, 2**31)),
     "have at most 2147483647 cells along its second and third axes; "
     "got shape (256, 1, 2147483648)"),
    (np.zeros((256, 0, 80), np.float32),
     "have at least one cell along its second and third axes when there is something to "
     "describe; got shape (256, 0, 80)"),
    (np.zeros((256, 60, 0), np.float32),
     "have at least one cell along its second and third axes when there is something to "
     "describe; got shape (256, 60, 0)"),
]
COARSE_IDS = ["channels", "huge-channels", "trailing", "huge-rows", "huge-columns", "no-rows",
              "no-columns"]


@pytest.mark.parametrize("coarse, message", COARSE_REFUSALS, ids=COARSE_IDS)
def test_coarse_desc_is_refused_before_its_line(module, capfd, coarse, message):
    semi = three_keypoints()
    references = sys.getrefcount(semi), sys.getrefcount(coarse)
    with pytest.raises(ValueError) as caught:
        module.extract(semi, coarse)
    assert str(caught.value) == "coarse_desc must " + message
    del caught
    assert (sys.getrefcount(semi), sys.getrefcount(coarse)) == references
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("coarse, message", COARSE_REFUSALS, ids=COARSE_IDS)
def test_coarse_desc_numpy_is_refused_before_its_line(module, capfd, coarse, message):
    pixels = np.array([[[100.7, 50.2]]], np.float32)
    references = sys.getrefcount(pixels), sys.getrefcount(coarse)
    with pytest.raises(ValueError) as caught:
        module.extract_descriptor(pixels, coarse)
    assert str(caught.value) == "coarse_desc_numpy must " + message
    del caught
    assert (sys.getrefcount(pixels), sys.getrefcount(coarse)) == references
    assert capfd.readouterr().out == "max_x = 50.2\nmin_x = 50.2\nmax_y = 100.7\nmin_y = 100.7\n"


@pytest.mark.parametrize("shape", [(256, 0, 80), (256, 60, 0), (256, 0, 0)])
def test_an_empty_grid_serves_when_there_is_nothing_to_describe(module, capfd, shape):
    coarse = np.zeros(shape, np.float32)
    line = "dim_desc_1 = %d dim_desc_2 = %d\n" % shape[1:]
    keypoints, descriptors, scores = module.extract(three_keypoints(), coarse, conf_thresh=2.0)
    assert (keypoints.shape, descriptors.shape, scores.shape) == ((0, 2), (0, 256), (0,))
    assert capfd.readouterr().out == line
    rows = module.extract_descriptor(np.zeros((1, 0, 2), np.float32), coarse)
    assert rows.shape == (0, 256)
    assert capfd.readouterr().out.endswith("min_y = 3.40282e+38\n" + line)


@pytest.mark.parametrize("shape", [(256, 1, 1), (256, 1, 80), (256, 60, 1)])
def test_a_grid_of_one_row_or_column_describes_keypoints(module, capfd, shape):
    coarse = np.random.default_rng(13).standard_normal(shape).astype(np.float32)
    keypoints, descriptors, _ = module.extract(three_keypoints(), coarse)
    expected = [normalized(sampled(coarse, x, y)) for x, y in keypoints]
    assert_same_bits(descriptors, np.array(expected, np.float32))
    pairs = [(200.0, 96.0), (631.9, 471.9), (-3.0, 500.0)]
    rows = module.extract_descriptor(np.array([pairs], np.float32), coarse)
    assert_same_bits(rows, np.array([normalized(interpolated(coarse, x, y)) for x, y in pairs]))
    capfd.readouterr()


@pytest.mark.parametrize("pixels, message", [
    (np.zeros((1, 3, 1), np.float32),
     "hold at least 2 × 3 values for its 3 positions along its second axis; got shape (1, 3, 1)"),
    (np.zeros((1, 3), np.float32),
     "hold at least 2 × 3 values for its 3 positions along its second axis; got shape (1, 3)"),
    (np.zeros((1, 1, 1), np.float32),
     "hold at least 2 × 1 values for its 1 positions along its second axis; got shape (1, 1, 1)"),
    (broadcast((1, 2**30, 1)),
     "hold at least 2 × 1073741824 values for its 1073741824 positions along its second axis; "
     "got shape (1, 1073741824, 1)"),
    (broadcast((1, 2**31, 2)),
     "have at most 2147483647 positions along its second axis; got shape (1, 2147483648, 2)"),
    (broadcast((1, 2**40, 1)),
     "have at most 2147483647 positions along its second axis; got shape (1, 1099511627776, 1)"),
], ids=["short-pairs", "two-axes", "one-value", "huge-short", "huge", "huge-before-short"])
def test_pixel_numpy_is_refused_before_its_lines(module, capfd, pixels, message):
    coarse = np.zeros((256, 60), np.float32)
    references = sys.getrefcount(pixels), sys.getrefcount(coarse)
    with pytest.raises(ValueError) as caught:
        module.extract_descriptor(pixels, coarse)
    assert str(caught.value) == "pixel_numpy must " + message
    del caught
    assert (sys.getrefcount(pixels), sys.getrefcount(coarse)) == references
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("shape", [(1, 0), (1, 0, 0), (3, 0, 2)])
def test_no_position_needs_no_values(module, capfd, shape):
    assert module.extract_descriptor(np.zeros(shape, np.float32), unit_cells()).shape == (0, 256)
    assert capfd.readouterr().out.endswith(LINE)


@pytest.mark.parametrize("pair", [
    (np.nan, 50.0), (100.0, np.nan), (np.nan, np.nan),
], ids=["x", "y", "both"])
def test_a_nan_coordinate_gives_a_nan_row_and_nan_lines(module, capfd, pair):
    volume = random_volume()
    pairs = [pair, (100.7, 50.2)]
    rows = module.extract_descriptor(np.array([pairs], np.float32), volume)
    assert_same_bits(rows[0], nan_row())
    assert_same_bits(rows[1], normalized(interpolated(volume, 100.7, 50.2)))
    out = capfd.readouterr().out
    assert out == descriptor_output(pairs, volume)
    assert "nan nan nan \nnan nan nan \n" in out


@pytest.mark.parametrize("pair, cell", [
    ((-5.0, -7.0), (0, 0)),
    ((-1.5, 0.0), (0, 0)),
    ((-np.inf, np.inf), (59, 0)),
    ((1e9, 1e9), (59, 79)),
    ((632.0, 8.0), (1, 79)),
    ((636.0, 476.0), (59, 79)),
    ((639.9, 479.9), (59, 79)),
    ((640.0, 480.0), (59, 79)),
    ((3e9, -3e9), (0, 79)),
], ids=["negative", "just-negative", "infinite", "far", "column-632", "refined-corner",
        "last-pixel", "edge", "beyond-int32"])
def test_positions_beyond_the_grid_take_its_border_cells(module, capfd, pair, cell):
    cells = unit_cells()
    row = module.extract_descriptor(np.array([[pair]], np.float32), cells)[0]
    expected = np.zeros(256, np.float32)
    expected[cell_channel(*cell)] = 1.0
    assert_same_bits(row, expected)
    volume = random_volume()
    rows = module.extract_descriptor(np.array([[pair]], np.float32), volume)
    assert_same_bits(rows[0], normalized(interpolated(volume, *pair)))
    capfd.readouterr()
    module.extract_descriptor(np.array([[pair]], np.float32), volume)
    assert capfd.readouterr().out == descriptor_output([pair], volume)


def test_keypoints_of_extract_near_the_far_border_can_be_described_again(module, capfd):
    volume = random_volume()
    keypoints, _, _ = module.extract(three_keypoints(), volume)
    assert keypoints[2].tolist() == [636.0, 476.0]
    rows = module.extract_descriptor(keypoints[np.newaxis], volume)
    expected = [normalized(interpolated(volume, x, y)) for x, y in keypoints]
    assert_same_bits(rows, np.array(expected, np.float32))
    assert_same_bits(rows[2], normalized(volume[:, 59, 79]))
    capfd.readouterr()
