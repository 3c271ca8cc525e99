# SPDX-License-Identifier: Apache-2.0
"""tarvo.mosaic and tarvo.load_mosaic: the colours at each position, and the host tool's
readers as seen from Python."""

import subprocess

import numpy as np
import pytest

import tarvo
from conftest import read_pgm, write_pgm

R, G, B = 0, 1, 2
# The channel at (row, column) of the top-left 2x2 block.
BLOCKS = {
    "bggr": ((B, G), (G, R)),
    "rggb": ((R, G), (G, B)),
    "grbg": ((G, R), (B, G)),
    "gbrg": ((G, B), (R, G)),
}


@pytest.mark.parametrize("order", sorted(BLOCKS))
def test_mosaic_keeps_the_colour_of_each_position(order):
    rgb = np.random.default_rng(1).integers(0, 256, (6, 10, 3), np.uint8)
    got = tarvo.mosaic(rgb, order.upper())
    assert got.shape == (6, 10) and got.dtype == np.uint8
    for dy in (0, 1):
        for dx in (0, 1):
            np.testing.assert_array_equal(got[dy::2, dx::2], rgb[dy::2, dx::2, BLOCKS[order][dy][dx]])
    # A view of the picture gives the same mosaic as a copy of it.
    wide = np.zeros((6, 20, 3), np.uint8)
    wide[:, ::2] = rgb
    np.testing.assert_array_equal(tarvo.mosaic(wide[:, ::2], order), got)


def _write_ppm(path, rgb):
    with open(path, "wb") as f:
        f.write(f"P6\n{rgb.shape[1]} {rgb.shape[0]}\n255\n".encode())
        f.write(rgb.tobytes())


def test_pgm_mosaics_8_and_16_bit(tmp_path):
    m8 = np.random.default_rng(2).integers(0, 256, (12, 16), np.uint8)
    write_pgm(tmp_path / "a.pgm", m8)
    got, order = tarvo.load_mosaic(tmp_path / "a.pgm", order="GRBG")
    assert order == "grbg"
    np.testing.assert_array_equal(got, m8)
    # 16-bit samples keep their top 8 bits, as every deep input does.
    m16 = np.array([[0, 128, 129, 65535], [257, 32767, 32768, 65279]], np.uint16)
    write_pgm(tmp_path / "b.pgm", m16)
    got, order = tarvo.load_mosaic(str(tmp_path / "b.pgm"))
    assert order == "bggr"
    np.testing.assert_array_equal(got, [[0, 0, 0, 255], [1, 127, 128, 254]])


# Sizes of one sample line up to frames that the reader takes in several blocks of 256 KiB,
# widths that are no multiple of the vector; every 16-bit value, so that stray bits above a
# maxval of 2^k - 1 count as the maximum.
@pytest.mark.parametrize("maxval", [511, 1023, 4095, 65535])
@pytest.mark.parametrize("shape", [(2, 2), (6, 130), (140, 1030)])
def test_16_bit_pgm_keeps_the_top_bits(tmp_path, maxval, shape):
    samples = np.random.default_rng(maxval).integers(0, 1 << 16, shape).astype(">u2")
    path = tmp_path / "d.pgm"
    path.write_bytes(f"P5\n{shape[1]} {shape[0]}\n{maxval}\n".encode() + samples.tobytes())
    want = (np.minimum(samples.astype(np.uint32), maxval) >> (maxval.bit_length() - 8))
    got, _ = tarvo.load_mosaic(path)
    np.testing.assert_array_equal(got, want.astype(np.uint8))


@pytest.mark.parametrize("shape", [(2, 2), (140, 1030)])
@pytest.mark.parametrize("maxval", [255, 1023])
def test_truncated_pgm_is_refused(tmp_path, shape, maxval):
    dtype = np.uint8 if maxval == 255 else ">u2"
    body = np.zeros(shape, dtype).tobytes()
    path = tmp_path / "t.pgm"
    path.write_bytes(f"P5\n{shape[1]} {shape[0]}\n{maxval}\n".encode() + body[:-1])
    with pytest.raises(ValueError, match="sample bytes, the file has"):
        tarvo.load_mosaic(path)


@pytest.mark.parametrize("bits,stride", [(8, None), (8, 20), (12, None), (16, 40)])
def test_raw_dumps(tmp_path, bits, stride):
    samples = np.random.default_rng(bits).integers(0, 1 << bits, (6, 16))
    wide = bits > 8
    row = samples.astype("<u2" if wide else "u1").tobytes()
    line = 16 * (2 if wide else 1)
    step = stride or line
    data = b"".join(row[y * line:(y + 1) * line].ljust(step, b"\x99") for y in range(6))
    (tmp_path / "f.bin").write_bytes(data)
    got, order = tarvo.load_mosaic(tmp_path / "f.bin", size=(16, 6), bits=bits, stride=stride,
                                   order="gbrg")
    assert order == "gbrg"
    np.testing.assert_array_equal(got, samples >> (bits - 8))


def test_picture_is_mosaiced_as_the_tool_does(tmp_path, host_tool):
    rgb = np.random.default_rng(4).integers(0, 256, (7, 9, 3), np.uint8)  # odd: cropped
    _write_ppm(tmp_path / "p.ppm", rgb)
    subprocess.run([host_tool, "--input", str(tmp_path / "p.ppm"), "--format", "rggb",
                    "--mosaic-only", "--dump-mosaic", str(tmp_path / "m.pgm"), "--quiet"],
                   check=True)
    got, order = tarvo.load_mosaic(tmp_path / "p.ppm", order="rggb")
    assert order == "rggb"
    np.testing.assert_array_equal(got, read_pgm(tmp_path / "m.pgm"))
    # As sensor values the picture is only sampled, and that is not what the default gave.
    plain, _ = tarvo.load_mosaic(tmp_path / "p.ppm", order="rggb", picture_as_sensor=True)
    np.testing.assert_array_equal(plain, tarvo.mosaic(rgb[:6, :8], "rggb"))
    assert not np.array_equal(plain, got)


def test_builtin_scene():
    frame, order = tarvo.load_mosaic()
    assert (frame.shape, order) == ((1080, 1920), "bggr")
    again, _ = tarvo.load_mosaic(kind="builtin")
    np.testing.assert_array_equal(frame, again)


LOAD_ROWS = [
    ("dump without size", "f.bin", {}, "size=(width, height)"),
    ("dump of the wrong length", "f.bin", {"size": (4, 4)}, "need 16"),
    ("odd size", "f.bin", {"size": (3, 4)}, "even width and height"),
    ("stride below a line", "f.bin", {"size": (4, 2), "stride": 3}, "stride 3 is shorter"),
    ("bits on a PGM", "m.pgm", {"bits": 10}, "raw dumps only"),
    ("unknown packing", "f.bin", {"size": (4, 2), "packing": "csi"}, "'container' or 'mipi'"),
    ("MIPI packing of 8 bits", "f.bin", {"size": (4, 2), "packing": "mipi"}, "bits 10 or 12"),
    ("unknown extension", "f.xyz", {}, "kind='camera'"),
    ("unknown kind", "f.bin", {"kind": "jpeg"}, "kind must be"),
    ("size of a PGM that differs", "m.pgm", {"size": (6, 2)}, "size 6x2 does not match"),
    ("not a camera raw", "t.dng", {}, "t.dng"),
]


@pytest.mark.parametrize("name,file,kwargs,words", LOAD_ROWS, ids=[r[0] for r in LOAD_ROWS])
def test_load_refusals(tmp_path, name, file, kwargs, words):
    (tmp_path / "f.bin").write_bytes(bytes(8))
    (tmp_path / "f.xyz").write_bytes(bytes(8))
    (tmp_path / "t.dng").write_bytes(b"this is no camera raw")
    write_pgm(tmp_path / "m.pgm", np.zeros((2, 4), np.uint8))
    with pytest.raises(ValueError) as info:
        tarvo.load_mosaic(tmp_path / file, **kwargs)
    assert words in str(info.value)


def test_missing_file():
    with pytest.raises(FileNotFoundError):
        tarvo.load_mosaic("/nonexistent/frame.pgm")
