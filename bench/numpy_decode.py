"""The decoding as a user would write it in NumPy instead of calling torvane.

Vectorised wherever NumPy allows; the suppression is a Python loop over the
candidates in score order, since each decision depends on the ones before it.
The results match torvane's closely but not bit for bit.
"""

import numpy as np

ROWS, COLS, CELL = 480, 640, 8
BORDER = 4
NMS_RADIUS = 2
_F = np.float32


def heat_map(semi):
    exps = np.exp(semi[:65, :60, :80])
    sums = exps.sum(axis=0)
    prob = (exps / (sums.astype(np.float64) + 1e-5)).astype(np.float32)
    # channel 8*dy + dx of cell (h, w) is pixel (8*h + dy, 8*w + dx)
    return prob[:64].reshape(CELL, CELL, 60, 80).transpose(2, 0, 3, 1).reshape(ROWS, COLS)


def suppress(rows, cols):
    """Rows and columns of the kept candidates, in raster order."""
    grid = np.zeros((ROWS, COLS), np.int8)
    grid[rows, cols] = 1
    for r, c in zip(rows.tolist(), cols.tolist()):
        if grid[r, c] == 1:
            grid[r - NMS_RADIUS:r + NMS_RADIUS + 1, c - NMS_RADIUS:c + NMS_RADIUS + 1] = 0
            grid[r, c] = -1
    return np.nonzero(grid == -1)


def refine(heat, rows, cols):
    dr = np.repeat(np.arange(-1, 2), 3)
    dc = np.tile(np.arange(-1, 2), 3)
    window = heat[rows[:, None] + dr, cols[:, None] + dc]
    d = window - heat[rows, cols][:, None]
    w = np.exp(d.astype(np.float64) / 0.02).astype(np.float32)
    total = w.sum(axis=1)
    row_shift = (w * dr.astype(np.float32)).sum(axis=1) / total
    col_shift = (w * dc.astype(np.float32)).sum(axis=1) / total
    return rows.astype(np.float32) + row_shift, cols.astype(np.float32) + col_shift


def sample(coarse, x, y):
    """Bilinear samples (n, 256) of the cell grid, spread over the whole image."""
    grid_rows, grid_cols = coarse.shape[1], coarse.shape[2]
    s = _F(480) / _F(grid_rows)
    h = s * _F(0.5)
    nx = (x - h + _F(0.5)) * _F(2) / (_F(grid_cols) * s - h - _F(0.5)) - _F(1)
    ny = (y - h + _F(0.5)) * _F(2) / (s * _F(grid_rows) - h - _F(0.5)) - _F(1)
    gx = np.clip(_F(grid_cols - 1) * ((nx + _F(1)) * _F(0.5)), 0, grid_cols - 1)
    gy = np.clip(((ny + _F(1)) * _F(0.5)) * _F(grid_rows - 1), 0, grid_rows - 1)
    x0f = np.floor(gx)
    y0f = np.floor(gy)
    x0 = x0f.astype(np.intp)
    y0 = y0f.astype(np.intp)
    x1 = np.minimum(x0 + 1, grid_cols - 1)
    y1 = np.minimum(y0 + 1, grid_rows - 1)
    wx1 = (gx - x0f)[:, None]
    wy1 = (gy - y0f)[:, None]
    wx0 = _F(1) - wx1
    wy0 = _F(1) - wy1
    cells = coarse.transpose(1, 2, 0)
    return (cells[y0, x0] * (wx0 * wy0) + cells[y0, x1] * (wx1 * wy0)
            + cells[y1, x0] * (wx0 * wy1) + cells[y1, x1] * (wx1 * wy1))


def normalized(descriptors):
    return descriptors / np.linalg.norm(descriptors, axis=1, keepdims=True)


def extract(semi, coarse, max_kepoint_num=500, use_subpixel=True, conf_thresh=0.015):
    heat = heat_map(semi)
    scan = heat[BORDER:ROWS - BORDER, BORDER:COLS - BORDER]
    rows, cols = np.nonzero(scan >= np.float32(conf_thresh))
    order = np.argsort(-scan[rows, cols], kind="quicksort")
    rows, cols = suppress(rows[order] + BORDER, cols[order] + BORDER)
    scores = heat[rows, cols]
    if use_subpixel:
        rows, cols = refine(heat, rows, cols)
    else:
        rows, cols = rows.astype(np.float32), cols.astype(np.float32)
    order = np.argsort(-scores, kind="quicksort")
    if max_kepoint_num >= 0:
        order = order[:max_kepoint_num]
    rows, cols, scores = rows[order], cols[order], scores[order]
    descriptors = normalized(sample(coarse, cols, rows))
    return np.stack([cols, rows], axis=1), descriptors, scores


def extract_descriptor(pixel_numpy, coarse_desc_numpy):
    xy = np.trunc(pixel_numpy.reshape(-1, 2))
    u = xy[:, 1] / _F(ROWS) * _F(60)
    v = xy[:, 0] / _F(COLS) * _F(80)
    i0f = np.floor(u)
    j0f = np.floor(v)
    i0 = i0f.astype(np.intp)
    j0 = j0f.astype(np.intp)
    fu = (u - i0f)[:, None]
    fv = (v - j0f)[:, None]
    cells = coarse_desc_numpy.transpose(1, 2, 0)
    upper = cells[i0, j0] * (_F(1) - fu) + cells[i0 + 1, j0] * fu
    lower = cells[i0, j0 + 1] * (_F(1) - fu) + cells[i0 + 1, j0 + 1] * fu
    return normalized(upper * (_F(1) - fv) + lower * fv)
