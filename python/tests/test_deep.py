# SPDX-License-Identifier: Apache-2.0
"""uint16 mosaics with bits=: reduced by the converter exactly as the formula says (saturate
at the depth, keep the top eight bits), whatever the array's layout, from any thread."""

import threading

import numpy as np
import pytest

import tarvo


def _reference(deep, bits):
    return (np.minimum(deep.astype(np.uint32), (1 << bits) - 1) >> (bits - 8)).astype(np.uint8)


@pytest.mark.parametrize("bits", [10, 12, 16])
@pytest.mark.parametrize("layout", ["contiguous", "padded rows", "reversed", "big-endian",
                                    "odd width", "odd address"])
def test_deep_frames_reduce_as_the_formula_says(bits, layout):
    rng = np.random.default_rng(bits)
    lines, samples = (40, 30) if layout == "odd width" else (48, 64)
    # all 16-bit values, so that samples above the depth saturate
    full = rng.integers(0, 1 << 16, (lines, samples + 16), np.uint16)
    deep = {
        "contiguous": np.ascontiguousarray(full[:, :samples]),
        "padded rows": full[:, :samples],
        "reversed": full[:, samples - 1 :: -1][:, :samples],
        "big-endian": full[:, :samples].astype(">u2"),
        "odd width": full[:, 3 : 3 + samples],
        # rows that start at odd addresses, read in place
        "odd address": np.frombuffer(b"\0" + full[:, :samples].tobytes(), np.uint16, offset=1)
        .reshape(lines, samples),
    }[layout]
    want = tarvo.convert(_reference(deep, bits), size=(samples // 2, lines // 2), threads=1)
    got = tarvo.convert(deep, size=(samples // 2, lines // 2), threads=1, bits=bits)
    assert got.tobytes() == want.tobytes()
    with tarvo.Converter((samples, lines), "bggr", (samples // 4, lines // 4), "hwc",
                         threads=3) as conv:
        out = np.empty(conv.output_shape, np.uint8)
        for rotation in (0, 90, 180, 270):
            if rotation % 180 and samples != lines:
                continue
            want = conv.run(_reference(deep, bits), rotation)
            assert conv.run(deep, rotation, out=out, bits=bits) is out
            assert out.tobytes() == want.tobytes()


def test_refused_deep_runs_say_why_and_leave_out_alone():
    deep = np.zeros((32, 64), np.uint16)
    with tarvo.Converter((64, 32), "bggr", (32, 16)) as conv:
        out = np.full(conv.output_shape, 7, np.uint8)
        # 90 degrees would need a 16x32 frame, which the fixed factors do not reach
        with pytest.raises(ValueError, match="16x32"):
            conv.run(deep, 90, out=out, bits=12)
        with pytest.raises(ValueError, match="rotation must be"):
            conv.run(deep, 45, out=out, bits=12)
        assert (out == 7).all()


def test_frames_of_two_shapes_in_turn_and_in_two_threads():
    rng = np.random.default_rng(7)
    frames = [rng.integers(0, 1024, shape, np.uint16) for shape in ((48, 64), (96, 128)) * 3]
    want = [tarvo.convert(_reference(f, 10), threads=1).tobytes() for f in frames]
    assert [tarvo.convert(f, threads=1, bits=10).tobytes() for f in frames] == want
    got = [[], []]

    def work(k):
        for _ in range(20):
            got[k].append([tarvo.convert(f, threads=1, bits=10).tobytes() for f in frames])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == want for k in range(2) for r in got[k])
