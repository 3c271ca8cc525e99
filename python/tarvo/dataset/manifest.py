# SPDX-License-Identifier: Apache-2.0
"""The output folder's bookkeeping: the manifest, the lock, temporary names, output names, and
what decides whether an earlier output still stands."""

import collections
import errno
import fcntl
import hashlib
import json
import os
import uuid

MANIFEST = "manifest.jsonl"
LOCK = ".tarvo-dataset.lock"
TMP_MARK = ".tmp-"
# A run's token: workers write an output only while it exists (see worker.still_running).
RUN_MARK = ".tarvo-run-"


def temporary_name(path):
    """A hidden name beside `path` that remove_temporaries recognises."""
    return os.path.join(
        os.path.dirname(path), "." + os.path.basename(path) + TMP_MARK + uuid.uuid4().hex
    )


def _rows(out_dir):
    """(source, row, its line) per row of a manifest. A torn last line, as a crash mid-write
    leaves it, is skipped."""
    try:
        with open(os.path.join(out_dir, MANIFEST), encoding="utf-8") as f:
            for line in f:
                try:
                    row = json.loads(line)
                except ValueError:
                    continue
                if isinstance(row, dict) and isinstance(row.get("source"), str):
                    yield row["source"], row, line.rstrip("\n")
    except FileNotFoundError:
        pass


def read_manifest(out_dir):
    """The rows of a manifest, by source (the last row of a source wins)."""
    return {src: row for src, row, _ in _rows(out_dir)}


def read_lines(out_dir):
    """read_manifest's rows as their JSON text: a run over millions of inputs holds a row as a
    few hundred bytes of text instead of a dictionary several times that size."""
    return {src: line for src, _, line in _rows(out_dir)}


def row_text(row):
    return json.dumps(row, sort_keys=True, separators=(",", ":"))


def end_torn_line(log):
    """After a crash the manifest may end in the middle of a row: the next row starts on a line
    of its own, so that only the torn one is lost."""
    size = log.seek(0, os.SEEK_END)
    if size:
        log.seek(size - 1)
        if log.read(1) != "\n":
            log.write("\n")


def write_manifest(out_dir, lines):
    """The manifest written whole from rows as row_text gives them."""
    path = os.path.join(out_dir, MANIFEST)
    tmp = path + TMP_MARK + uuid.uuid4().hex
    with open(tmp, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(line + "\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def remove_temporaries(dirs):
    """Temporary files that a killed worker or an earlier crash left in the output folders."""
    for d in dirs:
        try:
            names = os.listdir(d)
        except OSError:
            continue
        for name in names:
            if name.startswith(".") and (TMP_MARK in name or name.startswith(RUN_MARK)):
                try:
                    os.unlink(os.path.join(d, name))
                except OSError:
                    pass


def lock(out_dir):
    """One run per output folder at a time: two would interleave their manifest rows. Returns
    the descriptor that holds the lock until it is closed."""
    fd = os.open(os.path.join(out_dir, LOCK), os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        os.close(fd)
        if e.errno in (errno.EAGAIN, errno.EACCES):
            raise RuntimeError(f"another conversion is writing to {out_dir}") from None
        raise
    return fd


def output_names(sources):
    """Output path (relative to the output folder) per source: its path relative to the common
    folder with .npy for its extension, or added to it where two sources would meet."""
    if not sources:
        return []
    root = os.path.commonpath([os.path.dirname(s) for s in sources])
    rels = [os.path.relpath(s, root) for s in sources]
    stems = [os.path.splitext(r)[0] + ".npy" for r in rels]
    count = collections.Counter(stems)
    return [s if count[s] == 1 else r + ".npy" for s, r in zip(stems, rels)]


def shard_name(index):
    return f"shard-{index:06d}.npy"


def settings_record(size, layout, rotation, order, white_balance, gamma, shard_size):
    """What the manifest records of the conversion's arguments, once checked: a row made with
    another record is redone. `white_balance` and `gamma` are the bytes handed to the library
    (None for the built-in tables)."""
    return {
        "size": list(size),
        "layout": layout,
        "rotation": rotation,
        "order": order,
        "white_balance": None if white_balance is None else list(white_balance),
        "gamma": None if gamma is None else "sha256:" + hashlib.sha256(gamma).hexdigest(),
        "shard_size": shard_size,
    }


def load_record(options):
    """The reader options of one input as the manifest holds them (JSON has no tuples)."""
    return json.loads(json.dumps(options, sort_keys=True))


def row_still_applies(row, rel_output, record, load, version):
    """True when an "ok" row was made for this output name with these settings, these reader
    options and this version of the library. Whether its file is still whole is the worker's
    check (it reads the file)."""
    return (
        row is not None
        and row.get("status") == "ok"
        and row.get("output") == rel_output
        and row.get("settings") == record
        and row.get("load") == load
        and row.get("version") == version
    )


def failed_row(job, reason):
    return {
        "source": job["source"],
        "output": job["rel_output"],
        "row": None,
        "shape": None,
        "status": "failed",
        "reason": reason,
        "sha256": None,
        "bytes": None,
    }
