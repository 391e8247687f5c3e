"""The benchmark's inputs, each made from a fixed seed so every run sees the same volumes."""

import numpy as np

DETECTOR_SHAPE = (65, 60, 80)
DESCRIPTOR_SHAPE = (256, 60, 80)
POSITION_COUNT = 1000

_SEED = 20240613


def _rng(stream):
    return np.random.default_rng([_SEED, stream])


def typical_detector():
    """Peaky scores, as a trained network gives them.

    The "no keypoint" channel dominates most cells; a third of the cells carry
    one strong pixel whose in-cell neighbours trail it by 3 to 7, so a few
    thousand candidates pass the default threshold.
    """
    rng = _rng(1)
    semi = rng.normal(0.0, 0.5, DETECTOR_SHAPE).astype(np.float32)
    semi[64] += 7.0
    cell_count = DETECTOR_SHAPE[1] * DETECTOR_SHAPE[2]
    for cell in rng.choice(cell_count, cell_count // 3, replace=False):
        h, w = divmod(int(cell), DETECTOR_SHAPE[2])
        dy, dx = (int(v) for v in rng.integers(0, 8, 2))
        peak = rng.uniform(5.0, 9.0)
        semi[64, h, w] -= 4.0
        for ny in range(max(dy - 1, 0), min(dy + 2, 8)):
            for nx in range(max(dx - 1, 0), min(dx + 2, 8)):
                semi[8 * ny + nx, h, w] = peak - rng.uniform(3.0, 7.0)
        semi[8 * dy + dx, h, w] = peak
    return semi


def dense_detector():
    """Every score from N(0, 1): about a third of all pixels are candidates."""
    return _rng(2).standard_normal(DETECTOR_SHAPE, dtype=np.float32)


def flat_detector():
    """All zeros: every pixel of the scan region is a candidate of one score."""
    return np.zeros(DETECTOR_SHAPE, np.float32)


DETECTORS = {
    "typical": typical_detector,
    "dense": dense_detector,
    "flat": flat_detector,
}


def descriptor_volume(rows=DESCRIPTOR_SHAPE[1], cols=DESCRIPTOR_SHAPE[2]):
    """Standard normal values on a grid of rows x cols cells (by default the
    network's), all sizes from one seed."""
    return _rng(3).standard_normal((DESCRIPTOR_SHAPE[0], rows, cols), dtype=np.float32)


def channel_last(volume):
    """`volume` stored channels last, as a network exported channels-last gives
    it, and seen channel first through transpose(2, 0, 1)."""
    return volume.transpose(1, 2, 0).copy().transpose(2, 0, 1)


def positions():
    """Pixel positions (1, N, 2) as (x, y), all where the fixed grid has four cells."""
    rng = _rng(4)
    x = rng.uniform(0.0, 631.5, POSITION_COUNT)
    y = rng.uniform(0.0, 471.5, POSITION_COUNT)
    return np.stack([x, y], axis=1).astype(np.float32)[np.newaxis]
