#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Files per second of tarvo.dataset.convert_files over generated 1920x1080 mosaics, in one
run: a plain in-process loop, convert_files in this process, and local clusters of 1, 2, 4 and
8 worker processes, each beside a plain process pool of as many processes that runs the same
task function on the same batches (what the machine gives for this work without Dask). Also
the loop's time per file in reading, converting and writing, and the share of the workers'
time spent in the tasks (the rest is the job's own cost: scheduling, hand-over, the client).

    PYTHONPATH=build/python /usr/bin/python3 python/bench_dataset.py [--files 300] [--rounds 3]

The inputs are 8-bit PGM files in a temporary folder (in the page cache after the first read:
this measures the converter and the job, not a disk). Each figure is the median over the rounds
of a whole convert_files call into an empty folder; a cluster's start-up is not counted.
"""

import argparse
import concurrent.futures
import io
import multiprocessing
import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy as np

# This folder holds the package's sources without the built module: the build tree's python/
# folder (PYTHONPATH) must win.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != _here]


def scene(w, h, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([(x * 255 // w), (y * 255 // h), ((x + y) * 255 // (w + h))], axis=-1)
    return (rgb + rng.integers(0, 32, rgb.shape)).clip(0, 255).astype(np.uint8)


def make_inputs(tarvo, folder, n):
    base = tarvo.mosaic(scene(1920, 1080, 0), "bggr")
    rng = np.random.default_rng(1)
    paths = []
    for k in range(n):
        # every file its own bytes, so no run is helped by identical data
        m = (base.astype(np.int16) + rng.integers(-8, 8, base.shape)).clip(0, 255).astype(np.uint8)
        p = os.path.join(folder, f"f{k:04d}.pgm")
        with open(p, "wb") as f:
            f.write(b"P5\n1920 1080\n255\n" + m.tobytes())
        paths.append(p)
    return paths


def pool_run(dataset, pool, n, paths, out, size):
    """The work function of the cluster's tasks on a plain process pool, in the same batches:
    what the machine gives for this work without Dask."""
    st = dataset._settings(size, "chw", 0, None, None, None, threads=1)
    jobs = [
        {
            "source": p,
            "load": {},
            "rel_output": os.path.basename(p)[:-4] + ".npy",
            "output": os.path.join(out, os.path.basename(p)[:-4] + ".npy"),
            "settings": st,
            "previous": None,
        }
        for p in paths
    ]
    b = max(1, min(dataset._MAX_BATCH, len(jobs) // (n * dataset._TASKS_PER_THREAD)))
    batches = [dataset._Batch(jobs[i : i + b]) for i in range(0, len(jobs), b)]
    for rows in pool.map(dataset._convert_batch, batches):
        assert all(r["status"] == "ok" for r in rows)


def plain_loop(tarvo, paths, out, size, stages):
    """load_mosaic, convert, write: what a user would write by hand, one file after another."""
    os.makedirs(out)
    t_read = t_conv = t_write = 0.0
    with tarvo.Converter((1920, 1080), "bggr", size, "chw", threads=1) as conv:
        for p in paths:
            t0 = time.perf_counter()
            bayer, _ = tarvo.load_mosaic(p)
            t1 = time.perf_counter()
            rgb = conv.run(bayer)
            t2 = time.perf_counter()
            buf = io.BytesIO()
            np.lib.format.write_array(buf, rgb)
            dst = os.path.join(out, os.path.basename(p)[:-4] + ".npy")
            with open(dst + ".tmp", "wb") as f:
                f.write(buf.getvalue())
            os.replace(dst + ".tmp", dst)
            t3 = time.perf_counter()
            t_read += t1 - t0
            t_conv += t2 - t1
            t_write += t3 - t2
    n = len(paths)
    stages.append((t_read / n * 1e3, t_conv / n * 1e3, t_write / n * 1e3))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--files", type=int, default=300)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--size", default="224x224")
    args = ap.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))
    counts = [int(v) for v in args.workers.split(",")]

    import tarvo
    from distributed import Client, get_task_stream

    from tarvo import dataset

    tmp = tempfile.mkdtemp(prefix="tarvo-bench-dataset-")
    try:
        src = os.path.join(tmp, "in")
        os.makedirs(src)
        paths = make_inputs(tarvo, src, args.files)
        for p in paths:  # into the page cache
            with open(p, "rb") as f:
                f.read()
        ncpu = len(os.sched_getaffinity(0))
        print(
            f"{args.files} files of 1920x1080 BGGR (8-bit PGM, "
            f"{os.path.getsize(paths[0]) / 1e6:.1f} MB each) -> {size[0]}x{size[1]} chw; "
            f"{ncpu} processors; load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}"
        )
        runs = 0

        def out_dir():
            nonlocal runs
            runs += 1
            return os.path.join(tmp, f"out{runs}")

        results = {}
        busy = {}  # share of the workers' time spent in the tasks
        stages = []
        results["plain loop (1 thread)"] = [
            args.files / timed(lambda: plain_loop(tarvo, paths, out_dir(), size, stages))
            for _ in range(args.rounds)
        ]
        results["convert_files, in process"] = [
            args.files
            / timed(lambda: dataset.convert_files(paths, out_dir(), size=size, workers=1))
            for _ in range(args.rounds)
        ]
        for n in counts:
            with concurrent.futures.ProcessPoolExecutor(
                n, mp_context=multiprocessing.get_context("spawn")
            ) as pool:
                pool_run(dataset, pool, n, paths[: 2 * n], out_dir(), size)  # start, import
                results[f"process pool of {n}"] = [
                    args.files / timed(lambda: pool_run(dataset, pool, n, paths, out_dir(), size))
                    for _ in range(args.rounds)
                ]
            with dataset.local_cluster(n) as cluster, Client(cluster) as client:
                client.wait_for_workers(n)
                name = f"{n} local worker{'s' if n > 1 else ''}"
                results[name] = []
                for _ in range(args.rounds):
                    with get_task_stream(client) as ts:
                        t = timed(
                            lambda: dataset.convert_files(
                                paths, out_dir(), size=size, client=client
                            )
                        )
                    results[name].append(args.files / t)
                    busy.setdefault(name, []).append(
                        sum(
                            ss["stop"] - ss["start"]
                            for task in ts.data
                            for ss in task["startstops"]
                            if ss["action"] == "compute"
                        )
                        / (n * t)
                    )
            for k in range(1, runs + 1):
                shutil.rmtree(os.path.join(tmp, f"out{k}"), ignore_errors=True)

        one = statistics.median(results.get("1 local worker", [0])) or None
        print(f"\n{'run':28} {'files/s':>9} {'x 1 worker':>11} {'busy':>5}   rounds")
        for name, rates in results.items():
            med = statistics.median(rates)
            ratio = f"{med / one:11.2f}" if one else f"{'':11}"
            b = f"{statistics.median(busy[name]) * 100:4.0f}%" if name in busy else f"{'':5}"
            print(f"{name:28} {med:9.1f} {ratio} {b}   {' '.join(f'{r:.1f}' for r in rates)}")
        print("busy: the workers' time in the tasks over their wall time (median round)")
        r, c, w = (statistics.median(s[i] for s in stages) for i in range(3))
        print(
            f"\nplain loop per file: read {r:.2f} ms, convert {c:.2f} ms, write {w:.2f} ms "
            f"(total {r + c + w:.2f} ms)"
        )
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


if __name__ == "__main__":
    main()
