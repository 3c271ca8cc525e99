# SPDX-License-Identifier: Apache-2.0
"""Work done where the files are (a Dask worker, or this process): one task reads, converts
and writes a few inputs, or one shard of them. Nothing here holds on to the binding between
calls except the converters of the calling thread."""

import collections
import hashlib
import io
import json
import os
import threading
import time

from . import manifest

# Converters kept per worker thread; a data set rarely has more geometries than this.
_MAX_CONVERTERS = 8

_local = threading.local()


def check_environment():
    """Run on each worker before a job: None when this process can do the work, otherwise the
    sentence that says why not. A worker that fails it gets no tasks."""
    try:
        import numpy  # noqa: F401

        import tarvo

        tarvo.Converter  # noqa: B018 (the extension module, not only the folder)
    except Exception as e:  # an environment failure of any kind
        return f"{type(e).__name__}: {e}"
    return None


def _converter(tarvo, in_size, fmt, key):
    """The calling thread's converter for this geometry, created on first use.

    One per thread: Dask runs several tasks at once in a worker with several threads, and a
    converter refuses to run from two threads at once."""
    cache = getattr(_local, "converters", None)
    if cache is None:
        cache = _local.converters = collections.OrderedDict()
    full = (in_size[0], in_size[1], fmt) + key
    conv = cache.get(full)
    if conv is not None:
        cache.move_to_end(full)
        return conv
    conv = tarvo._converter_from_key(full, "tarvo.dataset")
    cache[full] = conv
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


def still_running(token):
    """False once the run that handed out this task has stopped (its token file is gone): an
    output renamed after that would have no manifest row."""
    return token is None or os.path.exists(token)


class Stopped(Exception):
    """The run was stopped; what this task did so far is returned."""


def write_whole(path, data, token=None):
    """Writes under a temporary name beside the target and renames: readers see the whole file
    or none. A crash leaves only the temporary file, which the next run removes. Raises Stopped,
    leaving nothing, when the run has stopped meanwhile."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = manifest.temporary_name(path)
    try:
        with open(tmp, "wb") as f:
            f.write(data)
        if not still_running(token):
            raise Stopped()
        os.replace(tmp, path)
    except BaseException:
        manifest.unlink(tmp)
        raise


def _npy_bytes(array):
    import numpy as np

    buf = io.BytesIO()
    np.lib.format.write_array(buf, array, allow_pickle=False)
    return buf.getvalue()


def _previous(job):
    """The row of an earlier run that still applies to this job, or None."""
    text = job["previous"]
    return None if text is None else json.loads(text)


def _source_stat(job):
    try:
        return os.stat(job["source"]), None
    except OSError as e:
        return None, manifest.failed_row(job, _reason("cannot read", e))


def _reason(stage, exc):
    text = str(exc) or type(exc).__name__
    return f"{stage}: {text}"


def _same_source(row, stat):
    return row.get("source_size") == stat.st_size and row.get("source_mtime_ns") == stat.st_mtime_ns


def _file_matches(path, row):
    try:
        return os.path.getsize(path) == row.get("bytes") and _sha256_file(path) == row.get("sha256")
    except OSError:
        return False


def _convert_array(job, stat):
    """(output array, order, None) or (None, None, failed row)."""
    import numpy as np

    import tarvo

    st = job["settings"]
    try:
        load = dict(job["load"])
        if st["order"] is not None:
            load.setdefault("order", st["order"])
        bayer, file_order = tarvo.load_mosaic(job["source"], **load)
    except Exception as e:  # every reader failure is the input's: record it, go on
        return None, None, manifest.failed_row(job, _reason("cannot read", e))
    order = st["order"] or file_order or "bggr"
    try:
        bayer = np.asarray(bayer)
        conv = _converter(
            tarvo, (int(bayer.shape[1]), int(bayer.shape[0])), tarvo._order(order), st["key"]
        )
        return conv.run(bayer, rotation=st["rotation"]), order, None
    except Exception as e:
        return None, None, manifest.failed_row(job, _reason("cannot convert", e))


def _ok_row(job, stat, order, shape, data, row_index):
    st = job["settings"]
    return {
        "source": job["source"],
        "output": job["rel_output"],
        "row": row_index,
        "shape": list(shape),
        "status": "ok",
        "reason": None,
        "sha256": hashlib.sha256(data).hexdigest(),
        "bytes": len(data),
        "order": order,
        "source_size": stat.st_size,
        "source_mtime_ns": stat.st_mtime_ns,
        "settings": st["record"],
        "load": job["load_record"],
        "version": st["version"],
    }


def convert_one(job, token=None):
    """One input to its .npy file. Returns the manifest row; never raises for a bad input.

    A failed input loses an output left from an earlier run, so that an output file exists
    exactly for the rows that say "ok"."""
    if not still_running(token):
        raise Stopped()
    stat, failed = _source_stat(job)
    if stat is not None:
        prev = _previous(job)
        if prev is not None and _same_source(prev, stat) and _file_matches(job["output"], prev):
            return dict(prev, status="skipped")
        out, order, failed = _convert_array(job, stat)
    if failed is None:
        data = _npy_bytes(out)
        try:
            write_whole(job["output"], data, token)
        except OSError as e:
            failed = manifest.failed_row(job, _reason("cannot write", e))
        else:
            return _ok_row(job, stat, order, out.shape, data, None)
    manifest.unlink(job["output"])
    return failed


def convert_shard(jobs, token=None):
    """The inputs of one shard to one .npy file of shape (converted, ...): the outputs stacked
    in input order, written whole. The shard is kept when every input has a row of this shard
    that still applies, the rows in order, and the file's bytes match; otherwise it is made
    again (inputs that failed before are tried again)."""
    import numpy as np

    if not still_running(token):
        raise Stopped()
    path = jobs[0]["output"]
    stats = [_source_stat(j) for j in jobs]
    prev = [_previous(j) for j in jobs]
    if (
        all(st is not None for st, _ in stats)
        and all(p is not None and p.get("row") == k for k, p in enumerate(prev))
        and all(_same_source(p, st) for p, (st, _) in zip(prev, stats))
        and _file_matches(path, prev[0])
    ):
        return [dict(p, status="skipped") for p in prev]
    results = []  # (job, stat, order, array) or failed row
    for job, (stat, failed) in zip(jobs, stats):
        if not still_running(token):
            raise Stopped()
        if failed is None:
            out, order, failed = _convert_array(job, stat)
        results.append(failed if failed is not None else (job, stat, order, out))
    arrays = [r[3] for r in results if isinstance(r, tuple)]
    if not arrays:
        manifest.unlink(path)
        return results
    data = _npy_bytes(np.stack(arrays))
    try:
        write_whole(path, data, token)
    except OSError as e:
        manifest.unlink(path)
        reason = _reason("cannot write", e)
        return [
            manifest.failed_row(r[0], reason) if isinstance(r, tuple) else r for r in results
        ]
    rows = []
    k = 0
    for r in results:
        if isinstance(r, tuple):
            job, stat, order, out = r
            rows.append(_ok_row(job, stat, order, out.shape, data, k))
            k += 1
        else:
            rows.append(r)
    return rows


def drop_unrecorded(jobs):
    """Removes the outputs of these jobs that no row of theirs from an earlier run describes
    (the jobs of tasks that never came back)."""
    by_output = collections.defaultdict(list)
    for j in jobs:
        by_output[j["output"]].append(_previous(j))
    for path, rows in by_output.items():
        if os.path.exists(path) and not any(r is not None and _file_matches(path, r) for r in rows):
            manifest.unlink(path)


_allocator_tuned = False


def tune_allocator():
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


class Task:
    """A few jobs, or the jobs of one shard, opaque to Dask: it would otherwise walk every dict
    of every job looking for futures in the arguments, which cost the client more than the
    scheduler did. `kind` is the client's (see cluster.Plan) and does not travel."""

    __slots__ = ("jobs", "shard", "token", "kind")

    def __init__(self, jobs, shard, token, kind=None):
        self.jobs = jobs
        self.shard = shard
        self.token = token
        self.kind = kind

    def __getstate__(self):
        return (self.jobs, self.shard, self.token)

    def __setstate__(self, state):
        self.jobs, self.shard, self.token = state
        self.kind = None


def run_task(task):
    """The function a cluster worker runs. Returns {"rows": the rows of the inputs it got to
    (all of them, or fewer when the run stopped meanwhile), "seconds": the time it took}."""
    t0 = time.perf_counter()
    tune_allocator()
    rows = []
    try:
        if task.shard:
            rows = convert_shard(task.jobs, task.token)
        else:
            for job in task.jobs:
                rows.append(convert_one(job, task.token))
    except Stopped:
        if task.shard:
            rows = []
    return {"rows": rows, "seconds": time.perf_counter() - t0}
