"""A compact NumPy re-implementation of torvane's decoding, bit for bit.

Every single-precision step is a float32 NumPy operation in the module's order
of operations; the two double-precision steps (the softmax division and the
refinement weights) run in float64 and are rounded once. NumPy's own SIMD exp
differs from the C library's in the last bit, so both exponentials call libm.
"""

import ctypes
import ctypes.util

import numpy as np

from libstdcxx_sort import order_by_score

F = np.float32
ROWS, COLS = 480, 640
CELL_ROWS, CELL_COLS = 60, 80
CHANNELS = 65
DIM = 256

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.expf.restype = ctypes.c_float
_libm.expf.argtypes = [ctypes.c_float]
_libm.exp.restype = ctypes.c_double
_libm.exp.argtypes = [ctypes.c_double]
_expf = np.frompyfunc(_libm.expf, 1, 1)
_exp = np.frompyfunc(_libm.exp, 1, 1)


def expf(x):
    return _expf(np.asarray(x, dtype=F)).astype(F)


def exp(x):
    return _exp(np.asarray(x, dtype=np.float64)).astype(np.float64)


def heat_map(semi):
    """The 480 x 640 per-pixel probabilities of the detector volume."""
    block = np.ascontiguousarray(semi, dtype=F)[:CHANNELS, :CELL_ROWS, :CELL_COLS]
    with np.errstate(all="ignore"):
        e = expf(block)
        sums = np.zeros((CELL_ROWS, CELL_COLS), F)
        for k in range(CHANNELS):
            sums = sums + e[k]
        prob = (e.astype(np.float64) / (sums.astype(np.float64) + 1e-05)).astype(F)
    # Channel 8 * dy + dx of cell (h, w) is pixel (8 h + dy, 8 w + dx).
    return prob[:64].reshape(8, 8, CELL_ROWS, CELL_COLS).transpose(2, 0, 3, 1).reshape(ROWS, COLS)


def candidates(heat, conf_thresh):
    """Rows, columns and scores of the scan region's candidates, in raster order."""
    region = heat[4:ROWS - 4, 4:COLS - 4]
    with np.errstate(invalid="ignore"):
        mask = region >= F(conf_thresh)
    rows, cols = np.nonzero(mask)
    return rows + 4, cols + 4, region[mask]


def suppress(rows, cols):
    """Indices of the candidates, taken in the given order, that no earlier kept one reaches."""
    blocked = np.zeros((ROWS, COLS), bool)
    kept = []
    for i, (r, c) in enumerate(zip(rows.tolist(), cols.tolist())):
        if not blocked[r, c]:
            blocked[r - 2:r + 3, c - 2:c + 3] = True
            kept.append(i)
    return np.array(kept, dtype=np.int64)


def refine(heat, rows, cols):
    """Soft-argmax over each position's 3 x 3 window of heat values."""
    hc = heat[rows, cols]
    total = np.zeros(len(rows), F)
    sum_r = np.zeros(len(rows), F)
    sum_c = np.zeros(len(rows), F)
    with np.errstate(invalid="ignore"):
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                d = heat[rows + dr, cols + dc] - hc
                w = exp(d.astype(np.float64) / 0.02).astype(F)
                total = total + w
                sum_r = sum_r + F(dr) * w
                sum_c = sum_c + F(dc) * w
        return rows.astype(F) + sum_r / total, cols.astype(F) + sum_c / total


def descriptor_grid(desc):
    """The descriptor volume as (rows, columns, 256), cell first."""
    desc = np.ascontiguousarray(desc, dtype=F)
    rows, cols = desc.shape[1], desc.shape[2]
    volume = desc.reshape(-1)[:DIM * rows * cols].reshape(DIM, rows, cols)
    return np.ascontiguousarray(volume.transpose(1, 2, 0))



def hold(value, low, high):
    """Holds value in [low, high], leaving a value already inside, -0.0 included, as it is."""
    return np.where(value < low, low, np.where(high < value, high, value))

def sample(grid, x, y):
    """Bilinear samples of the grid at pixel positions spread evenly over its cells."""
    rows, cols = grid.shape[:2]
    x = np.asarray(x, F)
    y = np.asarray(y, F)
    nan = np.isnan(x) | np.isnan(y)
    x = np.where(nan, F(0), x)
    y = np.where(nan, F(0), y)
    r, k = F(rows), F(cols)
    s = F(480) / r
    width, height = k * s, s * r
    h = s * F(0.5)
    with np.errstate(all="ignore"):
        a = x - h
        a = a + F(0.5)
        a = a + a
        a = a / ((width - h) - F(0.5))
        nx = a - F(1)
        b = y - h
        b = b + F(0.5)
        b = b + b
        b = b / ((height - h) - F(0.5))
        ny = b - F(1)
        gx = (k - F(1)) * ((nx + F(1)) * F(0.5))
        gy = ((ny + F(1)) * F(0.5)) * (r - F(1))
    gx = hold(gx, F(0), k - F(1))
    gy = hold(gy, F(0), r - F(1))
    x0 = np.floor(gx).astype(np.int64)
    y0 = np.floor(gy).astype(np.int64)
    x1 = np.minimum(x0 + 1, cols - 1)
    y1 = np.minimum(y0 + 1, rows - 1)
    wx0 = (x0 + 1).astype(F) - gx
    wx1 = gx - x0.astype(F)
    wy0 = (y0 + 1).astype(F) - gy
    wy1 = gy - y0.astype(F)
    w00 = (wx0 * wy0)[:, None]
    w01 = (wx1 * wy0)[:, None]
    w10 = (wx0 * wy1)[:, None]
    w11 = (wx1 * wy1)[:, None]
    with np.errstate(all="ignore"):
        out = ((grid[y0, x0] * w00 + grid[y0, x1] * w01) + grid[y1, x0] * w10) + grid[y1, x1] * w11
    out[nan] = np.nan
    return out


def interpolate(grid, x, y):
    """Bilinear interpolation with cell (i, j) anchored at pixel (8 i, 8 j)."""
    rows, cols = grid.shape[:2]
    x = np.asarray(x, F)
    y = np.asarray(y, F)
    nan = np.isnan(x) | np.isnan(y)
    col = np.clip(np.where(nan, F(0), x), F(-1), F(COLS)).astype(np.int64).astype(F)
    row = np.clip(np.where(nan, F(0), y), F(-1), F(ROWS)).astype(np.int64).astype(F)
    u = (row / F(480)) * F(60)
    v = (col / F(640)) * F(80)
    i0 = np.floor(u)
    j0 = np.floor(v)
    fu = (u - i0)[:, None]
    fv = (v - j0)[:, None]
    i0 = i0.astype(np.int64)
    j0 = j0.astype(np.int64)
    i1 = np.clip(i0 + 1, 0, rows - 1)
    j1 = np.clip(j0 + 1, 0, cols - 1)
    i0 = np.clip(i0, 0, rows - 1)
    j0 = np.clip(j0, 0, cols - 1)
    with np.errstate(all="ignore"):
        e = grid[i0, j0] * (F(1) - fu) + grid[i1, j0] * fu
        f = grid[i0, j1] * (F(1) - fu) + grid[i1, j1] * fu
        out = e * (F(1) - fv) + f * fv
    out[nan] = np.nan
    return out


def normalize(d):
    """Each row divided by its L2 norm, summed in eight interleaved partial sums."""
    with np.errstate(all="ignore"):
        q = d * d
        p = q[:, 0:8]
        for m in range(1, DIM // 8):
            p = p + q[:, 8 * m:8 * m + 8]
        p = p[:, :4] + p[:, 4:]
        total = (p[:, 0] + p[:, 2]) + (p[:, 1] + p[:, 3])
        return d / np.sqrt(total)[:, None]


def extract(semi, desc, max_kepoint_num=500, use_subpixel=True, conf_thresh=np.float32(0.015)):
    heat = heat_map(semi)
    rows, cols, scores = candidates(heat, conf_thresh)
    order = order_by_score(scores)
    rows, cols, scores = rows[order], cols[order], scores[order]
    kept = suppress(rows, cols)
    kept = kept[np.argsort(rows[kept] * COLS + cols[kept])]
    rows, cols, scores = rows[kept], cols[kept], scores[kept]
    if use_subpixel:
        y, x = refine(heat, rows, cols)
    else:
        y, x = rows.astype(F), cols.astype(F)
    order = order_by_score(scores)
    if max_kepoint_num >= 0:
        order = order[:max_kepoint_num]
    x, y, scores = x[order], y[order], scores[order]
    descriptors = normalize(sample(descriptor_grid(desc), x, y))
    return np.stack([x, y], axis=1), descriptors, scores


def extract_descriptor(pixels, desc):
    count = np.shape(pixels)[1]
    pairs = np.ascontiguousarray(pixels, dtype=F).reshape(-1)[:2 * count].reshape(count, 2)
    return normalize(interpolate(descriptor_grid(desc), pairs[:, 0], pairs[:, 1]))
