# SPDX-License-Identifier: Apache-2.0
"""uint16 mosaics with bits=: reduced in the extension module exactly as the formula says
(saturate at the depth, keep the top eight bits), whatever the array's layout, and the
per-thread mosaic it reuses never mixes frames."""

import threading

import numpy as np
import pytest

import tarvo


def _reference(deep, bits):
    return (np.minimum(deep.astype(np.uint32), (1 << bits) - 1) >> (bits - 8)).astype(np.uint8)


@pytest.mark.parametrize("bits", [10, 12, 16])
@pytest.mark.parametrize("layout", ["contiguous", "padded rows", "reversed", "big-endian",
                                    "odd width"])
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
    }[layout]
    want = tarvo.convert(_reference(deep, bits), size=(samples // 2, lines // 2), threads=1)
    got = tarvo.convert(deep, size=(samples // 2, lines // 2), threads=1, bits=bits)
    assert got.tobytes() == want.tobytes()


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
