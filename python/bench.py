#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Frames per second of tarvo.convert beside OpenCV's Python binding, and the binding's
per-call cost over the C converter.

    PYTHONPATH=<build>/python /usr/bin/python3 python/bench.py [--quick] [--rounds N]

Frames: 1920x1080 and 3840x2160 BGGR random mosaics, taken in turn from a ring of frames larger
than twice the last-level cache (cold, as a data pipeline meets them). Per case the median time
per frame; "x tarvo" is the peer's median over tarvo's with the same thread count (one thread
against one thread, all against OpenCV's default). Outputs are HWC RGB888 at the sizes of the
factor pairs 2/1, 4/2 and 8/4 (horizontal Bayer samples / vertical RGB lines per pixel).

- tarvo:  tarvo.convert(frame, "bggr", size, "hwc", threads=1 or 0); a new array per frame.
- opencv: cv2.cvtColor(frame, COLOR_BayerRG2RGB) (OpenCV names the order by the block at the
  second sample of the second line), then cv2.resize(INTER_AREA) to the same size.

The overhead rows time, at 1080p 4/2 on one thread, tarvo.Converter.run(out=...) and
tarvo.convert against tarvo_converter_run called through ctypes (one foreign call per frame,
the same frames, output into a preallocated array), interleaved in rounds; the ctypes call's
own cost is shown beside them (a call of tarvo_converter_output_size).
"""

import argparse
import ctypes
import os
import statistics
import sys
import time

import numpy as np

# The package is imported from the build (PYTHONPATH): this script's own folder holds the
# sources of the package without its extension module.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != _here]
import tarvo  # noqa: E402
from tarvo import _capi  # noqa: E402

try:
    import cv2
except ImportError:  # the table then has no peer rows
    cv2 = None

RING_BYTES = 64 << 20
FACTORS = {"2/1": 2, "4/2": 4, "8/4": 8}


def last_level_cache():
    best = 0
    base = "/sys/devices/system/cpu/cpu0/cache"
    for entry in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        try:
            with open(os.path.join(base, entry, "size")) as f:
                text = f.read().strip()
        except OSError:
            continue
        value = int(text.rstrip("KMG"))
        value <<= {"K": 10, "M": 20, "G": 30}.get(text[-1], 0)
        best = max(best, value)
    return best


def ring(lines, samples, total):
    rng = np.random.default_rng(lines)
    count = max(4, -(-total // (lines * samples)))
    return [rng.integers(0, 256, (lines, samples), np.uint8) for _ in range(count)]


def median_ms(fn, frames, calls):
    times = []
    for i in range(calls):
        f = frames[i % len(frames)]
        t0 = time.perf_counter()
        fn(f)
        times.append(time.perf_counter() - t0)
    return statistics.median(times) * 1e3


def out_size(lines, samples, factor):
    # 2/1 halves both axes; 4/2 and 8/4 take a quarter and an eighth of the samples and a half
    # and a quarter of the RGB lines.
    return samples // factor, lines // factor


def table(args, ring_bytes):
    default_threads = cv2.getNumThreads() if cv2 else 0
    print(f"{'frames':<12}{'factor':<8}{'figure':<24}{'median ms':>10}{'frames/s':>10}"
          f"{'x tarvo':>9}  note")
    for lines, samples in ((1080, 1920), (2160, 3840)):
        frames = ring(lines, samples, ring_bytes)
        calls = args.calls if lines == 1080 else max(10, args.calls // 4)
        for name, factor in FACTORS.items():
            w, h = out_size(lines, samples, factor)
            rows = []
            for label, threads in (("1 thread", 1), (f"{os.cpu_count()} threads", 0)):
                ms = median_ms(lambda f: tarvo.convert(f, "bggr", (w, h), "hwc", threads=threads),
                               frames, calls)
                rows.append((f"tarvo {label}", ms, None))
            if cv2 is not None:
                def cv(f):
                    rgb = cv2.cvtColor(f, cv2.COLOR_BayerRG2RGB)
                    return cv2.resize(rgb, (w, h), interpolation=cv2.INTER_AREA)
                cv2.setNumThreads(1)
                ms = median_ms(cv, frames, calls)
                rows.append(("opencv 1 thread", ms, rows[0][1]))
                cv2.setNumThreads(default_threads)
                ms = median_ms(cv, frames, calls)
                rows.append((f"opencv {default_threads} threads", ms, rows[1][1]))
            for figure, ms, base in rows:
                ratio = f"{ms / base:9.2f}" if base else " " * 9
                print(f"{samples}x{lines:<7}{name:<8}{figure:<24}{ms:10.3f}{1e3 / ms:10.1f}"
                      f"{ratio}  to {w}x{h}")
        print()


def overhead(args, ring_bytes):
    lines, samples = 1080, 1920
    w, h = out_size(lines, samples, 4)
    frames = ring(lines, samples, ring_bytes)
    lib = _capi.library()
    cfg = _capi.ConverterConfig(samples, lines, 0, w, h, 5, None, None, 1)  # BGGR to RGB888
    handle = ctypes.c_void_p()
    assert lib.tarvo_converter_create(ctypes.byref(cfg), ctypes.byref(handle)) == 0
    out_c = np.empty((h, w, 3), np.uint8)
    ptrs = [(f.ctypes.data, f.strides[0]) for f in frames]
    run_c = lib.tarvo_converter_run
    size_c = out_c.nbytes
    dst_c = out_c.ctypes.data

    conv = tarvo.Converter((samples, lines), "bggr", (w, h), "hwc", threads=1)
    out_py = np.empty(conv.output_shape, np.uint8)

    def c_call(i):
        p, s = ptrs[i % len(ptrs)]
        run_c(handle, p, s, 0, dst_c, size_c)

    figures = {
        "C converter (ctypes)": c_call,
        "Converter.run(out=)": lambda i: conv.run(frames[i % len(frames)], out=out_py),
        "tarvo.convert": lambda i: tarvo.convert(frames[i % len(frames)], "bggr", (w, h), "hwc",
                                                 threads=1),
    }
    samples_ms = {k: [] for k in figures}
    for r in range(args.rounds):
        for name, fn in (figures.items() if r % 2 == 0 else reversed(figures.items())):
            times = []
            for i in range(args.calls):
                t0 = time.perf_counter()
                fn(i)
                times.append(time.perf_counter() - t0)
            samples_ms[name].append(statistics.median(times) * 1e3)
    t0 = time.perf_counter()
    for _ in range(10000):
        lib.tarvo_converter_output_size(handle)
    ctypes_us = (time.perf_counter() - t0) / 10000 * 1e6
    fixed = fixed_costs(lib)
    np.testing.assert_array_equal(out_py, conv.run(frames[(args.calls - 1) % len(frames)]))
    lib.tarvo_converter_destroy(handle)
    conv.close()

    base = statistics.median(samples_ms["C converter (ctypes)"])
    print(f"overhead: 1920x1080 4/2 to {w}x{h} hwc, one thread, median of {args.rounds} rounds "
          f"of {args.calls} frames")
    print(f"{'figure':<24}{'median ms':>10}{'x C':>8}{'rounds (ms)':>24}")
    for name, values in samples_ms.items():
        ms = statistics.median(values)
        print(f"{name:<24}{ms:10.4f}{ms / base:8.3f}    {min(values):.4f} to {max(values):.4f}")
    print(f"one ctypes call of tarvo_converter_output_size: {ctypes_us:.2f} us")
    print("fixed cost per call (a 2x2 frame to 1x1, mean of 20000 calls): " +
          ", ".join(f"{name} {us:.2f} us" for name, us in fixed.items()))


def fixed_costs(lib):
    """Time per call where the frame costs next to nothing: what the call itself costs."""
    frame = np.zeros((2, 2), np.uint8)
    cfg = _capi.ConverterConfig(2, 2, 0, 1, 1, 5, None, None, 1)
    handle = ctypes.c_void_p()
    assert lib.tarvo_converter_create(ctypes.byref(cfg), ctypes.byref(handle)) == 0
    conv = tarvo.Converter((2, 2), "bggr", (1, 1), "hwc", threads=1)
    out = np.empty(conv.output_shape, np.uint8)
    src, dst = frame.ctypes.data, out.ctypes.data
    calls = {
        "C converter (ctypes)": lambda: lib.tarvo_converter_run(handle, src, 2, 0, dst, 3),
        "Converter.run(out=)": lambda: conv.run(frame, out=out),
        "tarvo.convert": lambda: tarvo.convert(frame, "bggr", (1, 1), "hwc", threads=1),
    }
    result = {}
    for name, fn in calls.items():
        t0 = time.perf_counter()
        for _ in range(20000):
            fn()
        result[name] = (time.perf_counter() - t0) / 20000 * 1e6
    lib.tarvo_converter_destroy(handle)
    conv.close()
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=200, help="frames per case (1080p)")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of the overhead figures")
    parser.add_argument("--quick", action="store_true", help="the overhead figures only")
    args = parser.parse_args()
    llc = last_level_cache()
    ring_bytes = max(RING_BYTES, 2 * llc)
    print(f"machine: {os.cpu_count()} processors, last-level cache {llc >> 20} MiB; "
          f"python {sys.version.split()[0]}, numpy {np.__version__}, "
          f"opencv {cv2.__version__ if cv2 else 'not installed'}"
          f"{f' (default threads {cv2.getNumThreads()})' if cv2 else ''}; "
          f"load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print(f"ring: frames taken cold from a ring of at least {ring_bytes >> 20} MiB")
    print()
    if not args.quick:
        table(args, ring_bytes)
    overhead(args, ring_bytes)


if __name__ == "__main__":
    main()
