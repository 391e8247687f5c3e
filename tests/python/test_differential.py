"""torvane against the NumPy reference, bit for bit, on seeded volumes."""

import numpy as np
import pytest

import reference
import torvane
from libstdcxx_sort import order_by_score

F = np.float32


def bits(values):
    """The values' bit patterns, every NaN as one: IEEE arithmetic leaves a NaN's sign and payload
    open, and a compiler may turn a product with -1 into a negation that flips the sign."""
    return np.where(np.isnan(values), np.uint32(0x7FC00000), np.ascontiguousarray(values).view(np.uint32))


def assert_same(got, want):
    assert got.dtype == want.dtype == F
    assert got.shape == want.shape
    got_bits, want_bits = bits(got), bits(want)
    differ = np.argwhere(got_bits != want_bits)
    assert len(differ) == 0, f"{len(differ)} values differ, first at {differ[0]}: {got[tuple(differ[0])]!r} != {want[tuple(differ[0])]!r}"


def assert_extract_same(semi, desc, *args):
    got = torvane.extract(semi, desc, *args)
    want = reference.extract(semi, desc, *args)
    for g, w in zip(got, want):
        assert_same(g, w)
    return want


def peaky(seed):
    """Like a trained network: channel 64 dominates, a third of the cells carry one strong pixel,
    some cells saturate (ties near 1) and some are flat (ties at 1/65)."""
    rng = np.random.default_rng(seed)
    semi = rng.normal(0, 1, (65, 60, 80))
    semi[64] += 7
    h, w = np.nonzero(rng.random((60, 80)) < 1 / 3)
    semi[rng.integers(0, 64, len(h)), h, w] += rng.uniform(4, 14, len(h))
    h, w = np.nonzero(rng.random((60, 80)) < 0.05)
    semi[rng.integers(0, 64, len(h)), h, w] = 40
    flat = rng.random((60, 80)) < 0.02
    semi[:, flat] = 0
    return semi.astype(F)


def unstructured(seed):
    return np.random.default_rng(seed).normal(0, 1, (65, 60, 80)).astype(F)


# Where in a cell the special value goes, and the value: "edge" is the pixel next to the strong
# pixel of the cell to its right, "last" is channel 64.
SPECIAL_CELLS = [
    ("random", np.nan), ("edge", 89), ("edge", np.inf), ("last", np.inf), ("edge", 1e30),
    ("all", 88), ("all", -104), ("all", -np.inf), ("all", -20),
]


def with_special_values(seed):
    """A peaky volume whose cells overflow, underflow or hold NaN beside strong pixels, and whose
    border rows and columns pull refined keypoints below 3.5."""
    semi = peaky(seed)
    rng = np.random.default_rng(seed + 1000)
    cells = [(h, w) for h in range(1, 59, 4) for w in range(1, 78, 6)]
    rng.shuffle(cells)
    for i, (h, w) in enumerate(cells):
        dy = int(rng.integers(0, 8))
        semi[:, h, w + 1] = rng.normal(0, 1, 65)
        semi[8 * dy, h, w + 1] = 9
        where, value = SPECIAL_CELLS[i % len(SPECIAL_CELLS)]
        channel = {"random": rng.integers(0, 65), "edge": 8 * dy + 7, "last": 64, "all": slice(None)}[where]
        semi[channel, h, w] = value
    for w in range(2, 78, 5):
        semi[:, 0, w] = rng.normal(0, 1, 65)
        semi[8 * 3 + 2, 0, w] = rng.uniform(2, 8)
        semi[8 * 4 + 2, 0, w] = 5
    for h in range(2, 58, 5):
        semi[:, h, 0] = rng.normal(0, 1, 65)
        semi[8 * 2 + 3, h, 0] = rng.uniform(2, 8)
        semi[8 * 2 + 4, h, 0] = 5
    return semi


def descriptors(seed, rows=60, cols=80):
    """Random cells, a few all zero, one with NaN, one infinite, one too large to square."""
    rng = np.random.default_rng(seed)
    desc = rng.normal(0, 1, (256, rows, cols)).astype(F)
    for i, j in rng.integers(0, [rows, cols], (6, 2)):
        desc[:, i, j] = 0
    i, j = rng.integers(0, [rows, cols], 2)
    desc[17, i, j] = np.nan
    i, j = rng.integers(0, [rows, cols], 2)
    desc[3, i, j] = np.inf
    i, j = rng.integers(0, [rows, cols], 2)
    desc[:, i, j] *= F(1e20)
    return desc


VOLUMES = {"peaky": peaky, "unstructured": unstructured, "special": with_special_values}


@pytest.mark.parametrize(
    "volume, seed, conf_thresh, max_kepoint_num, use_subpixel, grid",
    [
        ("peaky", 1, 0.015, 500, True, (60, 80)),
        ("peaky", 2, 0.015, -1, True, (60, 80)),
        ("peaky", 3, 0.015, -1, False, (60, 80)),
        ("peaky", 4, 0.015, 1000, True, (30, 40)),
        ("peaky", 5, 0.015, 1, True, (60, 80)),
        ("peaky", 6, 0.015, 0, True, (60, 80)),
        ("peaky", 7, 0.3, -2**31, True, (60, 80)),
        ("unstructured", 8, 0.08, -1, True, (60, 80)),
        ("unstructured", 9, 0.08, 37, False, (30, 40)),
        ("unstructured", 10, 0.015, -1, True, (60, 80)),
        ("special", 11, 0.015, -1, True, (60, 80)),
        ("special", 12, 0.015, -1, True, (30, 40)),
        ("special", 13, 0.015, -1, False, (60, 80)),
        ("special", 14, 0.015, -1, True, (60, 40)),
        ("peaky", 15, 0.015, -1, True, (1, 1)),
    ],
)
def test_extract_matches_reference(volume, seed, conf_thresh, max_kepoint_num, use_subpixel, grid):
    semi = VOLUMES[volume](seed)
    desc = descriptors(seed, *grid)
    assert_extract_same(semi, desc, max_kepoint_num, use_subpixel, conf_thresh)


def test_extract_defaults_match_reference():
    assert_extract_same(peaky(21), descriptors(21))


def test_special_volume_reaches_clamped_and_nan_positions():
    """The special volume must produce NaN keypoints and refined rows and columns below 3.5,
    or the clamping and NaN paths of the sampler go untested."""
    keypoints, _, _ = reference.extract(with_special_values(11), descriptors(11), -1)
    assert np.isnan(keypoints).all(axis=1).any()
    assert (keypoints[:, 0] < 3.5).any() and (keypoints[:, 1] < 3.5).any()


@pytest.mark.parametrize("use_subpixel", [True, False])
def test_cut_among_equal_scores(use_subpixel):
    semi, desc = peaky(31), descriptors(31)
    scores = reference.extract(semi, desc, -1, use_subpixel)[2]
    ties = np.nonzero(scores[1:] == scores[:-1])[0]
    assert len(ties) > 0
    assert_extract_same(semi, desc, int(ties[len(ties) // 2]) + 1, use_subpixel)


@pytest.mark.parametrize(
    "semi_layout, desc_layout",
    [
        ("larger", "more_channels"),
        ("strided", "fortran"),
        ("float64", "trailing_axis"),
    ],
)
def test_extract_layouts_match_reference(semi_layout, desc_layout):
    rng = np.random.default_rng(41)
    semi = peaky(41)
    desc = descriptors(41)
    if semi_layout == "larger":
        semi = np.concatenate([semi, rng.normal(0, 1, (1, 60, 80)).astype(F)])
        semi = np.pad(semi, ((0, 0), (0, 1), (0, 1)), constant_values=F(50))
    elif semi_layout == "strided":
        semi = np.repeat(semi, 2, axis=2)[:, :, ::2]
    else:
        semi = semi.astype(np.float64)
    if desc_layout == "more_channels":
        desc = np.concatenate([desc, rng.normal(0, 1, (44, 60, 80)).astype(F)])
    elif desc_layout == "fortran":
        desc = np.asfortranarray(desc)
    else:
        desc = desc[..., None]
    assert_extract_same(semi, desc, -1)


def test_all_zero_volume_keeps_the_equal_score_survivors_of_the_sort():
    want = assert_extract_same(np.zeros((65, 60, 80), F), descriptors(51), -1)
    assert len(want[2]) == 24736


def test_sort_leaves_seventeen_equal_scores_in_libstdcxx_order():
    columns = np.array(order_by_score(np.full(17, F(0.5)))) + 10
    assert columns.tolist() == [18, 26, 25, 24, 23, 22, 21, 20, 19, 10, 17, 16, 15, 14, 13, 12, 11]


def positions(seed, count):
    """Pixel positions across the image and just outside it, multiples of 8 and odd values."""
    rng = np.random.default_rng(seed)
    xy = np.stack([rng.uniform(-1, 641, count), rng.uniform(-1, 481, count)], axis=1)
    grid = np.stack(np.meshgrid(np.arange(0, 641, 8), np.arange(0, 481, 8)), axis=2).reshape(-1, 2)
    odd = [
        (np.nan, 10), (10, np.nan), (np.nan, np.nan), (np.inf, 5), (5, -np.inf), (-np.inf, np.inf),
        (1e10, -1e10), (-0.5, -0.5), (-1, -1), (-1.5, 481.5), (639.99, 479.99), (640.5, 480.5),
        (631.9, 471.9), (632, 472), (12.9, 20.7), (100.7, 50.2), (3, 63),
    ]
    return np.concatenate([xy, grid, odd]).astype(F)[None]


@pytest.mark.parametrize("grid", [(60, 80), (30, 40), (61, 81)])
def test_extract_descriptor_matches_reference(grid):
    pixels = positions(61, 2000)
    desc = descriptors(62, *grid)
    assert_same(torvane.extract_descriptor(pixels, desc), reference.extract_descriptor(pixels, desc))


@pytest.mark.parametrize(
    "layout",
    ["empty", "batch", "pairs_only", "strided", "fortran", "float64"],
)
def test_extract_descriptor_layouts_match_reference(layout):
    pixels = positions(71, 300)
    pixels = {
        "empty": pixels[:, :0],
        "batch": np.concatenate([pixels, pixels[:, ::-1] + F(1)]),
        "pairs_only": pixels[0],
        "strided": np.repeat(pixels, 2, axis=1)[:, ::2],
        "fortran": np.asfortranarray(pixels),
        "float64": pixels.astype(np.float64) + 1e-9,
    }[layout]
    desc = descriptors(72)
    assert_same(torvane.extract_descriptor(pixels, desc), reference.extract_descriptor(pixels, desc))
