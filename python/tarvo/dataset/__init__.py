# SPDX-License-Identifier: Apache-2.0
"""Converts a data set of Bayer mosaics to .npy files, on a Dask cluster or in this process, and
reads it back.

    summary = tarvo.dataset.convert_files(paths, "out", size=(224, 224))
    frames = tarvo.dataset.open("out")          # len(frames), frames[0], frames["/data/a.pgm"]

or from a shell:

    python3 -m tarvo.dataset 'frames/**/*.pgm' out --size 224x224 --workers 8
    python3 -m tarvo.dataset 'frames/**/*.pgm' out --size 224x224 --scheduler tcp://HOST:8786

By default every input becomes one .npy file under the output folder, named from the input's
path relative to the inputs' common folder (``a/b.pgm`` -> ``a/b.npy``; when two inputs would
share a name, both keep their extension: ``a/b.pgm.npy``). With ``shard_size=N`` the outputs go
into shard files ``shard-000000.npy``, ... of N inputs each, in input order, one array of shape
(converted, ...) per shard. A file is written under a temporary name and renamed, so it is
either whole or absent. ``manifest.jsonl`` in the output folder holds one JSON row per input
(source, output, row in its shard, shape, status, reason, sha256, bytes, the settings, the
reader options, the library's version); it grows as results arrive and is rewritten with one
row per input at the end.

A second run converts only the inputs whose output is missing, whose bytes no longer match
their row's SHA-256, whose source changed (size or modification time), or whose row was made
with other settings, other reader options or another version of the library; inputs that
failed are tried again. In shards, a shard is made again whole when any of its inputs is.

SIGINT or SIGTERM stops a run cleanly: the tasks out stop at their next input, those that
come back within a bound are recorded, the manifest is written and only then is the output
folder's lock released. Every output file then has its row.

On a cluster the workers read the inputs and write the outputs themselves, so every worker must
see the input and output folders under the same paths and have this package installed; a
worker that cannot import it gets no tasks, and the summary names it.
"""

import builtins
import collections
import dataclasses
import json
import os
import signal
import threading
import time
import uuid

from . import cluster, command, manifest, worker  # noqa: F401 (command: tarvo.dataset.command)
from .cluster import Interrupted, local_cluster
from .manifest import MANIFEST, read_manifest
from .reader import Reader, open  # noqa: A004 (tarvo.dataset.open is the reader's name)

__all__ = [
    "MANIFEST",
    "Summary",
    "Reader",
    "Interrupted",
    "convert_files",
    "open",
    "read_manifest",
    "local_cluster",
    "main",
]


@dataclasses.dataclass
class Summary:
    """What one run did. ``failed`` counts the inputs without a good output at the end."""

    converted: int
    skipped: int
    failed: int
    seconds: float
    manifest: str = ""
    failures: list = dataclasses.field(default_factory=list)  # (source, reason) of this run
    # workers that failed the environment check and got no tasks: {address: reason}
    excluded_workers: dict = dataclasses.field(default_factory=dict)

    @property
    def total(self):
        return self.converted + self.skipped + self.failed


def _settings(size, layout, rotation, white_balance, gamma, order, threads, shard_size):
    """Checks the arguments once, up front, by the rules of tarvo.convert, and gives what
    workers need plus what the manifest records."""
    import tarvo

    out_w, out_h = tarvo._size(size, "size")
    lay = tarvo._layout(layout)
    rot = tarvo._rotation(rotation)
    if rot % 90:
        raise ValueError(f"rotation must be 0, 90, 180 or 270 degrees, not {rot}")
    rot %= 360
    if order is not None:
        tarvo._order(order)
        order = order.lower()
    wb = tarvo._white_balance(white_balance)
    gm = tarvo._gamma(gamma)
    return {
        "order": order,
        "rotation": rot,
        # the converter's key after the input's size and order
        "key": (out_w, out_h, lay, wb, gm, threads),
        "record": manifest.settings_record(
            (out_w, out_h), lay, rot, order, wb, gm, shard_size or None
        ),
        "version": tarvo.__version__,
    }


def _split_input(item):
    """An input is a path, or (path, options for load_mosaic) for raw dumps."""
    if isinstance(item, (str, os.PathLike)):
        return os.fspath(item), {}
    try:
        path, options = item
    except (TypeError, ValueError):
        raise ValueError(f"an input is a path or (path, options), got {item!r}") from None
    # shared, not copied: a command's inputs all carry the same options
    return os.fspath(path), options if isinstance(options, dict) else dict(options)


def _source_bytes(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


@dataclasses.dataclass
class _Signals:
    """SIGINT and SIGTERM handlers for the length of a run, where this is the main thread."""

    stop: cluster.Stop
    old: dict = dataclasses.field(default_factory=dict)

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            for s in (signal.SIGINT, signal.SIGTERM):
                self.old[s] = signal.signal(s, lambda signum, frame: self.stop.request(signum))
        return self

    def __exit__(self, *exc):
        for s, h in self.old.items():
            signal.signal(s, h)
        return False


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
    shard_size=None,
    client=None,
    workers=0,
    progress=None,
):
    """Converts every input mosaic to a .npy file, or to shards, under ``out_dir``; returns a
    ``Summary``.

    inputs: paths that ``tarvo.load_mosaic`` reads, or (path, options) pairs whose options go to
        ``load_mosaic`` (raw dumps: ``size=``, ``bits=``, ``stride=``, ``packing=``; pictures:
        ``picture_as_sensor=``).
    size, layout, rotation, white_balance, gamma: as for ``tarvo.convert``, by the same rules.
    order: the Bayer order of every input; None takes each file's own order (camera raws) and
        BGGR for inputs that carry none.
    shard_size: None for one .npy per input, or N for shard files of N inputs each.
    client: a ``dask.distributed.Client`` to run on. Without one: a local cluster (loopback
        only) of ``workers`` processes, 0 for one per processor, or this process alone when
        ``workers`` is 1.
    progress: None, or a function called as ``progress(done, total, failed)`` after each
        result, on the calling thread.

    The process that converts (a worker, or this one when ``workers`` is 1) keeps up to 64 MiB
    of freed memory for the next file's buffers instead of returning it to the system.

    A bad input is recorded in the manifest with its reason and never stops the job. Raises
    ValueError for bad arguments, RuntimeError when another run holds the output folder or
    when called without a client from a worker process that runs the main script again, and
    ``Interrupted`` (a KeyboardInterrupt) after a clean stop on SIGINT or SIGTERM.
    """
    t0 = time.perf_counter()
    if isinstance(inputs, (str, os.PathLike)):
        raise ValueError("inputs must be a list of paths, not one path")
    if client is None and (not isinstance(workers, int) or workers < 0):
        raise ValueError(f"workers must be 0 or more, got {workers!r}")
    if shard_size is not None and (
        isinstance(shard_size, bool) or not isinstance(shard_size, int) or shard_size < 1
    ):
        raise ValueError(f"shard_size must be None or a positive integer, got {shard_size!r}")
    in_process = client is None and workers == 1
    if client is None and not in_process and cluster.in_spawned_child():
        raise RuntimeError(
            "tarvo.dataset.convert_files runs in a worker process that multiprocessing started "
            "by running the main script again: put the script's work under "
            "'if __name__ == \"__main__\":', or pass workers=1 or a client"
        )
    # One thread per converter, also in this process: the conversion is a tenth of a file's
    # time, and handing it to the converter's threads cost more than it saved (a 1080p file
    # to 224x224 at 170 to 240 files/s with every processor against 255 to 275 with one).
    settings = _settings(size, layout, rotation, white_balance, gamma, order, 1, shard_size)
    items = [_split_input(i) for i in inputs]
    sources = [os.path.abspath(p) for p, _ in items]
    if len(set(sources)) != len(sources):
        raise ValueError("an input is listed twice")
    out_dir = os.path.abspath(os.fspath(out_dir))
    os.makedirs(out_dir, exist_ok=True)
    lock = manifest.lock(out_dir)
    try:
        return _convert_locked(
            t0, items, sources, out_dir, settings, shard_size, client, workers, progress
        )
    finally:
        os.close(lock)


def _jobs(items, sources, out_dir, settings, shard_size, previous):
    if shard_size:
        rels = [manifest.shard_name(k // shard_size) for k in range(len(sources))]
    else:
        rels = manifest.output_names(sources)
    jobs = []
    records = {}  # one record per distinct set of reader options
    for src, (_, load), rel in zip(sources, items, rels):
        key = json.dumps(load, sort_keys=True, default=str)
        load_record = records.get(key)
        if load_record is None:
            load_record = records[key] = manifest.load_record(load)
        line = previous.get(src)
        ok = line is not None and manifest.row_still_applies(
            json.loads(line), rel, settings["record"], load_record, settings["version"]
        )
        jobs.append(
            {
                "source": src,
                "source_bytes": _source_bytes(src),
                "load": load,
                "load_record": load_record,
                "rel_output": rel,
                "output": os.path.join(out_dir, rel),
                "settings": settings,
                "previous": line if ok else None,  # its text: see manifest.read_lines
            }
        )
    return jobs


def _convert_locked(t0, items, sources, out_dir, settings, shard_size, client, workers, progress):
    previous = manifest.read_lines(out_dir)
    jobs = _jobs(items, sources, out_dir, settings, shard_size, previous)
    # Workers write only while this file exists: a stop removes it first.
    token = os.path.join(out_dir, manifest.RUN_MARK + uuid.uuid4().hex)
    open_token = os.open(token, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.close(open_token)
    results = {}
    counts = collections.Counter()
    failures = []
    excluded = {}
    stop = cluster.Stop()
    with builtins.open(os.path.join(out_dir, MANIFEST), "a+", encoding="utf-8") as log:
        manifest.end_torn_line(log)

        def on_rows(rows):
            for row in rows:
                status = row["status"]
                counts[status] += 1
                if status == "skipped":
                    text = previous[row["source"]]
                else:
                    text = manifest.row_text(row)
                    log.write(text + "\n")
                if status == "failed":
                    failures.append((row["source"], row["reason"]))
                results[row["source"]] = text
            log.flush()
            if progress is not None:
                progress(len(results), len(jobs), counts["failed"])

        try:
            with _Signals(stop):
                if client is None and workers == 1:
                    worker.tune_allocator()
                    _run_here(jobs, shard_size, token, on_rows, stop)
                elif jobs:
                    plan = cluster.Plan(jobs, shard_size, token)
                    cluster.run(client, workers, plan, on_rows, stop, excluded)
        except Interrupted:
            pass  # the stop is completed below, then raised again
        finally:
            # Whatever happened, nothing is written from now on, and the manifest ends with one
            # row per input that has one.
            manifest.unlink(token)
            rows = [results.get(s) or previous.get(s) for s in sources]
            mine = set(sources)
            rows += [r for s, r in previous.items() if s not in mine]
            log.flush()
            manifest.write_manifest(out_dir, [r for r in rows if r is not None])
            del rows
            manifest.remove_temporaries({os.path.dirname(j["output"]) for j in jobs} | {out_dir})
    if stop.requested:
        raise Interrupted(stop.signum)
    return Summary(
        converted=counts["ok"],
        skipped=counts["skipped"],
        failed=counts["failed"],
        seconds=time.perf_counter() - t0,
        manifest=os.path.join(out_dir, MANIFEST),
        failures=failures,
        excluded_workers=excluded,
    )


def _run_here(jobs, shard_size, token, on_rows, stop):
    """The whole job in this process, input after input (shard after shard)."""
    if shard_size:
        for i in range(0, len(jobs), shard_size):
            if stop.requested:
                return
            on_rows(worker.convert_shard(jobs[i : i + shard_size], token))
        return
    for job in jobs:
        if stop.requested:
            return
        on_rows([worker.convert_one(job, token)])


def main(argv=None):
    """The command ``python3 -m tarvo.dataset``; returns its exit status."""
    from .command import main as command_main

    return command_main(argv)
