#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""tarvo.load_mosaic of 1920x1080 PGM mosaics (8 and 16 bits per sample) against np.fromfile
of the same file, both from the page cache, interleaved call by call.

    PYTHONPATH=build/python /usr/bin/python3 python/bench_readers.py [--rounds 5] [--calls 200]

np.fromfile reads the file's bytes as they are (for 16 bits: big-endian samples, not reduced);
load_mosaic parses the header, reads the samples and, for 16 bits, reduces them to 8 bits.
Each figure is the median over the rounds of the best call of a round.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

# This folder holds the package's sources without the built module: the build tree's python/
# folder (PYTHONPATH) must win.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != _here]

W, H = 1920, 1080


def best(fn, calls):
    b = float("inf")
    for _ in range(calls):
        t = time.perf_counter()
        fn()
        b = min(b, time.perf_counter() - t)
    return b * 1e3


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--calls", type=int, default=200)
    args = ap.parse_args()
    import tarvo

    rng = np.random.default_rng(1)
    print(f"{len(os.sched_getaffinity(0))} processors; load average "
          f"{' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print(f"{W}x{H} PGM, best of {args.calls} calls, median of {args.rounds} rounds")
    with tempfile.TemporaryDirectory(prefix="tarvo-bench-readers-") as tmp:
        for bits, maxval, dtype in ((8, 255, np.uint8), (16, 65535, ">u2"), (16, 1023, ">u2")):
            samples = rng.integers(0, maxval + 1, (H, W)).astype(dtype)
            path = os.path.join(tmp, f"f{maxval}.pgm")
            header = f"P5\n{W} {H}\n{maxval}\n".encode()
            with open(path, "wb") as f:
                f.write(header + samples.tobytes())
            shift = maxval.bit_length() - 8
            want = (samples.astype(np.uint16) >> shift).astype(np.uint8)
            assert (tarvo.load_mosaic(path)[0] == want).all()
            figures = {"np.fromfile": [], "tarvo.load_mosaic": []}
            for _ in range(args.rounds):
                figures["np.fromfile"].append(
                    best(lambda: np.fromfile(path, dtype, offset=len(header)), args.calls))
                figures["tarvo.load_mosaic"].append(best(lambda: tarvo.load_mosaic(path),
                                                         args.calls))
            base = statistics.median(figures["np.fromfile"])
            for name, ms in figures.items():
                med = statistics.median(ms)
                print(f"{bits:2d}-bit (maxval {maxval:5d})  {name:18} {med:7.3f} ms  "
                      f"{med / base:5.2f} x np.fromfile")


if __name__ == "__main__":
    main()
