"""What a call of either function must give for any arguments.

Mirrors the argument conversion (NumPy's float32 conversion for the arrays,
the interpreter's number conversions for the scalars), then the module's
checks of the converted arrays in the order in which the module meets them,
and hands input that passes to the NumPy re-implementation. An outcome is a
pair: ("result", value) or (exception type, message).
"""

import warnings

import numpy as np

import reference

REFUSED = object()
OMITTED = object()

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
SEMI_AXIS_LIMIT = 2**32 - 1
GRID_AXIS_LIMIT = 2**31 - 1

EXTRACT_SIGNATURE = (
    "(semi_numpy: numpy.ndarray[numpy.float32], coarse_desc: numpy.ndarray[numpy.float32], "
    "max_kepoint_num: int = 500, use_subpixel: bool = 1, conf_thresh: float = 0.015) -> tuple"
)
DESCRIPTOR_SIGNATURE = (
    "(pixel_numpy: numpy.ndarray[numpy.float32], coarse_desc_numpy: numpy.ndarray[numpy.float32])"
    " -> numpy.ndarray[numpy.float32]"
)
EXTRACT_PARAMETERS = ("semi_numpy", "coarse_desc", "max_kepoint_num", "use_subpixel", "conf_thresh")
EXTRACT_DEFAULTS = {"max_kepoint_num": 500, "use_subpixel": 1, "conf_thresh": 0.015}
DESCRIPTOR_PARAMETERS = ("pixel_numpy", "coarse_desc_numpy")

TEXT_TYPES = (str, bytes, bytearray)


class Refusal(Exception):
    """An outcome other than a result, found while following the module's steps."""

    def __init__(self, kind, message):
        super().__init__(message)
        self.outcome = (kind, message)


def load_array(value):
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        try:
            return np.asarray(value, dtype=np.float32)
        except Exception:  # whatever NumPy raises, the argument does not load
            return REFUSED


def has_number_slot(value, *slots):
    return any(hasattr(type(value), slot) for slot in slots)


def load_int(value):
    if isinstance(value, float) or isinstance(value, TEXT_TYPES) or value is None:
        return REFUSED
    if not has_number_slot(value, "__index__", "__int__", "__float__"):
        return REFUSED
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            number = int(value)
        except Exception:
            return REFUSED
    return number if INT32_MIN <= number <= INT32_MAX else REFUSED


def load_bool(value):
    if value is True or value is False:
        return value
    if value is None:
        return False
    if not has_number_slot(value, "__bool__"):
        return REFUSED
    try:
        return bool(value)
    except Exception:
        return REFUSED


def load_float(value):
    if isinstance(value, TEXT_TYPES) or value is None:
        return REFUSED
    try:
        number = float(value)
    except Exception:
        return REFUSED
    with np.errstate(over="ignore"):
        return np.float32(number)


def invoked_with(args, kwargs):
    def shown(value):
        try:
            return repr(value)
        except Exception:
            return "<repr raised Error>"

    text = ", ".join(shown(a) for a in args)
    if kwargs:
        if args:
            text += "; "
        text += "kwargs: " + ", ".join("%s=%s" % (k, shown(v)) for k, v in kwargs.items())
    return text


def incompatible(name, signature, args, kwargs):
    return (
        TypeError,
        "%s(): incompatible function arguments. The following argument types are supported:\n"
        "    1. %s\n\nInvoked with: %s" % (name, signature, invoked_with(args, kwargs)),
    )


def bound(parameters, defaults, args, kwargs):
    values = dict(zip(parameters, args))
    values.update(kwargs)
    for name, default in defaults.items():
        values.setdefault(name, default)
    return [values[name] for name in parameters]


def axis_error(axis, ndim):
    return Refusal(IndexError, "invalid axis: %d (ndim = %d)" % (axis, ndim))


def shape_error(name, must, array):
    return Refusal(ValueError, "%s must %s; got shape %s" % (name, must, str(array.shape)))


def check_unit_trailing_axes(array, name):
    if any(size != 1 for size in array.shape[3:]):
        raise shape_error(name, "have size 1 along every axis after the third", array)


def check_detector(semi):
    if semi.ndim < 3:
        raise axis_error(semi.ndim, semi.ndim)
    channels, rows, cols = semi.shape[:3]
    if channels < 65 or rows < 60 or cols < 80:
        raise shape_error(
            "semi_numpy",
            "have at least 65 \u00d7 60 \u00d7 80 values along its first three axes",
            semi,
        )
    check_unit_trailing_axes(semi, "semi_numpy")
    if max(channels, rows, cols) > SEMI_AXIS_LIMIT:
        raise shape_error(
            "semi_numpy", "have at most 4294967295 values along each of its first three axes", semi
        )


def check_descriptor_volume(desc, name, described):
    """`described` is called only when the count of descriptors to make matters."""
    if desc.ndim < 3:
        raise axis_error(1 if desc.ndim < 2 else 2, desc.ndim)
    rows, cols = desc.shape[1], desc.shape[2]
    if desc.shape[0] < 256:
        raise shape_error(name, "have at least 256 channels along its first axis", desc)
    check_unit_trailing_axes(desc, name)
    if max(rows, cols) > GRID_AXIS_LIMIT:
        raise shape_error(
            name, "have at most 2147483647 cells along its second and third axes", desc
        )
    if (rows == 0 or cols == 0) and described() > 0:
        raise shape_error(
            name,
            "have at least one cell along its second and third axes when there is something "
            "to describe",
            desc,
        )


def converted(loaders, values):
    loaded = [load(v) for load, v in zip(loaders, values)]
    return None if any(v is REFUSED for v in loaded) else loaded


def expected_extract(args, kwargs):
    values = bound(EXTRACT_PARAMETERS, EXTRACT_DEFAULTS, args, kwargs)
    loaded = converted([load_array, load_array, load_int, load_bool, load_float], values)
    if loaded is None:
        return incompatible("extract", EXTRACT_SIGNATURE, args, kwargs)
    semi, desc, max_kepoint_num, use_subpixel, conf_thresh = loaded
    try:
        check_detector(semi)
        semi = semi.reshape(semi.shape[:3])

        def keypoint_count():
            probe = np.ones((256, 2, 2), np.float32)
            kept = reference.extract(semi, probe, max_kepoint_num, use_subpixel, conf_thresh)
            return len(kept[2])

        check_descriptor_volume(desc, "coarse_desc", keypoint_count)
    except Refusal as refusal:
        return refusal.outcome
    return "result", reference.extract(semi, desc, max_kepoint_num, use_subpixel, conf_thresh)


def expected_extract_descriptor(args, kwargs):
    values = bound(DESCRIPTOR_PARAMETERS, {}, args, kwargs)
    loaded = converted([load_array, load_array], values)
    if loaded is None:
        return incompatible("extract_descriptor", DESCRIPTOR_SIGNATURE, args, kwargs)
    pixels, desc = loaded
    try:
        if pixels.ndim < 2:
            raise axis_error(pixels.ndim, pixels.ndim)
        count = pixels.shape[1]
        if count > INT32_MAX:
            raise shape_error(
                "pixel_numpy", "have at most 2147483647 positions along its second axis", pixels
            )
        if pixels.size < 2 * count:
            raise shape_error(
                "pixel_numpy",
                "hold at least 2 \u00d7 %d values for its %d positions along its second axis"
                % (count, count),
                pixels,
            )
        check_descriptor_volume(desc, "coarse_desc_numpy", lambda: count)
    except Refusal as refusal:
        return refusal.outcome
    return "result", reference.extract_descriptor(pixels, desc)
