"""Small builders and single-precision arithmetic shared by the surface tests."""

import numpy as np

f32 = np.float32

SEMI_SHAPE = (65, 60, 80)
DESC_SHAPE = (256, 60, 80)
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

# A cell whose 65 values are all -20 heats each of its pixels at 2.0339e-04,
# far below every threshold these tests use.
QUIET = -20.0
# Far enough below zero that the exponential underflows: heat exactly 0.
SILENT = -200.0


def quiet_detector():
    return np.full(SEMI_SHAPE, QUIET, np.float32)


def detector_index(row, col):
    """(channel, cell row, cell column) of the detector value that scores pixel (row, col)."""
    return 8 * (row % 8) + col % 8, row // 8, col // 8


def spike(semi, row, col, value=20.0):
    """Zeroes the cell of pixel (row, col) and puts `value` on that pixel's channel."""
    k, h, w = detector_index(row, col)
    semi[:, h, w] = 0.0
    semi[k, h, w] = value
    return semi


def unit_cells(rows=60, cols=80, channels=256):
    """A descriptor volume whose cell (i, j) is the unit vector on channel (i*cols + j) mod 256.

    Any 2 x 2 block of cells uses four distinct channels, so a blend of them
    keeps every weight apart and exact."""
    volume = np.zeros((channels, rows, cols), np.float32)
    i, j = np.meshgrid(np.arange(rows), np.arange(cols), indexing="ij")
    volume[(i * cols + j) % 256, i, j] = 1.0
    return volume


def cell_channel(i, j, cols=80):
    return (i * cols + j) % 256


def normalized(d):
    d = np.asarray(d, np.float32)
    q = d * d
    partial = q[0:8].copy()
    for m in range(8, 256, 8):
        partial = partial + q[m:m + 8]
    folded = partial[:4] + partial[4:]
    total = (folded[0] + folded[2]) + (folded[1] + folded[3])
    with np.errstate(all="ignore"):
        return d / np.sqrt(total)


def nan_row():
    return np.full(256, np.nan, np.float32)


def grid_position(x, y, rows=60, cols=80):
    """(gx, gy) of the descriptor sampler, step by step in single precision."""
    R, K = f32(rows), f32(cols)
    half, one = f32(0.5), f32(1.0)
    s = f32(480.0) / R
    W = K * s
    H = s * R
    h = s * half
    a = f32(x) - h
    a = a + half
    a = a + a
    a = a / ((W - h) - half)
    nx = a - one
    b = f32(y) - h
    b = b + half
    b = b + b
    b = b / ((H - h) - half)
    ny = b - one
    return (K - one) * ((nx + one) * half), ((ny + one) * half) * (R - one)


def sampler_weights(gx, gy):
    x0, y0 = int(np.floor(gx)), int(np.floor(gy))
    wx0, wx1 = f32(x0 + 1) - gx, gx - f32(x0)
    wy0, wy1 = f32(y0 + 1) - gy, gy - f32(y0)
    return x0, y0, (wx0 * wy0, wx1 * wy0, wx0 * wy1, wx1 * wy1)


def sampled(volume, x, y):
    """The sampler's unnormalised descriptor, with the mapped position held inside the grid."""
    rows, cols = volume.shape[1], volume.shape[2]
    gx, gy = grid_position(x, y, rows, cols)
    if np.isnan(gx) or np.isnan(gy):
        return nan_row()
    gx = min(max(gx, f32(0.0)), f32(cols - 1))
    gy = min(max(gy, f32(0.0)), f32(rows - 1))
    x0, y0, (w00, w01, w10, w11) = sampler_weights(gx, gy)
    x1, y1 = min(x0 + 1, cols - 1), min(y0 + 1, rows - 1)

    def cell(i, j):
        return volume[:256, i, j].astype(np.float32)

    return ((cell(y0, x0) * w00 + cell(y0, x1) * w01) + cell(y1, x0) * w10) + cell(y1, x1) * w11


def whole_pixel(coordinate, upper):
    coordinate = f32(coordinate)
    if np.isnan(coordinate):
        return coordinate
    return f32(int(min(max(float(coordinate), -1.0), float(upper))))


def interpolated(volume, x, y):
    """The fixed-grid interpolation at raw pixel (x, y), cell indices held inside the grid."""
    rows, cols = volume.shape[1], volume.shape[2]
    r, c = whole_pixel(y, 480), whole_pixel(x, 640)
    u = (r / f32(480.0)) * f32(60.0)
    v = (c / f32(640.0)) * f32(80.0)
    if np.isnan(u) or np.isnan(v):
        return nan_row()
    fu, fv = u - np.floor(u), v - np.floor(v)
    i0, j0 = int(np.floor(u)), int(np.floor(v))
    ia, ib = (min(max(i, 0), rows - 1) for i in (i0, i0 + 1))
    ja, jb = (min(max(j, 0), cols - 1) for j in (j0, j0 + 1))

    def cell(i, j):
        return volume[:256, i, j].astype(np.float32)

    gu, gv = f32(1.0) - fu, f32(1.0) - fv
    e = cell(ia, ja) * gu + cell(ib, ja) * fu
    f = cell(ia, jb) * gu + cell(ib, jb) * fu
    return e * gv + f * fv


def g(value):
    """A number as the diagnostic lines write it: six significant digits."""
    return "%g" % float(value)


def assert_same_bits(actual, expected):
    actual, expected = np.asarray(actual), np.asarray(expected, np.float32)
    assert actual.dtype == np.float32
    assert actual.shape == expected.shape
    assert np.array_equal(actual.view(np.uint32), expected.view(np.uint32))


def broadcast(shape):
    """A float32 array of any size that takes no memory: one value seen everywhere."""
    return np.broadcast_to(np.float32(0.0), shape)


def lean(semi, row, col, toward_row, toward_col, value=3.0):
    """Makes pixel (row, col) a weak keypoint whose in-cell neighbour
    (toward_row, toward_col) holds most of the cell's heat; every other pixel
    of the cell gets heat 0. With value 3 the pixel's own heat is 0.0474."""
    k, h, w = detector_index(row, col)
    semi[:, h, w] = SILENT
    semi[k, h, w] = 0.0
    semi[detector_index(toward_row, toward_col)[0], h, w] = value
    return semi


def three_keypoints():
    """Keypoints at (x, y) = (200, 96) with heat exactly 1, (500, 300) with
    heat 0.6987 and (635, 475) with heat 0.0474, which refinement moves to
    exactly (636, 476)."""
    semi = quiet_detector()
    spike(semi, 96, 200)
    spike(semi, 300, 500, 5.0)
    lean(semi, 475, 635, 476, 636)
    return semi


def value_line(descriptor):
    return "".join(g(v) + " " for v in descriptor[:3])


def descriptor_output(positions, volume):
    """Every line extract_descriptor writes for these (x, y) positions."""
    maxima, minima = [f32(1.17549435e-38)] * 2, [f32(3.40282347e+38)] * 2
    for pair in positions:
        for axis, value in enumerate((f32(pair[1]), f32(pair[0]))):
            if value > maxima[axis]:
                maxima[axis] = value
            if value < minima[axis]:
                minima[axis] = value
    lines = ["max_x = " + g(maxima[0]), "min_x = " + g(minima[0]),
             "max_y = " + g(maxima[1]), "min_y = " + g(minima[1]),
             "dim_desc_1 = %d dim_desc_2 = %d" % volume.shape[1:3]]
    for i, (x, y) in enumerate(positions[:3]):
        r, c = whole_pixel(y, 480), whole_pixel(x, 640)
        lines.append("i = %d x_part = %s y_part = %s"
                     % (i, g(float(r / f32(240.0)) - 1.0), g(float(c / f32(320.0)) - 1.0)))
        lines.append("i = %d x_part = %s y_part = %s"
                     % (i, g((r / f32(480.0)) * f32(60.0)), g((c / f32(640.0)) * f32(80.0))))
        lines.append(value_line(normalized(interpolated(volume, x, y))))
        lines.append(value_line(normalized(sampled(volume, c, r))))
    return "".join(line + "\n" for line in lines)
