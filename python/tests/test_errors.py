# SPDX-License-Identifier: Apache-2.0
"""Every refusal of the binding: its exception, its message and its status, and that a failed
run leaves the caller's output array as it was."""

import os
import subprocess
import sys

import numpy as np
import pytest

import tarvo
from conftest import random_frame

STATUS = tarvo._tarvo.STATUS
FRAME = random_frame(48, 64)
FRAME16 = FRAME.astype(np.uint16) << 2

# (name, call, exception, words the message must hold, library status or None)
CONVERT_ROWS = [
    ("3-D input", lambda: tarvo.convert(FRAME[None]), ValueError, "2-D", None),
    ("float input", lambda: tarvo.convert(FRAME.astype(np.float32)), ValueError, "float32",
     None),
    ("uint16 without bits", lambda: tarvo.convert(FRAME16), ValueError, "bits=10, 12 or 16",
     None),
    ("uint16 with bits=9", lambda: tarvo.convert(FRAME16, bits=9), ValueError, "bits=10", None),
    ("uint8 with bits", lambda: tarvo.convert(FRAME, bits=12), ValueError, "uint16", None),
    ("unknown order", lambda: tarvo.convert(FRAME, "brgg"), ValueError, "bggr, rggb", None),
    ("order not a string", lambda: tarvo.convert(FRAME, 0), ValueError, "order", None),
    ("unknown layout", lambda: tarvo.convert(FRAME, layout="nchw"), ValueError, "'chw' or 'hwc'",
     None),
    ("size not a pair", lambda: tarvo.convert(FRAME, size=32), ValueError, "(width, height)",
     None),
    ("zero width", lambda: tarvo.convert(FRAME, size=(0, 4)), ValueError, "size width", None),
    ("float height", lambda: tarvo.convert(FRAME, size=(4, 2.5)), ValueError, "integer", None),
    ("negative rotation", lambda: tarvo.convert(FRAME, rotation=-90), ValueError,
     "0, 90, 180 or 270", None),
    ("negative threads", lambda: tarvo.convert(FRAME, threads=-1), ValueError, "threads", None),
    ("white balance of two colours", lambda: tarvo.convert(FRAME, white_balance=[(0, 0, 1, 0)] *
                                                           2), ValueError, "three", None),
    ("white balance value 256", lambda: tarvo.convert(
        FRAME, white_balance=[(0, 0, 256, 0)] * 3), ValueError, "0 to 255", None),
    ("white balance word", lambda: tarvo.convert(FRAME, white_balance="none"), ValueError,
     "identity", None),
    ("gamma of 255 entries", lambda: tarvo.convert(FRAME, gamma=np.arange(255)), ValueError,
     "(3, 256)", None),
    ("gamma value 300", lambda: tarvo.convert(FRAME, gamma=np.full(256, 300)), ValueError,
     "0 to 255", None),
    ("gamma of floats", lambda: tarvo.convert(FRAME, gamma=np.linspace(0, 255, 256)),
     ValueError, "integer", None),
    # From here the library itself refuses.
    ("odd input width", lambda: tarvo.convert(random_frame(48, 63), size=(8, 8)), ValueError,
     "", "BAD_SIZE"),
    ("threads above the limit", lambda: tarvo.convert(FRAME, size=(8, 8), threads=100000),
     ValueError, "", "BAD_ARGUMENT"),
    ("rotation 45", lambda: tarvo.convert(FRAME, size=(8, 8), rotation=45), ValueError, "",
     "ROTATION_NOT_QUARTER_TURN"),
    ("larger than the input allows", lambda: tarvo.convert(FRAME, size=(40, 30)), ValueError,
     "40x30 is out of reach from 64x48; reachable widths 32, 16, 8 (input width / 2, 4, 8), "
     "heights 24, 12, 6", "UNREACHABLE_SIZE"),
    ("out of reach turned", lambda: tarvo.convert(FRAME, size=(32, 24), rotation=90), ValueError,
     "at 90 degrees the output 32x24 is made from a 24x32 frame, which the fixed factors do not "
     "reach from 64x48; at 0 and 180 degrees it is made from 32x24", "UNREACHABLE_SIZE"),
    ("mosaic of a grey image", lambda: tarvo.mosaic(FRAME, "bggr"), ValueError, "(height, width,"
     " 3)", None),
    ("mosaic of odd size", lambda: tarvo.mosaic(np.zeros((3, 4, 3), np.uint8), "bggr"),
     ValueError, "even", None),
    ("mosaic into an unknown order", lambda: tarvo.mosaic(np.zeros((2, 2, 3), np.uint8), "rgb"),
     ValueError, "order", None),
]


@pytest.mark.parametrize("name,call,error,words,status", CONVERT_ROWS,
                         ids=[r[0] for r in CONVERT_ROWS])
def test_refusals(name, call, error, words, status):
    with pytest.raises(error) as info:
        call()
    assert words in str(info.value)
    if status is not None:
        assert info.value.status == STATUS[status]
        assert tarvo._tarvo.status_text(STATUS[status]) in str(info.value)


def _conv():
    return tarvo.Converter((64, 48), "bggr", (32, 12), "hwc")


RUN_ROWS = [
    ("wrong input shape", lambda c, o: c.run(FRAME[:46], out=o), "(46, 64)"),
    ("wrong input shape turned", lambda c, o: c.run(FRAME.T.copy(), out=o), "(48, 64)"),
    ("out of the wrong shape", lambda c, o: c.run(FRAME, out=o[:6]), "shape (12, 32, 3)"),
    ("out of the wrong type", lambda c, o: c.run(FRAME, out=o.astype(np.uint16)), "uint16"),
    ("out not contiguous", lambda c, o: c.run(FRAME, out=np.zeros((12, 64, 3), np.uint8)[:, ::2]),
     "not C-contiguous"),
    ("out read-only", lambda c, o: c.run(
        FRAME, out=np.lib.stride_tricks.as_strided(o, writeable=False)), "read-only"),
    ("out a list", lambda c, o: c.run(FRAME, out=o.tolist()), "list"),
    ("unreachable turn", lambda c, o: c.run(FRAME, 270, out=o), "at 270 degrees"),
    ("rotation 100", lambda c, o: c.run(FRAME, 100, out=o), ""),
]


@pytest.mark.parametrize("name,call,words", RUN_ROWS, ids=[r[0] for r in RUN_ROWS])
def test_failed_runs_write_nothing(name, call, words):
    with _conv() as conv:
        out = np.full(conv.output_shape, 0x5A, np.uint8)
        with pytest.raises(ValueError) as info:
            call(conv, out)
        assert words in str(info.value)
        assert (out == 0x5A).all()


def test_overlap_check_sees_shared_memory():
    buf = np.zeros(48 * 64, np.uint8)
    with _conv() as conv, pytest.raises(ValueError, match="overlaps"):
        conv.run(buf.reshape(48, 64), out=buf[:1152].reshape(12, 32, 3))


def test_converter_refusals_at_creation():
    with pytest.raises(ValueError) as info:
        tarvo.Converter((64, 48), "bggr", (40, 30))
    assert info.value.status == STATUS["UNREACHABLE_SIZE"]
    assert "reachable widths 32, 16, 8" in str(info.value)
    with pytest.raises(ValueError, match="in_size"):
        tarvo.Converter((64,), "bggr", (8, 8))
    with pytest.raises(ValueError) as info:
        tarvo.Converter((64, 47), "bggr", (8, 8))
    assert info.value.status == STATUS["BAD_SIZE"]


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves more address space than the limit allows")
def test_failed_allocation_raises_memory_error():
    # In a process limited to 1 GiB of address space the buffers of a 32767x32767 output cannot
    # be had.
    code = """if True:
        import resource, numpy as np, tarvo
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        try:
            tarvo.Converter((65534, 65534), "bggr", (32767, 32767), threads=1)
        except MemoryError as e:
            assert e.status == tarvo._tarvo.STATUS["OUT_OF_MEMORY"], e
            print("MemoryError:", e)
    """
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "MemoryError: tarvo.Converter(65534x65534 to 32767x32767): " in done.stdout
