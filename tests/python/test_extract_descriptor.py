"""extract_descriptor: descriptors interpolated at caller-given pixel positions."""

import sys

import numpy as np
import pytest

from helpers import (assert_same_bits, cell_channel, descriptor_output, interpolated,
                     normalized, unit_cells)

LINE = "dim_desc_1 = 60 dim_desc_2 = 80\n"


def pixels(*pairs):
    return np.array([pairs], np.float32).reshape(1, len(pairs), 2)


@pytest.fixture
def cells():
    return unit_cells()


@pytest.fixture
def volume():
    return np.random.default_rng(11).standard_normal((256, 60, 80)).astype(np.float32)


def expected_rows(volume, pairs):
    return np.array([normalized(interpolated(volume, x, y)) for x, y in pairs],
                    np.float32).reshape(len(pairs), 256)


def test_no_position_prints_the_start_values_and_the_grid(module, capfd, volume):
    result = module.extract_descriptor(np.zeros((1, 0, 2), np.float32), volume)
    assert result.shape == (0, 256) and result.dtype == np.float32
    assert capfd.readouterr().out == (
        "max_x = 1.17549e-38\nmin_x = 3.40282e+38\n"
        "max_y = 1.17549e-38\nmin_y = 3.40282e+38\n" + LINE)


def test_one_position_prints_its_worked_lines(module, capfd, volume):
    result = module.extract_descriptor(pixels((100.7, 50.2)), volume)
    out = capfd.readouterr().out
    assert out.splitlines()[:7] == [
        "max_x = 50.2", "min_x = 50.2", "max_y = 100.7", "min_y = 100.7",
        "dim_desc_1 = 60 dim_desc_2 = 80",
        "i = 0 x_part = -0.791667 y_part = -0.6875",
        "i = 0 x_part = 6.25 y_part = 12.5",
    ]
    assert out == descriptor_output([(100.7, 50.2)], volume)
    assert_same_bits(result, expected_rows(volume, [(100.7, 50.2)]))


@pytest.mark.parametrize("x, y, weights", [
    (8.0, 16.0, {(2, 1): 1.0}),
    (8.9, 16.9, {(2, 1): 1.0}),
    (0.0, 0.0, {(0, 0): 1.0}),
    (-0.5, -0.9, {(0, 0): 1.0}),
    (12.9, 20.7, {(2, 1): 0.5, (3, 1): 0.5, (2, 2): 0.5, (3, 2): 0.5}),
    (631.9, 471.9, {(58, 78): 0.015625 / 0.78125, (59, 78): 0.109375 / 0.78125,
                    (58, 79): 0.109375 / 0.78125, (59, 79): 0.765625 / 0.78125}),
])
def test_positions_blend_the_cells_of_a_fixed_8_pixel_grid(module, cells, x, y, weights):
    row = module.extract_descriptor(pixels((x, y)), cells)[0]
    expected = np.zeros(256, np.float32)
    for (i, j), w in weights.items():
        expected[cell_channel(i, j)] = w
    assert np.allclose(row, expected, rtol=1e-6, atol=0)
    assert_same_bits(row, expected_rows(cells, [(x, y)])[0])


@pytest.mark.parametrize("y", [63, 125, 126, 127, 241, 243, 245, 250, 252, 254, 64, 471])
def test_rows_whose_cell_coordinate_is_one_unit_off(module, capfd, volume, y):
    pairs = [(331.0, float(y))]
    result = module.extract_descriptor(pixels(*pairs), volume)
    assert_same_bits(result, expected_rows(volume, pairs))
    assert capfd.readouterr().out == descriptor_output(pairs, volume)


def test_row_63_prints_its_rounded_cell_coordinate(module, capfd, volume):
    module.extract_descriptor(pixels((0.0, 63.0)), volume)
    assert "i = 0 x_part = 7.875 y_part = 0\n" in capfd.readouterr().out


def test_five_positions_print_lines_for_the_first_three(module, capfd, volume):
    pairs = [(100.7, 50.2), (8.0, 16.0), (631.9, 471.9), (-0.5, 300.0), (320.0, 240.0)]
    result = module.extract_descriptor(pixels(*pairs), volume)
    out = capfd.readouterr().out
    assert out == descriptor_output(pairs, volume)
    assert "min_y = -0.5\n" in out
    assert len(out.splitlines()) == 5 + 3 * 4
    assert_same_bits(result, expected_rows(volume, pairs))


def test_a_nan_coordinate_leaves_the_extremes_alone(module, capfd, volume):
    module.extract_descriptor(pixels((100.7, 50.2), (np.nan, 30.0), (200.0, np.nan)), volume)
    assert capfd.readouterr().out.splitlines()[:4] == [
        "max_x = 50.2", "min_x = 30", "max_y = 200", "min_y = 100.7"]


def test_maxima_start_at_the_smallest_normal_float(module, capfd, volume):
    module.extract_descriptor(pixels((0.0, -3.0), (0.0, -1.0)), volume)
    assert capfd.readouterr().out.splitlines()[:4] == [
        "max_x = 1.17549e-38", "min_x = -3", "max_y = 1.17549e-38", "min_y = 0"]


@pytest.mark.parametrize("shape, taken", [
    ((2, 3, 2), slice(0, 6)),
    ((1, 4, 2), slice(0, 8)),
    ((5, 2), slice(0, 4)),
    ((1, 3, 4), slice(0, 6)),
])
def test_the_first_2n_values_are_the_positions(module, capfd, volume, shape, taken):
    data = np.linspace(3.0, 470.0, int(np.prod(shape)), dtype=np.float32)
    result = module.extract_descriptor(data.reshape(shape), volume)
    pairs = data[taken].reshape(-1, 2).tolist()
    assert_same_bits(result, expected_rows(volume, pairs))
    assert capfd.readouterr().out == descriptor_output(pairs, volume)


def test_a_smaller_grid_keeps_cells_8_pixels_apart(module, capfd):
    small = unit_cells(30, 40)
    pairs = [(312.0, 232.0), (16.0, 8.0), (100.0, 50.0)]
    result = module.extract_descriptor(pixels(*pairs), small)
    assert result[0][cell_channel(29, 39, 40)] == 1.0
    assert result[1][cell_channel(1, 2, 40)] == 1.0
    assert_same_bits(result, expected_rows(small, pairs))
    assert capfd.readouterr().out == descriptor_output(pairs, small)


def test_an_all_zero_cell_gives_a_nan_row(module, cells):
    cells[:, 2, 1] = 0.0
    result = module.extract_descriptor(pixels((8.0, 16.0), (16.0, 8.0)), cells)
    assert np.isnan(result[0]).all()
    assert result[1][cell_channel(1, 2)] == 1.0


def test_result_is_a_new_dense_array_and_the_inputs_stay(module, volume):
    positions = pixels((100.7, 50.2), (12.9, 20.7))
    positions_before, volume_before = positions.copy(), volume.copy()
    result = module.extract_descriptor(positions, volume)
    assert sys.getrefcount(result) == 2
    assert result.flags.c_contiguous and result.flags.owndata and result.flags.writeable
    assert result.strides == (1024, 4) and result.base is None
    assert_same_bits(positions, positions_before)
    assert_same_bits(volume, volume_before)


VALID_PIXELS = pixels((100.7, 50.2))
EXTREMES = "max_x = 50.2\nmin_x = 50.2\nmax_y = 100.7\nmin_y = 100.7\n"


@pytest.mark.parametrize("pixel, coarse, error, message, out", [
    (np.array(1.0, np.float32), np.array(1.0, np.float32),
     IndexError, "invalid axis: 0 (ndim = 0)", ""),
    (np.zeros(2, np.float32), np.zeros(2, np.float32),
     IndexError, "invalid axis: 1 (ndim = 1)", ""),
    (VALID_PIXELS, np.array(1.0, np.float32),
     IndexError, "invalid axis: 1 (ndim = 0)", EXTREMES),
    (VALID_PIXELS, np.zeros(256, np.float32),
     IndexError, "invalid axis: 1 (ndim = 1)", EXTREMES),
    (VALID_PIXELS, np.zeros((256, 60), np.float32),
     IndexError, "invalid axis: 2 (ndim = 2)", EXTREMES),
    (VALID_PIXELS, np.zeros((255, 60), np.float32),
     IndexError, "invalid axis: 2 (ndim = 2)", EXTREMES),
    (np.zeros((1, 0, 2), np.float32), np.zeros((256, 60), np.float32),
     IndexError, "invalid axis: 2 (ndim = 2)",
     "max_x = 1.17549e-38\nmin_x = 3.40282e+38\nmax_y = 1.17549e-38\nmin_y = 3.40282e+38\n"),
    (VALID_PIXELS, np.zeros((255, 60, 80), np.float32),
     ValueError, "coarse_desc_numpy must have at least 256 channels along its first axis; "
     "got shape (255, 60, 80)", EXTREMES),
    (VALID_PIXELS, np.ones((256, 60, 80), np.float32), None, None, None),
], ids=["both-0d", "both-1d", "coarse-0d", "coarse-1d", "coarse-2d", "coarse-2d-short",
        "no-position-coarse-2d", "coarse-short", "valid"])
def test_failures_come_in_their_order_and_leave_the_inputs_alone(module, capfd, pixel, coarse,
                                                                 error, message, out):
    references = sys.getrefcount(pixel), sys.getrefcount(coarse)
    if error is None:
        result = module.extract_descriptor(pixel, coarse)
        out = descriptor_output([(100.7, 50.2)], coarse)
        del result
    else:
        with pytest.raises(error) as caught:
            module.extract_descriptor(pixel, coarse)
        assert str(caught.value) == message
        del caught
    assert (sys.getrefcount(pixel), sys.getrefcount(coarse)) == references
    assert capfd.readouterr().out == out
