# SPDX-License-Identifier: Apache-2.0
"""Converts a data set of Bayer mosaics to .npy files, on a Dask cluster or in this process.

    summary = tarvo.dataset.convert_files(paths, "out", size=(224, 224))

or from a shell:

    python3 -m tarvo.dataset 'frames/**/*.pgm' out --size 224x224 --workers 8
    python3 -m tarvo.dataset 'frames/**/*.pgm' out --size 224x224 --scheduler tcp://HOST:8786

Every input becomes one .npy file under the output folder, named from the input's path relative
to the inputs' common folder (``a/b.pgm`` -> ``a/b.npy``; when two inputs would share a name,
both keep their extension: ``a/b.pgm.npy``). A file is written under a temporary name and
renamed, so it is either whole or absent. ``manifest.jsonl`` in the output folder holds one JSON
row per input (source, output, shape, status, reason, sha256, bytes, ...); it grows as results
arrive and is rewritten with one row per input at the end.

A second run with the same arguments converts only the inputs whose output is missing, whose
bytes no longer match their row's SHA-256, whose source changed (size or modification time), or
whose row was made with other settings; inputs that failed are tried again.

On a cluster the workers read the inputs and write the outputs themselves, so every worker must
see the input and output folders under the same paths and have this package installed.
"""

import argparse
import collections
import dataclasses
import errno
import fcntl
import glob
import hashlib
import io
import itertools
import json
import os
import sys
import threading
import time
import uuid

MANIFEST = "manifest.jsonl"
_LOCK = ".tarvo-dataset.lock"
_TMP_MARK = ".tmp-"
_ORDERS = ("bggr", "rggb", "grbg", "gbrg")
_LAYOUTS = ("chw", "hwc")
_ROTATIONS = (0, 90, 180, 270)
# Converters kept per worker thread; a data set rarely has more geometries than this.
_MAX_CONVERTERS = 8
_CONNECT_TIMEOUT = "10s"
_LOCAL_CONNECT_TIMEOUT = "5s"
# Each task costs several milliseconds on a worker and a round trip through the client, so a
# task carries several files: a job becomes about _TASKS_PER_THREAD tasks per worker thread (at
# most _MAX_BATCH files each), and up to _IN_FLIGHT tasks per thread are handed out at once,
# so that a worker finds its next task waiting and a job of a few hundred files is handed out
# whole.
_TASKS_PER_THREAD = 8
_IN_FLIGHT = 8
_MAX_BATCH = 64


@dataclasses.dataclass
class Summary:
    """What one run did. ``failed`` counts the inputs without a good output at the end."""

    converted: int
    skipped: int
    failed: int
    seconds: float
    manifest: str = ""
    failures: list = dataclasses.field(default_factory=list)  # (source, reason) of this run

    @property
    def total(self):
        return self.converted + self.skipped + self.failed


# ---------------------------------------------------------------------------------------------
# Work done where the files are (a Dask worker, or this process). Nothing here holds on to the
# binding between calls except the converters of the calling thread.

_local = threading.local()


def _converter(tarvo, in_size, order, st):
    """The calling thread's converter for this geometry, created on first use.

    One per thread: Dask runs several tasks at once in a worker with several threads, and a
    converter refuses to run from two threads at once."""
    cache = getattr(_local, "converters", None)
    if cache is None:
        cache = _local.converters = collections.OrderedDict()
    key = (in_size, order, st["key"])
    conv = cache.get(key)
    if conv is not None:
        cache.move_to_end(key)
        return conv
    conv = tarvo.Converter(
        in_size,
        order,
        tuple(st["size"]),
        st["layout"],
        white_balance=st["white_balance"],
        gamma=st["gamma"],
        threads=st["threads"],
    )
    cache[key] = conv
    while len(cache) > _MAX_CONVERTERS:
        cache.popitem(last=False)[1].close()
    return conv


def _sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return h.hexdigest()
            h.update(chunk)


def _still_good(job, stat):
    """True when the output of a previous run is still what its manifest row says."""
    row = job["previous"]
    if row is None:
        return False
    if row.get("source_size") != stat.st_size or row.get("source_mtime_ns") != stat.st_mtime_ns:
        return False
    try:
        if os.path.getsize(job["output"]) != row.get("bytes"):
            return False
        return _sha256_file(job["output"]) == row.get("sha256")
    except OSError:
        return False


def _write_whole(path, data):
    """Writes under a temporary name beside the target and renames: readers see the whole file
    or none. A crash leaves only the temporary file, which the next run removes."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = os.path.join(
        os.path.dirname(path), "." + os.path.basename(path) + _TMP_MARK + uuid.uuid4().hex
    )
    try:
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _reason(stage, exc):
    text = str(exc) or type(exc).__name__
    return f"{stage}: {text}"


def _convert_one(job):
    """One input to its .npy file. Returns the manifest row; never raises for a bad input.

    A failed input loses an output left from an earlier run, so that an output file exists
    exactly for the rows that say "ok"."""
    row = _try_convert(job)
    if row["status"] == "failed":
        try:
            os.unlink(job["output"])
        except OSError:
            pass
    return row


def _try_convert(job):
    import numpy as np
    import tarvo

    st = job["settings"]
    row = {
        "source": job["source"],
        "output": job["rel_output"],
        "shape": None,
        "status": "failed",
        "reason": None,
        "sha256": None,
        "bytes": None,
    }
    try:
        stat = os.stat(job["source"])
    except OSError as e:
        row["reason"] = _reason("cannot read", e)
        return row
    if _still_good(job, stat):
        return dict(job["previous"], status="skipped")
    try:
        load = dict(job["load"])
        if st["order"] is not None:
            load.setdefault("order", st["order"])
        bayer, file_order = tarvo.load_mosaic(job["source"], **load)
    except Exception as e:  # every reader failure is the input's: record it, go on
        row["reason"] = _reason("cannot read", e)
        return row
    order = (st["order"] or file_order or "bggr").lower()
    try:
        bayer = np.asarray(bayer)
        conv = _converter(tarvo, (int(bayer.shape[1]), int(bayer.shape[0])), order, st)
        out = conv.run(bayer, rotation=st["rotation"])
    except Exception as e:
        row["reason"] = _reason("cannot convert", e)
        return row
    buf = io.BytesIO()
    np.lib.format.write_array(buf, out, allow_pickle=False)
    data = buf.getvalue()
    try:
        _write_whole(job["output"], data)
    except OSError as e:
        row["reason"] = _reason("cannot write", e)
        return row
    row.update(
        shape=list(out.shape),
        status="ok",
        sha256=hashlib.sha256(data).hexdigest(),
        bytes=len(data),
        order=order,
        source_size=stat.st_size,
        source_mtime_ns=stat.st_mtime_ns,
        settings=st["record"],
    )
    return row


_allocator_tuned = False


def _tune_allocator():
    """Keeps frame-sized buffers in the heap, once per process. Each file's mosaic is a new
    buffer of a few MiB freed before the next one is made; with glibc's defaults that memory
    goes back to the system each time and the next buffer's pages fault in one by one (a 1080p
    PGM then took 6 ms to load instead of 3), and in a Dask worker, started with
    MALLOC_TRIM_THRESHOLD_ set, which pins the mmap threshold at 128 KiB, every such buffer was
    a fresh mapping (four times the cost per file). Buffers up to 32 MiB now come from the heap
    and up to 64 MiB of freed heap is kept."""
    global _allocator_tuned
    if _allocator_tuned:
        return
    _allocator_tuned = True
    try:
        import ctypes

        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return  # not glibc
    m_trim_threshold, m_mmap_threshold = -1, -3
    mallopt(m_mmap_threshold, 32 << 20)
    mallopt(m_trim_threshold, 64 << 20)


def _convert_batch(batch):
    """The task a cluster worker runs: a few files."""
    _tune_allocator()
    return [_convert_one(job) for job in batch.jobs]


# ---------------------------------------------------------------------------------------------
# The client side: arguments, names, the manifest, and handing the work out.


def _is_identity(value):
    return isinstance(value, str) and value == "identity"


def _byte(value):
    if isinstance(value, bool) or int(value) != value or not 0 <= value <= 255:
        raise ValueError(value)
    return int(value)


def _settings(size, layout, rotation, white_balance, gamma, order, threads):
    """Checks the arguments once, up front, and gives what workers need plus what the manifest
    records (a row made with other settings is redone)."""
    try:
        w, h = (int(v) for v in size)
    except (TypeError, ValueError):
        raise ValueError(f"size must be (width, height), got {size!r}") from None
    if w <= 0 or h <= 0:
        raise ValueError(f"size must be positive, got {w}x{h}")
    layout = str(layout).lower()
    if layout not in _LAYOUTS:
        raise ValueError(f"layout must be one of {', '.join(_LAYOUTS)}, got {layout!r}")
    if rotation not in _ROTATIONS:
        raise ValueError(f"rotation must be one of 0, 90, 180, 270, got {rotation!r}")
    if order is not None:
        order = str(order).lower()
        if order not in _ORDERS:
            raise ValueError(f"order must be one of {', '.join(_ORDERS)}, got {order!r}")
    wb = white_balance
    if white_balance is not None and not _is_identity(white_balance):
        bad = ValueError(
            "white_balance must be None, 'identity' or three (sub, add, gain, shift) tuples of "
            f"integers 0..255, got {white_balance!r}"
        )
        try:
            wb = tuple(tuple(_byte(v) for v in rec) for rec in white_balance)
        except (TypeError, ValueError):
            raise bad from None
        if len(wb) != 3 or any(len(rec) != 4 for rec in wb):
            raise bad
    if gamma is None or _is_identity(gamma):
        gamma_record = gamma_key = gamma
    else:
        import numpy as np

        g = np.asarray(gamma)
        if (
            g.shape not in ((256,), (3, 256))
            or g.dtype.kind not in "ui"
            or g.min() < 0
            or g.max() > 255
        ):
            raise ValueError(
                "gamma must be None, 'identity', or a (256,) or (3, 256) table of integers "
                f"0..255, got {g.dtype} {g.shape}"
            )
        gamma = np.ascontiguousarray(g, dtype=np.uint8)
        gamma_key = gamma.shape + (gamma.tobytes(),)
        gamma_record = "sha256:" + hashlib.sha256(gamma.tobytes()).hexdigest()
        if gamma.shape == (256,):
            gamma_record += " (all planes)"
    record = {
        "size": [w, h],
        "layout": layout,
        "rotation": rotation,
        "order": order,
        "white_balance": wb if wb is None or _is_identity(wb) else [list(rec) for rec in wb],
        "gamma": gamma_record,
    }
    return {
        "size": (w, h),
        "layout": layout,
        "rotation": rotation,
        "order": order,
        "white_balance": wb,
        "gamma": gamma,
        "threads": threads,
        "key": ((w, h), layout, wb, gamma_key, threads),
        "record": record,
    }


def _split_input(item):
    """An input is a path, or (path, options for load_mosaic) for raw dumps."""
    if isinstance(item, (str, os.PathLike)):
        return os.fspath(item), {}
    try:
        path, options = item
    except (TypeError, ValueError):
        raise ValueError(f"an input is a path or (path, options), got {item!r}") from None
    return os.fspath(path), dict(options)


def _output_names(sources):
    """Output path (relative to the output folder) per source: its path relative to the common
    folder with .npy for its extension, or added to it where two sources would meet."""
    if not sources:
        return []
    root = os.path.commonpath([os.path.dirname(s) for s in sources])
    rels = [os.path.relpath(s, root) for s in sources]
    stems = [os.path.splitext(r)[0] + ".npy" for r in rels]
    count = collections.Counter(stems)
    return [s if count[s] == 1 else r + ".npy" for s, r in zip(stems, rels)]


def read_manifest(out_dir):
    """The rows of a manifest, by source (the last row of a source wins). A torn last line, as
    a crash mid-write leaves it, is ignored."""
    rows = {}
    try:
        with open(os.path.join(out_dir, MANIFEST), encoding="utf-8") as f:
            for line in f:
                try:
                    row = json.loads(line)
                except ValueError:
                    continue
                if isinstance(row, dict) and isinstance(row.get("source"), str):
                    rows[row["source"]] = row
    except FileNotFoundError:
        pass
    return rows


def _end_torn_line(log):
    """After a crash the manifest may end in the middle of a row: the next row starts on a line
    of its own, so that only the torn one is lost."""
    size = log.seek(0, os.SEEK_END)
    if size:
        log.seek(size - 1)
        if log.read(1) != "\n":
            log.write("\n")


def _write_manifest(out_dir, rows):
    path = os.path.join(out_dir, MANIFEST)
    tmp = path + _TMP_MARK + uuid.uuid4().hex
    with open(tmp, "w", encoding="utf-8") as f:
        for row in rows:
            f.write(json.dumps(row, sort_keys=True) + "\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def _remove_temporaries(dirs):
    """Temporary files that a killed worker or an earlier crash left in the output folders."""
    for d in dirs:
        try:
            names = os.listdir(d)
        except OSError:
            continue
        for name in names:
            if name.startswith(".") and _TMP_MARK in name:
                try:
                    os.unlink(os.path.join(d, name))
                except OSError:
                    pass


def _lock(out_dir):
    """One run per output folder at a time: two would interleave their manifest rows."""
    fd = os.open(os.path.join(out_dir, _LOCK), os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        os.close(fd)
        if e.errno in (errno.EAGAIN, errno.EACCES):
            raise RuntimeError(f"another conversion is writing to {out_dir}") from None
        raise
    return fd


def _processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _lost_rows(jobs, exc):
    """Rows for a batch whose task did not come back: its workers died too often, or a worker
    cannot import this package."""
    reason = _reason("task failed", f"{type(exc).__name__}: {exc}")
    return [
        {
            "source": j["source"],
            "output": j["rel_output"],
            "shape": None,
            "status": "failed",
            "reason": reason,
            "sha256": None,
            "bytes": None,
        }
        for j in jobs
    ]


class _Batch:
    """A few jobs, opaque to Dask: it would otherwise walk every dict of every job looking for
    futures in the arguments, which cost the client more than the scheduler did."""

    __slots__ = ("jobs",)

    def __init__(self, jobs):
        self.jobs = jobs

    def __getstate__(self):
        return self.jobs

    def __setstate__(self, jobs):
        self.jobs = jobs


def _run_on_client(client, jobs, on_rows):
    """Hands the jobs to the cluster, a bounded number of tasks at a time so that a data set of
    millions of files does not become millions of futures at once. Results are fetched in the
    background as tasks finish: fetching them one by one on this thread left workers idle."""
    from distributed import as_completed

    threads = sum(client.nthreads().values()) or 1
    n = max(1, min(_MAX_BATCH, len(jobs) // (threads * _TASKS_PER_THREAD)))
    batches = (jobs[i : i + n] for i in range(0, len(jobs), n))
    jobs_of = {}
    done = as_completed(with_results=True, raise_errors=False)

    def hand_out(count):
        # one call for many tasks: each call costs about a millisecond on this thread
        some = list(itertools.islice(batches, count))
        if some:
            futs = client.map(_convert_batch, [_Batch(b) for b in some], pure=False)
            for fut, batch in zip(futs, some):
                jobs_of[fut.key] = batch
                done.add(fut)

    window = _IN_FLIGHT * threads
    hand_out(window)
    for fut, result in done:
        batch = jobs_of.pop(fut.key)
        # The result, or what as_completed gives for a failed task: (type, exception,
        # traceback), or the exception itself. The future's status is no guide: it may go
        # back to pending after the result came, when the worker that held it dies.
        if isinstance(result, list):
            rows = result
        else:  # KilledWorker and the like: these files are tried again next run
            rows = _lost_rows(batch, result[1] if isinstance(result, tuple) else result)
        fut.release()
        on_rows(rows)
        if len(jobs_of) <= window - threads:
            hand_out(window - len(jobs_of))


def convert_files(
    inputs,
    out_dir,
    *,
    size,
    layout="chw",
    rotation=0,
    white_balance=None,
    gamma=None,
    order=None,
    client=None,
    workers=0,
    progress=None,
):
    """Converts every input mosaic to a .npy file under ``out_dir``; returns a ``Summary``.

    inputs: paths that ``tarvo.load_mosaic`` reads, or (path, options) pairs whose options go to
        ``load_mosaic`` (raw dumps: ``size=``, ``bits=``, ``stride=``).
    size, layout, rotation, white_balance, gamma: as for ``tarvo.convert``.
    order: the Bayer order of every input; None takes each file's own order (camera raws) and
        BGGR for inputs that carry none.
    client: a ``dask.distributed.Client`` to run on. Without one: a local cluster (loopback
        only) of ``workers`` processes, 0 for one per processor, or this process alone when
        ``workers`` is 1.
    progress: None, or a function called as ``progress(done, total, failed)`` after each
        result, on the calling thread.

    The process that converts (a worker, or this one when ``workers`` is 1) keeps up to 64 MiB
    of freed memory for the next file's buffers instead of returning it to the system.

    A bad input is recorded in the manifest with its reason and never stops the job. Raises
    ValueError for bad arguments, RuntimeError when another run holds the output folder.
    """
    t0 = time.perf_counter()
    if isinstance(inputs, (str, os.PathLike)):
        raise ValueError("inputs must be a list of paths, not one path")
    if client is None and (not isinstance(workers, int) or workers < 0):
        raise ValueError(f"workers must be 0 or more, got {workers!r}")
    in_process = client is None and workers == 1
    # One thread per converter, also in this process: the conversion is a tenth of a file's
    # time, and handing it to the converter's threads cost more than it saved (a 1080p file
    # to 224x224 at 170 to 240 files/s with every processor against 255 to 275 with one).
    settings = _settings(size, layout, rotation, white_balance, gamma, order, threads=1)
    items = [_split_input(i) for i in inputs]
    sources = [os.path.abspath(p) for p, _ in items]
    if len(set(sources)) != len(sources):
        raise ValueError("an input is listed twice")
    out_dir = os.path.abspath(os.fspath(out_dir))
    os.makedirs(out_dir, exist_ok=True)
    lock = _lock(out_dir)
    try:
        previous = read_manifest(out_dir)
        jobs = []
        for src, (_, load), rel in zip(sources, items, _output_names(sources)):
            row = previous.get(src)
            ok = (
                row is not None
                and row.get("status") == "ok"
                and row.get("output") == rel
                and row.get("settings") == settings["record"]
            )
            jobs.append(
                {
                    "source": src,
                    "load": load,
                    "rel_output": rel,
                    "output": os.path.join(out_dir, rel),
                    "settings": settings,
                    "previous": row if ok else None,
                }
            )
        results = {}
        counts = collections.Counter()
        failures = []
        with open(os.path.join(out_dir, MANIFEST), "a+", encoding="utf-8") as log:
            _end_torn_line(log)

            def on_rows(rows):
                for row in rows:
                    status = row["status"]
                    counts[status] += 1
                    if status == "skipped":
                        row = dict(row, status="ok")
                    else:
                        log.write(json.dumps(row, sort_keys=True) + "\n")
                    if status == "failed":
                        failures.append((row["source"], row["reason"]))
                    results[row["source"]] = row
                log.flush()
                if progress is not None:
                    progress(len(results), len(jobs), counts["failed"])

            try:
                if in_process:
                    _tune_allocator()
                    for job in jobs:
                        on_rows([_convert_one(job)])
                elif jobs:
                    _run(client, workers, jobs, on_rows)
            finally:
                # Whatever happened, the manifest ends with one row per input that has one.
                rows = [results.get(s) or previous.get(s) for s in sources]
                mine = set(sources)
                rows += [r for s, r in previous.items() if s not in mine]
                log.flush()
                _write_manifest(out_dir, [r for r in rows if r is not None])
                _remove_temporaries({os.path.dirname(j["output"]) for j in jobs})
    finally:
        os.close(lock)
    return Summary(
        converted=counts["ok"],
        skipped=counts["skipped"],
        failed=counts["failed"],
        seconds=time.perf_counter() - t0,
        manifest=os.path.join(out_dir, MANIFEST),
        failures=failures,
    )


def local_cluster(workers=0):
    """The cluster convert_files starts without a client: ``workers`` processes of one thread
    each (0: one per processor), reachable on the loopback interface only, without a
    dashboard. Use it in a ``with`` block, and a ``dask.distributed.Client`` on it."""
    import logging

    from distributed import LocalCluster

    return LocalCluster(
        n_workers=workers or _processors(),
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        # the scheduler's HTTP server (health, metrics) on a free port, not on the fixed 8787
        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
        silence_logs=logging.ERROR,
    )


def _run(client, workers, jobs, on_rows):
    if client is not None:
        _run_on_client(client, jobs, on_rows)
        return
    import dask
    from distributed import Client

    # A result that died with its worker is fetched again until the connect timeout gives up
    # (30 s by default) before the task runs again; on the loopback interface 5 s is plenty.
    with dask.config.set({"distributed.comm.timeouts.connect": _LOCAL_CONNECT_TIMEOUT}):
        with local_cluster(workers) as cluster, Client(cluster) as local:
            _run_on_client(local, jobs, on_rows)


# ---------------------------------------------------------------------------------------------
# The command.


class _Progress:
    """One line on a terminal, rewritten at most a few times a second."""

    def __init__(self, stream):
        self.stream = stream
        self.t0 = time.perf_counter()
        self.last = 0.0
        self.shown = False

    def __call__(self, done, total, failed):
        now = time.perf_counter()
        if now - self.last < 0.2 and done < total:
            return
        self.last = now
        rate = done / max(now - self.t0, 1e-9)
        self.stream.write(f"\r{done}/{total} files, {rate:.1f} files/s, {failed} failed\x1b[K")
        self.stream.flush()
        self.shown = True

    def end(self):
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def _parse_size(text):
    w, sep, h = text.lower().partition("x")
    try:
        size = (int(w), int(h))
    except ValueError:
        size = None
    if not sep or size is None or size[0] <= 0 or size[1] <= 0:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT, got {text!r}")
    return size


class _Parser(argparse.ArgumentParser):
    def error(self, message):  # argparse's own exit status for bad arguments is 2 as well
        self.print_usage(sys.stderr)
        self.exit(2, f"{self.prog}: {message}\n")


def main(argv=None):
    p = _Parser(
        prog="python3 -m tarvo.dataset",
        description="Convert Bayer mosaics to .npy files (one per input) with a manifest; "
        "a second run converts only what is missing or changed. "
        "Exit status: 0 all converted, 1 some failed (see the manifest), 2 bad arguments.",
    )
    p.add_argument("src", nargs="+", help="input files or glob patterns (quote them; ** recurses)")
    p.add_argument("out_dir", help="output folder (outputs and manifest.jsonl)")
    p.add_argument("--size", type=_parse_size, required=True, help="output WIDTHxHEIGHT")
    p.add_argument("--layout", choices=_LAYOUTS, default="chw")
    p.add_argument("--rotation", type=int, choices=_ROTATIONS, default=0)
    p.add_argument(
        "--order",
        type=str.lower,
        choices=_ORDERS,
        help="Bayer order of every input (default: a camera raw's own, BGGR for the others)",
    )
    p.add_argument("--in-size", type=_parse_size, help="raw dumps: WIDTHxHEIGHT of the mosaic")
    p.add_argument("--bits", type=int, choices=(8, 10, 12, 16), help="raw dumps: sample depth")
    p.add_argument("--stride", type=int, help="raw dumps: bytes per line")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask scheduler")
    where.add_argument(
        "--workers",
        type=int,
        default=0,
        help="local worker processes (0: one per processor; 1: in this process)",
    )
    a = p.parse_args(argv)
    if a.workers < 0:
        p.error("--workers must be 0 or more")

    paths = []
    for pattern in a.src:
        found = sorted(glob.glob(pattern, recursive=True)) if glob.has_magic(pattern) else [pattern]
        if not found:
            p.error(f"no file matches {pattern!r}")
        paths += [f for f in found if not os.path.isdir(f)]
    paths = list(dict.fromkeys(paths))
    if not paths:
        p.error("no input files")
    load = {}
    if a.in_size is not None:
        load["size"] = a.in_size
    if a.bits is not None:
        load["bits"] = a.bits
    if a.stride is not None:
        load["stride"] = a.stride
    inputs = [(f, load) for f in paths] if load else paths

    show = _Progress(sys.stderr) if sys.stderr.isatty() else None
    client = None
    try:
        if a.scheduler:
            from distributed import Client

            try:
                client = Client(a.scheduler, timeout=_CONNECT_TIMEOUT)
            except (OSError, TimeoutError) as e:
                print(f"{p.prog}: cannot reach the scheduler {a.scheduler}: {e}", file=sys.stderr)
                return 2
        summary = convert_files(
            inputs,
            a.out_dir,
            size=a.size,
            layout=a.layout,
            rotation=a.rotation,
            order=a.order,
            client=client,
            workers=a.workers,
            progress=show,
        )
    except (ValueError, RuntimeError) as e:
        print(f"{p.prog}: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{p.prog}: interrupted; the same command goes on from here", file=sys.stderr)
        return 130
    finally:
        if show is not None:
            show.end()
        if client is not None:
            client.close()

    for source, reason in summary.failures[:10]:
        print(f"failed   {source}: {reason}", file=sys.stderr)
    if len(summary.failures) > 10:
        more = len(summary.failures) - 10
        print(f"failed   ... and {more} more (see the manifest)", file=sys.stderr)
    rate = (summary.converted + summary.skipped) / max(summary.seconds, 1e-9)
    print(
        f"converted {summary.converted}, skipped {summary.skipped} (already done), "
        f"failed {summary.failed}, of {summary.total} in {summary.seconds:.2f} s "
        f"({rate:.1f} files/s); manifest {summary.manifest}"
    )
    return 1 if summary.failed else 0


if __name__ == "__main__":
    # Run the function of the imported module, not of __main__: Dask sends the work function to
    # the workers by reference to its module, which must be tarvo.dataset there.
    from tarvo.dataset import main as _main

    sys.exit(_main())
