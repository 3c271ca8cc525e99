# SPDX-License-Identifier: Apache-2.0
"""Tarvo's camera pre-processing on NumPy arrays.

The same bytes as the device's pipeline (demosaic of a raw 8-bit Bayer mosaic, fixed 2x/4x
low-pass decimation, white balance, gamma, rotation, final resize), for frames in memory:

    import numpy as np, tarvo
    bayer, order = tarvo.load_mosaic("frame.pgm")           # or any 2-D uint8 array
    rgb = tarvo.convert(bayer, order, size=(480, 270), layout="hwc")
    np.save("frame.npy", rgb)

convert(bayer, ...)        one frame to a new array
Converter(in_size, ...)    one configuration for many frames, optionally into a given array
mosaic(rgb, order)         an RGB picture to its Bayer mosaic
load_mosaic(path, ...)     the inputs the tarvo-host command reads, as a mosaic

Errors raise ValueError (bad arguments, sizes the library cannot reach), MemoryError, or
RuntimeError (a converter busy in another thread, an internal failure), with the library's
status text; the exception's `status` attribute holds the library's status code. A call that
fails never writes to a caller's `out` array.
"""

import errno
import operator
import os
import threading

import numpy as np

from . import _tarvo

#: The library's version, the same as the C library's TARVO_VERSION_STRING.
__version__ = _tarvo.version

__all__ = ["__version__", "convert", "Converter", "mosaic", "load_mosaic", "ORDERS", "LAYOUTS"]

#: Bayer orders by the top-left 2x2 block of the mosaic, read row by row.
ORDERS = ("bggr", "rggb", "grbg", "gbrg")
#: Output layouts: "chw" planar (3, height, width), "hwc" interleaved RGB (height, width, 3).
LAYOUTS = ("chw", "hwc")

_ORDER_FORMATS = {
    "bggr": _tarvo.FORMAT_BAYER_BGGR,
    "rggb": _tarvo.FORMAT_BAYER_RGGB,
    "grbg": _tarvo.FORMAT_BAYER_GRBG,
    "gbrg": _tarvo.FORMAT_BAYER_GBRG,
}
_FORMAT_ORDERS = {v: k for k, v in _ORDER_FORMATS.items()}
_LAYOUT_FORMATS = {"chw": _tarvo.FORMAT_RGB8_PLANAR, "hwc": _tarvo.FORMAT_RGB888}
_STATUS = _tarvo.STATUS
_U32 = 1 << 32


def _fail(status, context, detail=""):
    """Raises the exception for a library status."""
    text = f"{context}: {_tarvo.status_text(status)}"
    if detail:
        text += f": {detail}"
    if status == _STATUS["OUT_OF_MEMORY"]:
        err = MemoryError(text)
    elif status in (_STATUS["BUSY"], _STATUS["STAGE_FAILED"]):
        err = RuntimeError(text)
    else:
        err = ValueError(text)
    err.status = status
    raise err


def _u32(value, name, minimum=0):
    try:
        v = operator.index(value)
    except TypeError:
        raise ValueError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not minimum <= v < _U32:
        raise ValueError(f"{name} must be an integer from {minimum} to {_U32 - 1}, not {v}")
    return v


def _size(value, name):
    try:
        w, h = value
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a (width, height) pair, not {value!r}") from None
    return _u32(w, f"{name} width", 1), _u32(h, f"{name} height", 1)


def _order(order):
    if isinstance(order, str) and order.lower() in _ORDER_FORMATS:
        return _ORDER_FORMATS[order.lower()]
    raise ValueError(f"order must be one of {', '.join(ORDERS)} (any case), not {order!r}")


def _layout(layout):
    if isinstance(layout, str) and layout.lower() in _LAYOUT_FORMATS:
        return layout.lower()
    raise ValueError(f"layout must be 'chw' or 'hwc', not {layout!r}")


def _white_balance(white_balance):
    """Three (sub, add, gain, shift) records as the 12 bytes of the C records, or None."""
    if white_balance is None:
        return None
    if isinstance(white_balance, str):
        if white_balance.lower() == "identity":
            return bytes((0, 0, 1, 0)) * 3
        raise ValueError(f"white_balance must be None, 'identity' or three "
                         f"(sub, add, gain, shift) tuples, not {white_balance!r}")
    try:
        rows = [tuple(operator.index(v) for v in row) for row in white_balance]
    except TypeError:
        rows = None
    if rows is None or len(rows) != 3 or any(len(r) != 4 for r in rows):
        raise ValueError("white_balance must be three (sub, add, gain, shift) tuples of "
                         f"integers (red, green, blue), not {white_balance!r}")
    if any(not 0 <= v <= 255 for r in rows for v in r):
        raise ValueError(f"white_balance values must be 0 to 255, not {rows!r}")
    return bytes(v for r in rows for v in r)


def _gamma(gamma):
    """Three 256-entry tables as 768 bytes, or None."""
    if gamma is None:
        return None
    if isinstance(gamma, str):
        if gamma.lower() == "identity":
            return bytes(range(256)) * 3
        raise ValueError(f"gamma must be None, 'identity', a (256,) or a (3, 256) array, "
                         f"not {gamma!r}")
    g = np.asarray(gamma)
    if g.shape == (256,):
        g = np.broadcast_to(g, (3, 256))
    if g.shape != (3, 256) or g.dtype.kind not in "ui":
        raise ValueError(f"gamma must be an integer array of shape (256,) or (3, 256), not "
                         f"{g.dtype} {g.shape}")
    if g.min() < 0 or g.max() > 255:
        raise ValueError("gamma values must be 0 to 255")
    return g.astype(np.uint8).tobytes()


def _rotation(rotation):
    try:
        return _u32(rotation, "rotation")
    except ValueError as e:
        raise ValueError(f"{e} (degrees clockwise: 0, 90, 180 or 270)") from None


def _mosaic_array(bayer, bits):
    """The mosaic to hand to the library and its depth: the caller's array whenever its rows
    can be read in place (any row stride), otherwise a C-contiguous copy; (array, None) for
    8-bit samples, (array, bits) for a native uint16 array that the converter reduces."""
    a = bayer if isinstance(bayer, np.ndarray) else np.asarray(bayer)
    if a.ndim != 2:
        raise ValueError(f"bayer must be a 2-D array (lines, samples), not {a.ndim}-D")
    unsigned = a.dtype.kind == "u"
    if unsigned and a.dtype.itemsize == 1:
        if bits not in (None, 8):
            raise ValueError(f"bits={bits!r} needs a uint16 array; uint8 samples are 8 bits")
        if a.strides[1] != 1 or a.strides[0] < a.shape[1]:
            a = np.ascontiguousarray(a)
        return a, None
    if unsigned and a.dtype.itemsize == 2:
        if bits not in (10, 12, 16):
            raise ValueError(f"a uint16 mosaic needs bits=10, 12 or 16, not {bits!r}")
        # As the host tool reads deep dumps: stray bits above the depth saturate, then the top
        # eight bits are kept, by the converter's threads as they read each line pair.
        if not a.dtype.isnative:
            a = a.astype(a.dtype.newbyteorder("="))
        if a.strides[1] != 2 or a.strides[0] < 2 * a.shape[1]:
            a = np.ascontiguousarray(a)
        return a, bits
    raise ValueError(f"bayer must be a uint8 array (or uint16 with bits=), not {a.dtype}")


def _unreachable_detail(in_width, in_height, in_format, out_width, out_height, out_format,
                        rotation):
    """The library's sentence on an unreachable size; at a rotation whose orientation alone is
    out of reach, the frame that orientation needs and what the other one makes."""
    status, text = _tarvo.explain(in_width, in_height, in_format, out_width, out_height,
                                  out_format)
    if status == _STATUS["UNREACHABLE_SIZE"] or rotation is None:
        return text
    turned = rotation % 180 == 90
    need = (out_height, out_width) if turned else (out_width, out_height)
    other = (out_width, out_height) if turned else (out_height, out_width)
    _, mid_w, mid_h = _tarvo.intermediate_size(in_width, in_height, *other)
    return (f"at {rotation} degrees the output {out_width}x{out_height} is made from a "
            f"{need[0]}x{need[1]} frame, which the fixed factors do not reach from "
            f"{in_width}x{in_height}; at {'0 and 180' if turned else '90 and 270'} degrees it is "
            f"made from {mid_w}x{mid_h}")


class Converter:
    """Converter(in_size, order, size, layout="chw", white_balance=None, gamma=None, threads=0)

    One conversion set up once for many frames of the same size, without reallocating.

    in_size        (width, height) of the Bayer mosaic in samples and lines, both even.
    order          "bggr", "rggb", "grbg" or "gbrg" (any case): the top-left 2x2 block of the
                   mosaic, read row by row.
    size           (width, height) of the output image. At 0 and 180 degrees it must be at
                   most (in_width / 2, in_height / 2), at 90 and 270 at most (in_height / 2,
                   in_width / 2): the frame is decimated to the smallest exactly reachable size
                   at or above the request (widths in_width / 2, 4, 8, heights in_height / 2,
                   4, 8 where exact) and then resized to it. It is refused when neither
                   orientation works; a run at a rotation whose orientation does not is refused.
    layout         "chw": planar, shape (3, height, width); "hwc": RGB888, shape (height,
                   width, 3).
    white_balance  None for the built-in one, "identity" for none, or three (sub, add, gain,
                   shift) tuples of integers 0..255 for red, green and blue: a sample v becomes
                   min(((max(v - sub, 0) * gain) >> shift) + add, 255).
    gamma          None for the built-in tables, "identity" for tables that change nothing, a
                   (256,) integer array used for all three colours, or a (3, 256) one (red,
                   green, blue); applied after the white balance.
    threads        0: one per processor the process may use; 1: the calling thread only; N:
                   that many. The bytes do not depend on it.

    .run(bayer, rotation=0, out=None, *, bits=None) converts one frame (see its help).
    .output_shape is the shape of the arrays run() returns. .close(), or the end of a `with`
    block, frees the converter and its threads. A pickled converter is its arguments: the
    unpickling side builds a converter of its own. The GIL is released while a frame is
    converted, so threads with converters of their own run in parallel; one converter runs
    one frame at a time, and a second run from another thread meanwhile raises RuntimeError.

    Raises ValueError for bad arguments and sizes (the message names the reachable ones),
    MemoryError when the frame buffers cannot be allocated.
    """

    def __init__(self, in_size, order, size, layout="chw", white_balance=None, gamma=None,
                 threads=0):
        in_w, in_h = _size(in_size, "in_size")
        out_w, out_h = _size(size, "size")
        self._handle = None
        self._open((in_w, in_h, _order(order), out_w, out_h, _layout(layout),
                    _white_balance(white_balance), _gamma(gamma), _u32(threads, "threads")),
                   "tarvo.Converter")

    def _open(self, key, context):
        """Creates the C converter for checked arguments: (in_width, in_height, in_format,
        out_width, out_height, layout, white-balance bytes or None, gamma bytes or None,
        threads)."""
        in_w, in_h, fmt, out_w, out_h, lay, wb, gm, n = key
        self._key = key
        status, handle = _tarvo.create(in_w, in_h, fmt, out_w, out_h, _LAYOUT_FORMATS[lay], wb,
                                       gm, n)
        if status:
            detail = (_unreachable_detail(in_w, in_h, fmt, out_w, out_h, _LAYOUT_FORMATS[lay],
                                          None)
                      if status == _STATUS["UNREACHABLE_SIZE"] else "")
            _fail(status, f"{context}({in_w}x{in_h} to {out_w}x{out_h})", detail)
        self._handle = handle
        self._in_shape = (in_h, in_w)
        self._shape = (3, out_h, out_w) if lay == "chw" else (out_h, out_w, 3)
        self._order = _FORMAT_ORDERS[fmt]
        self._layout = lay

    @property
    def output_shape(self):
        """Shape of the output arrays: (3, height, width) for "chw", (height, width, 3) for
        "hwc"."""
        return self._shape

    @property
    def in_size(self):
        """(width, height) of the mosaics run() takes."""
        return self._in_shape[1], self._in_shape[0]

    @property
    def order(self):
        """The Bayer order, lower case."""
        return self._order

    @property
    def layout(self):
        """"chw" or "hwc"."""
        return self._layout

    @property
    def closed(self):
        """True after close()."""
        return self._handle is None or self._handle.closed

    def run(self, bayer, rotation=0, out=None, *, bits=None):
        """Converts one frame.

        bayer     2-D uint8 array of shape (in_height, in_width), any row stride (a
                  non-contiguous last axis is copied), or uint16 with bits=10, 12 or 16 (values
                  above the depth saturate, then the top 8 bits are kept).
        rotation  degrees clockwise: 0, 90, 180 or 270.
        out       None for a new array, or a writeable C-contiguous uint8 array of
                  .output_shape that is filled and returned; it is left untouched when the call
                  raises.

        Returns a C-contiguous uint8 array of .output_shape, the same bytes as
        tarvo_converter_run with the same arguments. Raises ValueError (bad argument, a
        rotation whose orientation is out of reach, a closed converter), RuntimeError (the
        converter is running a frame in another thread), MemoryError.
        """
        return self._run(bayer, rotation, out, bits, "tarvo.Converter.run")

    def _run(self, bayer, rotation, out, bits, context):
        handle = self._handle
        if handle is None or handle.closed:
            raise ValueError("the converter is closed")
        src, deep_bits = _mosaic_array(bayer, bits)
        if src.shape != self._in_shape:
            raise ValueError(f"bayer has shape {src.shape}, but the converter takes "
                             f"{self._in_shape} (lines, samples)")
        rot = _rotation(rotation)
        if out is None:
            dst = np.empty(self._shape, np.uint8)
        else:
            if (not isinstance(out, np.ndarray) or out.dtype != np.uint8 or
                    out.shape != self._shape or not out.flags.c_contiguous or
                    not out.flags.writeable):
                what = (f"{out.dtype} {out.shape}" + ("" if out.flags.c_contiguous else
                                                      ", not C-contiguous") +
                        ("" if out.flags.writeable else ", read-only")
                        if isinstance(out, np.ndarray) else type(out).__name__)
                raise ValueError(f"out must be a writeable C-contiguous uint8 array of shape "
                                 f"{self._shape}, not {what}")
            if np.may_share_memory(out, src):
                raise ValueError("out overlaps bayer")
            dst = out
        sentence = ""
        if deep_bits is None:
            status = handle.run(src, rot, dst)
        else:
            status, sentence = handle.run_deep(src, deep_bits, rot, dst)
        if status:
            in_h, in_w = self._in_shape
            detail = sentence
            if status == _STATUS["UNREACHABLE_SIZE"]:
                detail = _unreachable_detail(in_w, in_h, self._key[2], self._key[3], self._key[4],
                                             _LAYOUT_FORMATS[self._key[5]], rot)
            elif status == _STATUS["ROTATION_NOT_QUARTER_TURN"]:
                detail = f"{rot} degrees; the rotation must be 0, 90, 180 or 270"
            elif status == _STATUS["BUSY"]:
                detail = "this converter is running a frame in another thread"
            _fail(status, f"{context}(rotation={rot})", detail)
        return dst

    def close(self):
        """Frees the converter and joins its threads; later runs raise ValueError. Closing a
        closed converter does nothing. Raises RuntimeError while another thread runs a frame
        on it."""
        handle = self._handle
        if handle is not None and not handle.close():
            _fail(_STATUS["BUSY"], "tarvo.Converter.close()",
                  "a frame is running on it in another thread")

    def __reduce__(self):
        # A converter travels (pickle, process pools, distributed workers) as its arguments;
        # the other side builds its own.
        return (_converter_from_key, (self._key,))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        in_w, in_h, _, out_w, out_h, lay, wb, gm, n = self._key
        state = " closed" if self.closed else ""
        return (f"<tarvo.Converter {in_w}x{in_h} {self._order} -> {out_w}x{out_h} {lay}, "
                f"threads={n}{state}>")


# One converter per Python thread for convert(): repeated calls with the same arguments (the
# usual case in a data pipeline) neither rebuild it nor restart its threads.
_cache = threading.local()


def _cached_converter(key, context):
    conv = getattr(_cache, "converter", None)
    if conv is not None and conv._key == key and not conv.closed:
        return conv
    if conv is not None:
        _cache.converter = None
        conv.close()
    return _converter_from_key(key, context)


def _converter_from_key(key, context="tarvo.Converter"):
    conv = Converter.__new__(Converter)
    conv._handle = None
    conv._open(key, context)
    return conv


def convert(bayer, order="bggr", size=None, layout="chw", rotation=0, white_balance=None,
            gamma=None, threads=0, *, bits=None):
    """Converts one raw Bayer frame as the device's pipeline does: demosaic, decimation, white
    balance, gamma, rotation and resize.

    bayer          2-D uint8 array (lines, samples), both even, any row stride (a
                   non-contiguous last axis is copied); or uint16 together with bits=10, 12 or
                   16 (values above the depth saturate, then the top 8 bits are kept, as
                   tarvo-host reads deep dumps).
    order          "bggr", "rggb", "grbg" or "gbrg" (any case): the top-left 2x2 block of the
                   mosaic, read row by row.
    size           (width, height) of the output. None: one pixel per 2x2 block,
                   (samples / 2, lines / 2), exchanged at 90 and 270 degrees. Otherwise at most
                   that: the frame is decimated to the smallest exactly reachable size at or
                   above the request (widths samples / 2, 4, 8, heights lines / 2, 4, 8 where
                   exact; at 90 and 270 degrees for the exchanged request) and resized to it.
    layout         "chw": planar, shape (3, height, width); "hwc": RGB888, shape (height,
                   width, 3).
    rotation       degrees clockwise: 0, 90, 180 or 270.
    white_balance  None for the built-in one, "identity" for none, or three (sub, add, gain,
                   shift) tuples of integers 0..255 for red, green and blue: a sample v becomes
                   min(((max(v - sub, 0) * gain) >> shift) + add, 255).
    gamma          None for the built-in tables, "identity" for tables that change nothing, a
                   (256,) integer array for all three colours, or a (3, 256) one (red, green,
                   blue); applied after the white balance.
    threads        0: one per processor the process may use; 1: the calling thread only; N:
                   that many. The bytes do not depend on it.

    Returns a new C-contiguous uint8 array owned by NumPy, byte for byte what
    tarvo_converter_run gives with the same arguments (and, with the built-in tables, what a
    frame streamed through the library's line interface gives, for sizes it accepts). The GIL is released during
    the conversion. Each Python thread keeps its last converter, so a series of calls with the
    same arguments pays the set-up once; use tarvo.Converter to reuse an output array too.

    Raises ValueError for bad arguments and unreachable sizes (the message names the reachable
    ones), MemoryError when the buffers cannot be allocated.
    """
    src, deep_bits = _mosaic_array(bayer, bits)
    rot = _rotation(rotation)
    lines, samples = src.shape
    if size is None:
        size = (lines // 2, samples // 2) if rot % 180 == 90 else (samples // 2, lines // 2)
    out_w, out_h = _size(size, "size")
    key = (samples, lines, _order(order), out_w, out_h, _layout(layout),
           _white_balance(white_balance), _gamma(gamma), _u32(threads, "threads"))
    conv = _cached_converter(key, "tarvo.convert")
    _cache.converter = conv
    return conv._run(src, rot, None, deep_bits, "tarvo.convert")


def mosaic(rgb, order):
    """The Bayer mosaic of an RGB picture, for tests and simulations: each sample keeps the one
    colour that `order` ("bggr", "rggb", "grbg", "gbrg", any case) places there. `rgb` is an
    (height, width, 3) uint8 array with even height and width; the result is a new (height,
    width) uint8 array. No gamma or white balance is undone: the picture's values are taken as
    sensor values.
    """
    fmt = _order(order)
    a = np.asarray(rgb)
    if a.dtype != np.uint8 or a.ndim != 3 or a.shape[2] != 3:
        raise ValueError(f"rgb must be a (height, width, 3) uint8 array, not {a.dtype} {a.shape}")
    if a.shape[0] % 2 or a.shape[1] % 2 or a.shape[0] == 0 or a.shape[1] == 0:
        raise ValueError(f"rgb is {a.shape[1]}x{a.shape[0]}: a Bayer mosaic needs an even width "
                         "and height of at least 2")
    return _tarvo.mosaic(np.ascontiguousarray(a), fmt)


def load_mosaic(path=None, *, order=None, size=None, bits=None, stride=None, kind=None,
                packing=None, picture_as_sensor=False):
    """Reads an input as the tarvo-host command does and returns its 8-bit Bayer mosaic (a new
    (lines, samples) uint8 array) and its order ("bggr", ...). The kind comes from the file's
    extension unless `kind` says it ("camera", "dump", "npy", "pgm", "png", "ppm", "builtin"):

    - camera raws (.dng, .nef, .cr2, .arw, ...) through LibRaw when the module was built with
      it: the visible area, the order from the file's colour filter pattern (cropped by a line
      or sample when needed), black and white levels applied, scaled to 8 bits;
    - raw dumps (.bin, .dump, .bayer, or any file given a size): size=(width, height), bits=8,
      10, 12 or 16 (above 8: 16-bit little-endian containers, or packing="mipi" for MIPI
      CSI-2 RAW10/RAW12 lines; the top 8 bits kept), stride=bytes per line, order=;
    - PGM mosaics (P5, 8 or 16 bit), .npy mosaics (2-D uint8, or uint16 with bits=) and grey
      PNGs, with order=; deeper samples keep their top 8 bits (only a PGM maxval that is not
      2**k - 1 is scaled);
    - colour pictures (PNG, PPM; 16-bit ones read as stored), cropped to even sizes and mosaiced into order= as the command does:
      a picture holds display values, so they are first turned into the sensor values that
      the built-in white balance and gamma map back to them (converting with the defaults
      then gives the picture back, within a few levels); picture_as_sensor=True mosaics the
      values as they are, like tarvo.mosaic;
    - path None: the command's built-in 1920x1080 BGGR scene.

    order defaults to "bggr" where the file does not say it. Raises FileNotFoundError for a
    missing file and ValueError, with the reader's sentence, for anything wrong with the input.
    """
    if path is not None:
        path = os.fspath(path)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if not os.path.exists(path):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), path)
    fmt = None if order is None else _order(order)
    if kind is not None and not isinstance(kind, str):
        raise ValueError(f"kind must be a string, not {kind!r}")
    wh = None if size is None else _size(size, "size")
    b = None if bits is None else _u32(bits, "bits")
    s = None if stride is None else _u32(stride, "stride", 1)
    if packing is not None and not isinstance(packing, str):
        raise ValueError(f"packing must be 'container' or 'mipi', not {packing!r}")
    array, found, _info = _tarvo.load_mosaic(path, kind or "", wh, fmt, b, s, packing or "",
                                             bool(picture_as_sensor))
    return array, _FORMAT_ORDERS[found]
