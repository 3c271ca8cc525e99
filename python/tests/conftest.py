# SPDX-License-Identifier: Apache-2.0
"""Shared helpers of the binding's tests: the C converter called directly through ctypes, the
streaming path through the tarvo-host command, and frames to feed them."""

import ctypes
import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

import tarvo
from tarvo import _capi

_FORMATS = {"bggr": 0, "rggb": 1, "grbg": 2, "gbrg": 3}
_PLANAR, _RGB888 = 4, 5


def c_convert(bayer, order, size, layout="chw", rotation=0, white_balance=None, gamma=None,
              threads=1):
    """One frame through tarvo_converter_create/run, as a C caller makes the calls."""
    lib = _capi.library()
    lines, samples = bayer.shape
    out_w, out_h = size
    wb = gm = None
    cfg = _capi.ConverterConfig(samples, lines, _FORMATS[order], out_w, out_h,
                  _PLANAR if layout == "chw" else _RGB888, None, None, threads)
    if white_balance is not None:
        wb = (ctypes.c_uint8 * 12)(*[v for row in white_balance for v in row])
        cfg.white_balance = ctypes.cast(wb, ctypes.c_void_p)
    if gamma is not None:
        g = np.ascontiguousarray(np.broadcast_to(np.asarray(gamma, np.uint8), (3, 256)))
        gm = (ctypes.c_uint8 * 768).from_buffer_copy(g.tobytes())
        cfg.gamma = ctypes.cast(gm, ctypes.c_void_p)
    conv = ctypes.c_void_p()
    status = lib.tarvo_converter_create(ctypes.byref(cfg), ctypes.byref(conv))
    assert status == 0, tarvo._tarvo.status_text(status)
    try:
        out = np.empty(3 * out_w * out_h, np.uint8)
        status = lib.tarvo_converter_run(conv, bayer.ctypes.data, bayer.strides[0], rotation,
                                         out.ctypes.data, out.size)
        assert status == 0, tarvo._tarvo.status_text(status)
    finally:
        lib.tarvo_converter_destroy(conv)
    return out.reshape((3, out_h, out_w) if layout == "chw" else (out_h, out_w, 3))


def write_pgm(path, mosaic):
    lines, samples = mosaic.shape
    deep = mosaic.dtype == np.uint16
    with open(path, "wb") as f:
        f.write(f"P5\n{samples} {lines}\n{65535 if deep else 255}\n".encode())
        f.write(mosaic.astype(">u2").tobytes() if deep else mosaic.tobytes())


def read_pgm(path):
    """An 8-bit P5 file as written by the host tool (single-space header)."""
    data = pathlib.Path(path).read_bytes()
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", data)
    assert header, f"{path} is no 8-bit PGM"
    width, height = int(header[1]), int(header[2])
    return np.frombuffer(data[header.end():], np.uint8).reshape(height, width)


@pytest.fixture(scope="session")
def host_tool():
    """The tarvo-host command of the same build: the library's streaming entry points."""
    path = os.environ.get("TARVO_HOST")
    if not path:
        build = pathlib.Path(tarvo.__file__).resolve().parents[2]
        path = str(build / "tools" / "tarvo_host" / "tarvo-host")
    if not os.access(path, os.X_OK):
        pytest.skip(f"no tarvo-host at {path} (set TARVO_HOST)")
    return path


@pytest.fixture
def stream_convert(host_tool, tmp_path):
    """One frame delivered line pair by line pair through the streaming entry points."""
    def run(bayer, order, size, layout="chw", rotation=0):
        pgm, npy = tmp_path / "in.pgm", tmp_path / "out.npy"
        write_pgm(pgm, bayer)
        subprocess.run([host_tool, "--input", str(pgm), "--format", order, "--out-size",
                        f"{size[0]}x{size[1]}", "--out-format",
                        "planar" if layout == "chw" else "rgb888", "--rotate", str(rotation),
                        "--output", str(npy), "--quiet"], check=True)
        return np.load(npy)
    return run


def random_frame(lines, samples, seed=0):
    return np.random.default_rng(seed).integers(0, 256, (lines, samples), np.uint8)


@pytest.fixture(scope="session")
def scene():
    """The host tool's built-in 1920x1080 BGGR scene."""
    frame, order = tarvo.load_mosaic()
    assert order == "bggr"
    return frame
