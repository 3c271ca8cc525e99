#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Files per second of tarvo.dataset.convert_files on a mixed set of generated 1920x1080
inputs (8-bit PGM mosaics, 10-bit raw dumps in 16-bit containers, PNG pictures), on local
clusters of 1, 2, 4 and 8 worker processes, each beside a plain multiprocessing.Pool of as many
processes running a per-file loop (load_mosaic, Converter.run, a .npy written under a
temporary name), in the same run, interleaved round by round. Then the cost of a uint16 frame
with bits= against the uint8 one, and reading a converted data set from shards against one
np.load per file.

    PYTHONPATH=build/python /usr/bin/python3 python/bench_dataset.py [--files 400] [--rounds 3]

The inputs are in a temporary folder (in the page cache after the first read: this measures
the readers, the converter and the job, not a disk), named so that sorted order puts the slow
PNG pictures together at the end. Each figure is the median over the rounds of a whole run
into an empty folder; a cluster's or a pool's start-up is not counted.
"""

import argparse
import multiprocessing
import os
import shutil
import statistics
import struct
import sys
import tempfile
import time
import zlib

import numpy as np

# This folder holds the package's sources without the built module: the build tree's python/
# folder (PYTHONPATH) must win.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != _here]

W, H = 1920, 1080
SIZE = (224, 224)


def scene(w, h, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([(x * 255 // w), (y * 255 // h), ((x + y) * 255 // (w + h))], axis=-1)
    return (rgb + rng.integers(0, 32, rgb.shape)).clip(0, 255).astype(np.uint8)


def write_png(path, rgb):
    h, w, _ = rgb.shape

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + rgb[r].tobytes() for r in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def make_inputs(tarvo, folder, n):
    """Inputs (path, load options): 65 % PGM, 25 % dumps, 10 % PNG."""
    picture = scene(W, H, 0)
    base = tarvo.mosaic(picture, "bggr")
    rng = np.random.default_rng(1)
    items = []
    n_png = max(1, n // 10)
    n_dump = n // 4
    for k in range(n):
        # every file its own bytes, so no run is helped by identical data
        noise = rng.integers(-8, 8, base.shape)
        if k >= n - n_png:
            p = os.path.join(folder, f"z_pic{k:04d}.png")
            write_png(p, (picture.astype(np.int16) + noise[..., None]).clip(0, 255).astype(np.uint8))
            items.append((p, {}))
        elif k >= n - n_png - n_dump:
            p = os.path.join(folder, f"m_dump{k:04d}.bin")
            deep = ((base.astype(np.int32) + noise).clip(0, 255) * 4).astype("<u2")
            deep.tofile(p)
            items.append((p, {"size": (W, H), "bits": 10}))
        else:
            p = os.path.join(folder, f"a_pgm{k:04d}.pgm")
            m = (base.astype(np.int16) + noise).clip(0, 255).astype(np.uint8)
            with open(p, "wb") as f:
                f.write(b"P5\n%d %d\n255\n" % (W, H) + m.tobytes())
            items.append((p, {}))
    return items


_pool_out = None


def _pool_init(out):
    global _pool_out
    _pool_out = out


def pool_one(item):
    """A plain per-file loop body, as a user would write it for multiprocessing.Pool."""
    import tarvo

    path, load = item
    bayer, order = tarvo.load_mosaic(path, **load)
    rgb = tarvo.convert(bayer, order, size=SIZE, threads=1)
    dst = os.path.join(_pool_out, os.path.basename(path) + ".npy")
    with open(dst + ".tmp", "wb") as f:
        np.save(f, rgb)
    os.replace(dst + ".tmp", dst)
    return 1


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def files_per_second(tarvo, dataset, items, counts, rounds, tmp):
    from distributed import Client

    runs = [0]

    def out_dir():
        runs[0] += 1
        d = os.path.join(tmp, f"out{runs[0]}")
        os.makedirs(d)
        return d

    results = {}
    for n in counts:
        ctx = multiprocessing.get_context("spawn")
        pool_name, dask_name = f"multiprocessing.Pool({n})", f"{n} local worker{'s' * (n > 1)}"
        results[pool_name], results[dask_name] = [], []
        with dataset.local_cluster(n) as cluster, Client(cluster) as client:
            client.wait_for_workers(n)
            for _ in range(rounds):
                out = out_dir()
                with ctx.Pool(n, initializer=_pool_init, initargs=(out,)) as pool:
                    pool.map(pool_one, items[: 2 * n])  # start, import
                    t = timed(lambda: sum(pool.imap_unordered(pool_one, items, chunksize=4)))
                results[pool_name].append(len(items) / t)
                s = []
                t = timed(lambda: s.append(
                    dataset.convert_files(items, out_dir(), size=SIZE, client=client)))
                assert s[0].failed == 0, s[0].failures[:3]
                results[dask_name].append(len(items) / t)
                for k in range(1, runs[0] + 1):
                    shutil.rmtree(os.path.join(tmp, f"out{k}"), ignore_errors=True)
    print(f"\n{'run':28} {'files/s':>9} {'x pool':>7}   rounds")
    for n in counts:
        pool = statistics.median(results[f"multiprocessing.Pool({n})"])
        for name in (f"multiprocessing.Pool({n})", f"{n} local worker{'s' * (n > 1)}"):
            med = statistics.median(results[name])
            rates = " ".join(f"{r:.1f}" for r in results[name])
            print(f"{name:28} {med:9.1f} {med / pool:7.2f}   {rates}")
    print(f"load average after the rounds: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


def deep_frames(tarvo, rounds):
    """tarvo.convert of a 1080p uint16 frame with bits=10 against the same frame as uint8, and
    the three NumPy passes the binding used to make for bits= (saturate, shift, narrow)."""
    rng = np.random.default_rng(2)
    deep = rng.integers(0, 1024, (H, W)).astype(np.uint16)
    narrow = (deep >> 2).astype(np.uint8)
    assert tarvo.convert(deep, size=(480, 270), bits=10, threads=1).tobytes() == tarvo.convert(
        narrow, size=(480, 270), threads=1).tobytes()
    figures = {"uint8": [], "uint16 bits=10": [], "NumPy reduction alone": []}
    for _ in range(rounds):
        for name, fn in (
            ("uint8", lambda: tarvo.convert(narrow, size=(480, 270), threads=1)),
            ("uint16 bits=10", lambda: tarvo.convert(deep, size=(480, 270), bits=10, threads=1)),
            ("NumPy reduction alone", lambda: (np.minimum(deep, 1023) >> 2).astype(np.uint8)),
        ):
            fn()
            figures[name].append(min(timed(fn) for _ in range(50)) * 1e3)
    base = statistics.median(figures["uint8"])
    print(f"\n1920x1080 to 480x270 chw, one thread: best of 50 calls, median of {rounds} rounds")
    for name, ms in figures.items():
        med = statistics.median(ms)
        print(f"{name:28} {med:7.3f} ms  {med / base:5.2f} x uint8")


def reading(tarvo, dataset, rounds, tmp, n=2000, shard=500):
    """A converted data set read back: shards through tarvo.dataset.open against np.load of
    each per-file output and the reader on per-file outputs."""
    src = os.path.join(tmp, "small")
    os.makedirs(src)
    rng = np.random.default_rng(3)
    paths = []
    for k in range(n):
        p = os.path.join(src, f"f{k:05d}.pgm")
        with open(p, "wb") as f:
            f.write(b"P5\n448 448\n255\n" + rng.integers(0, 256, 448 * 448, np.uint8).tobytes())
        paths.append(p)
    files, shards = os.path.join(tmp, "files"), os.path.join(tmp, "shards")
    dataset.convert_files(paths, files, size=SIZE, workers=1)
    dataset.convert_files(paths, shards, size=SIZE, shard_size=shard, workers=1)
    names = [os.path.join(files, r["output"]) for r in dataset.read_manifest(files).values()]

    # every sample read whole: np.load reads the file, a mapped one is copied out of the mapping
    def per_file():
        return sum(int(np.load(p)[0, 0, 0]) for p in names)

    def from_shards():
        return sum(int(np.array(a)[0, 0, 0]) for a in dataset.open(shards))

    def reader_files():
        return sum(int(np.array(a)[0, 0, 0]) for a in dataset.open(files))

    opened = dataset.open(shards)  # as a training loop keeps it from epoch to epoch

    def shards_opened():
        return sum(int(np.array(a)[0, 0, 0]) for a in opened)

    assert per_file() == from_shards() == reader_files() == shards_opened()
    figures = {"np.load per file": [], "reader, per-file outputs": [], "reader, shards": [],
               "reader, shards, kept open": []}
    opening = []
    for _ in range(rounds):
        for name, fn in (("np.load per file", per_file), ("reader, per-file outputs", reader_files),
                         ("reader, shards", from_shards),
                         ("reader, shards, kept open", shards_opened)):
            figures[name].append(n / timed(fn))
        opening.append(timed(lambda: dataset.open(shards)) * 1e3)
    base = statistics.median(figures["np.load per file"])
    print(f"\nreading {n} outputs of 3x224x224 (shards of {shard}), in the page cache; "
          f"samples/s, median of {rounds} rounds (each sample read whole)")
    for name, rates in figures.items():
        med = statistics.median(rates)
        print(f"{name:28} {med:10.0f}  {med / base:6.1f} x np.load")
    print(f"opening the reader of the shards alone: {statistics.median(opening):.2f} ms")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--files", type=int, default=400)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--only", choices=("files", "deep", "reading"))
    args = ap.parse_args()
    counts = [int(v) for v in args.workers.split(",")]

    import tarvo
    from tarvo import dataset

    ncpu = len(os.sched_getaffinity(0))
    print(f"{ncpu} processors; load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    tmp = tempfile.mkdtemp(prefix="tarvo-bench-dataset-")
    try:
        if args.only in (None, "files"):
            src = os.path.join(tmp, "in")
            os.makedirs(src)
            items = make_inputs(tarvo, src, args.files)
            kinds = {}
            for p, _ in items:
                kinds[os.path.splitext(p)[1]] = kinds.get(os.path.splitext(p)[1], 0) + 1
                with open(p, "rb") as f:  # into the page cache
                    f.read()
            print(f"{args.files} inputs of {W}x{H} ({', '.join(f'{v} {k}' for k, v in kinds.items())})"
                  f" -> {SIZE[0]}x{SIZE[1]} chw")
            files_per_second(tarvo, dataset, items, counts, args.rounds, tmp)
        if args.only in (None, "deep"):
            deep_frames(tarvo, args.rounds)
        if args.only in (None, "reading"):
            reading(tarvo, dataset, args.rounds, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
