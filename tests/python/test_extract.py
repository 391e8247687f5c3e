"""extract: keypoints, scores and descriptors from a detector and a descriptor volume."""

import sys

import numpy as np
import pytest

from helpers import (DESC_SHAPE, INT32_MIN, SEMI_SHAPE, assert_same_bits, cell_channel, f32,
                     grid_position, lean, nan_row, normalized, quiet_detector, sampled,
                     sampler_weights, spike, three_keypoints, unit_cells)

LINE = "dim_desc_1 = 60 dim_desc_2 = 80\n"
ZERO_HEAT = f32(0.0153846126)


def described(volume, keypoints):
    return np.array([normalized(sampled(volume, x, y)) for x, y in keypoints], np.float32)


@pytest.fixture
def cells():
    return unit_cells()


@pytest.fixture
def ranked():
    """Four keypoints of distinct heat, placed out of raster order."""
    semi = quiet_detector()
    spike(semi, 300, 40, 1.0)
    spike(semi, 100, 200)
    spike(semi, 20, 600, 3.0)
    spike(semi, 400, 16, 5.0)
    return semi


RANKED_KEYPOINTS = [[200.0, 100.0], [16.0, 400.0], [600.0, 20.0], [40.0, 300.0]]


def test_zero_detector_gives_every_pixel_the_same_heat(module, capfd, cells):
    keypoints, descriptors, scores = module.extract(np.zeros(SEMI_SHAPE, np.float32), cells, -1,
                                                    False)
    assert ZERO_HEAT != f32(1 / 65)
    assert np.all(scores.view(np.uint32) == ZERO_HEAT.view(np.uint32))
    # Equal scores leave the sort's own order to decide the kept set.
    assert len(keypoints) == 24736
    assert keypoints.min() >= 4 and keypoints[:, 0].max() <= 635 and keypoints[:, 1].max() <= 475
    assert np.all(keypoints == np.floor(keypoints))
    assert descriptors.shape == (24736, 256)
    assert capfd.readouterr().out == LINE


def test_defaults_keep_500_refine_and_use_threshold_0_015(module, cells):
    keypoints, _, scores = module.extract(np.zeros(SEMI_SHAPE, np.float32), cells)
    assert len(keypoints) == 500 and np.all(scores == ZERO_HEAT)
    keypoints, _, scores = module.extract(three_keypoints(), cells)
    assert keypoints.tolist() == [[200.0, 96.0], [500.0, 300.0], [636.0, 476.0]]


@pytest.mark.parametrize("row, col, score", [
    (80, 80, 1.0),                     # channel 0 is added first: exactly 1
    (87, 87, 0.99999988079071044921875),  # channel 63: the float32 just below 1
])
def test_a_single_spike_scores_by_the_channel_order_of_the_cell_sum(module, cells, row, col,
                                                                    score):
    keypoints, descriptors, scores = module.extract(spike(quiet_detector(), row, col), cells)
    assert keypoints.tolist() == [[float(col), float(row)]]
    assert scores.tolist() == [score]
    assert_same_bits(descriptors, described(cells, keypoints))


def test_keypoints_are_x_y_strongest_first_with_their_descriptors(module, capfd, ranked, cells):
    keypoints, descriptors, scores = module.extract(ranked, cells, use_subpixel=False)
    assert keypoints.tolist() == RANKED_KEYPOINTS
    assert np.all(np.diff(scores) < 0)
    assert scores[0] == f32(0.99999994)
    assert_same_bits(descriptors, described(cells, keypoints))
    assert capfd.readouterr().out == LINE


@pytest.mark.parametrize("threshold", [1e-45, 2.0**-149])
def test_a_heat_equal_to_a_subnormal_threshold_is_a_keypoint(module, cells, threshold):
    semi = np.full(SEMI_SHAPE, -100.0, np.float32)
    semi[64] = 60.0
    semi[36, 12, 12] = -43.5  # heat 2**-149, the smallest subnormal float, at pixel (100, 100)
    keypoints, _, scores = module.extract(semi, cells, -1, 0, threshold)
    assert keypoints.tolist() == [[100.0, 100.0]]
    assert scores.view(np.uint32).tolist() == [1]


@pytest.mark.parametrize("count, kept", [
    (-1, 4), (INT32_MIN, 4), (0, 0), (1, 1), (3, 3), (4, 4), (100, 4),
])
def test_max_kepoint_num_keeps_the_strongest(module, ranked, cells, count, kept):
    full = module.extract(ranked, cells, -1)
    cut = module.extract(ranked, cells, count)
    assert [len(a) for a in cut] == [kept] * 3
    for a, e in zip(cut, full):
        assert_same_bits(a, e[:kept])


@pytest.mark.parametrize("kwargs", [{"conf_thresh": 2.0}, {"max_kepoint_num": 0}])
def test_no_keypoint_still_builds_the_grid(module, capfd, ranked, cells, kwargs):
    keypoints, descriptors, scores = module.extract(ranked, cells, **kwargs)
    assert (keypoints.shape, descriptors.shape, scores.shape) == ((0, 2), (0, 256), (0,))
    assert keypoints.dtype == descriptors.dtype == scores.dtype == np.float32
    assert capfd.readouterr().out == LINE


@pytest.mark.parametrize("x, y, table", [
    (4.0, 4.0, (0.879661, 0.05829962, 0.0581833, 0.003856104)),
    (100.0, 50.0, (0.0009059166, 0.2293783, 0.00302799, 0.7666878)),
    (636.0, 476.0, (0.1388197, 0.2334185, 0.2341128, 0.3936491)),
])
def test_descriptors_blend_four_cells_with_the_sampler_weights(module, cells, x, y, table):
    gx, gy = grid_position(x, y)
    x0, y0, weights = sampler_weights(gx, gy)
    assert np.allclose(weights, table, rtol=2e-7, atol=0)

    semi = quiet_detector()
    if (x, y) == (636.0, 476.0):
        lean(semi, 475, 635, 476, 636)
    else:
        spike(semi, int(y), int(x))
    keypoints, descriptors, _ = module.extract(semi, cells)
    assert keypoints.tolist() == [[x, y]]
    expected = np.zeros(256, np.float32)
    for (i, j), w in zip([(y0, x0), (y0, x0 + 1), (y0 + 1, x0), (y0 + 1, x0 + 1)], weights):
        expected[cell_channel(i, j)] = w
    assert_same_bits(descriptors[0], normalized(expected))


def test_refinement_moves_a_keypoint_by_at_most_one_pixel(module, cells):
    semi = three_keypoints()
    refined, _, refined_scores = module.extract(semi, cells)
    whole, _, whole_scores = module.extract(semi, cells, use_subpixel=False)
    assert refined[2].tolist() == [636.0, 476.0]
    assert whole[2].tolist() == [635.0, 475.0]
    # The score stays the heat of the whole pixel.
    assert_same_bits(refined_scores, whole_scores)


def test_equal_neighbours_leave_a_keypoint_in_place(module, cells):
    semi = np.zeros(SEMI_SHAPE, np.float32)
    refined = module.extract(semi, cells, -1, True)
    whole = module.extract(semi, cells, -1, False)
    for a, e in zip(refined, whole):
        assert_same_bits(a, e)


def test_a_keypoint_refined_above_row_3_5_takes_the_first_row_of_cells(module, cells):
    semi = lean(quiet_detector(), 4, 12, 3, 12)
    keypoints, descriptors, _ = module.extract(semi, cells)
    assert keypoints.tolist() == [[12.0, 3.0]]
    assert_same_bits(descriptors, described(cells, [(12.0, 3.5)]))
    assert set(np.flatnonzero(descriptors[0])) == {cell_channel(0, 1), cell_channel(0, 2)}


def test_a_nan_in_the_window_of_a_keypoint_gives_nan_position_and_descriptor(module, cells):
    semi = quiet_detector()
    spike(semi, 96, 200)
    spike(semi, 400, 16, 5.0)
    spike(semi, 159, 240)
    k, h, w = (0, 20, 30)  # pixel (160, 240), just below the keypoint at (159, 240)
    semi[:, h, w] = 0.0
    semi[k, h, w] = 89.0

    keypoints, descriptors, scores = module.extract(semi, cells)
    assert scores.tolist() == [1.0, 0.99999988079071044921875, float(f32(0.6987003684043884))]
    assert np.isnan(keypoints[1]).all()
    assert_same_bits(descriptors[1], nan_row())
    assert keypoints[[0, 2]].tolist() == [[200.0, 96.0], [16.0, 400.0]]
    assert_same_bits(descriptors[[0, 2]], described(cells, keypoints[[0, 2]]))

    whole, _, _ = module.extract(semi, cells, use_subpixel=False)
    assert whole[1].tolist() == [240.0, 159.0]


@pytest.mark.parametrize("shape, line", [
    ((256, 30, 40), "dim_desc_1 = 30 dim_desc_2 = 40\n"),
    ((256, 60, 80), LINE),
    ((256, 2, 2), "dim_desc_1 = 2 dim_desc_2 = 2\n"),
])
def test_the_descriptor_grid_takes_its_size_from_the_volume(module, capfd, ranked, shape, line):
    volume = np.random.default_rng(8).standard_normal(shape).astype(np.float32)
    keypoints, descriptors, _ = module.extract(ranked, volume)
    assert_same_bits(descriptors, described(volume, keypoints))
    assert capfd.readouterr().out == line


@pytest.mark.parametrize("extend", [
    lambda v: np.concatenate([v, np.full((44, 60, 80), 9.0, np.float32)]),
    lambda v: v[..., np.newaxis],
    lambda v: v[..., np.newaxis, np.newaxis],
], ids=["300-channels", "fourth-axis-1", "fifth-axis-1"])
def test_extra_channels_and_unit_axes_change_nothing(module, capfd, ranked, extend):
    volume = np.random.default_rng(9).standard_normal(DESC_SHAPE).astype(np.float32)
    expected = module.extract(ranked, volume)
    for a, e in zip(module.extract(ranked, extend(volume)), expected):
        assert_same_bits(a, e)
    assert capfd.readouterr().out == LINE * 2


@pytest.mark.parametrize("shape", [(66, 60, 80), (65, 61, 80), (65, 60, 81), (65, 60, 80, 1)])
def test_larger_detector_axes_read_only_the_fixed_block(module, ranked, cells, shape):
    semi = np.full(shape, 50.0, np.float32)
    semi[:65, :60, :80] = ranked.reshape(ranked.shape + (1,) * (len(shape) - 3))
    for a, e in zip(module.extract(semi, cells), module.extract(ranked, cells)):
        assert_same_bits(a, e)


def test_results_are_new_dense_arrays_owned_by_the_caller(module, ranked, cells):
    semi_before, cells_before = ranked.copy(), cells.copy()
    keypoints, descriptors, scores = module.extract(ranked, cells)
    assert [sys.getrefcount(keypoints), sys.getrefcount(descriptors), sys.getrefcount(scores)] \
        == [2, 2, 2]
    for array, strides in ((keypoints, (8, 4)), (descriptors, (1024, 4)), (scores, (4,))):
        assert array.dtype == np.float32 and array.strides == strides
        assert array.flags.c_contiguous and array.flags.owndata and array.flags.writeable
        assert array.base is None
    keypoints[:] = -1
    descriptors[:] = -1
    assert scores[0] > 0
    assert_same_bits(ranked, semi_before)
    assert_same_bits(cells, cells_before)


def test_equal_calls_give_equal_bits_after_a_failure_too(module, capfd, ranked, cells):
    first = module.extract(ranked, cells)
    with pytest.raises(IndexError):
        module.extract(ranked, cells[0])
    second = module.extract(ranked, cells)
    for a, e in zip(second, first):
        assert_same_bits(a, e)
    assert capfd.readouterr().out == LINE * 2


def semi_ok():
    return spike(quiet_detector(), 96, 200)


@pytest.mark.parametrize("semi, coarse, kwargs, error, message, out", [
    (np.array(1.0, np.float32), np.array(1.0, np.float32), {},
     IndexError, "invalid axis: 0 (ndim = 0)", ""),
    (np.zeros(64, np.float32), np.zeros(255, np.float32), {},
     IndexError, "invalid axis: 1 (ndim = 1)", ""),
    (np.zeros((65, 60), np.float32), np.zeros((255, 60, 80), np.float32), {},
     IndexError, "invalid axis: 2 (ndim = 2)", ""),
    (np.zeros((64, 60, 80), np.float32), np.zeros((256, 60), np.float32), {},
     ValueError, "semi_numpy must have at least 65 × 60 × 80 values along its first three axes; "
     "got shape (64, 60, 80)", ""),
    (semi_ok(), np.array(1.0, np.float32), {},
     IndexError, "invalid axis: 1 (ndim = 0)", ""),
    (semi_ok(), np.zeros(256, np.float32), {},
     IndexError, "invalid axis: 1 (ndim = 1)", ""),
    (semi_ok(), np.zeros((256, 60), np.float32), {},
     IndexError, "invalid axis: 2 (ndim = 2)", ""),
    (semi_ok(), np.zeros((256, 60), np.float32), {"conf_thresh": 2.0},
     IndexError, "invalid axis: 2 (ndim = 2)", ""),
    (semi_ok(), np.zeros((255, 60), np.float32), {},
     IndexError, "invalid axis: 2 (ndim = 2)", ""),
    (semi_ok(), np.zeros((255, 60, 80), np.float32), {"conf_thresh": 2.0},
     ValueError, "coarse_desc must have at least 256 channels along its first axis; "
     "got shape (255, 60, 80)", ""),
    (semi_ok(), np.zeros((256, 60, 80), np.float32), {},
     None, None, LINE),
], ids=["both-0d", "both-1d", "semi-2d", "semi-short", "coarse-0d", "coarse-1d", "coarse-2d",
        "coarse-2d-no-keypoint", "coarse-2d-short", "coarse-short", "valid"])
def test_failures_come_in_their_order_and_leave_the_inputs_alone(module, capfd, semi, coarse,
                                                                 kwargs, error, message, out):
    references = sys.getrefcount(semi), sys.getrefcount(coarse)
    if error is None:
        result = module.extract(semi, coarse, **kwargs)
        del result
    else:
        with pytest.raises(error) as caught:
            module.extract(semi, coarse, **kwargs)
        assert str(caught.value) == message
        del caught
    assert (sys.getrefcount(semi), sys.getrefcount(coarse)) == references
    assert capfd.readouterr().out == out
