# SPDX-License-Identifier: Apache-2.0
"""The output folder's bookkeeping: the manifest, the lock, temporary names, output names, and
what decides whether an earlier output still stands."""

import collections
import errno
import fcntl
import hashlib
import io
import json
import os
import uuid
import zlib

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


def _parse(lines):
    """(source, row, its line) per row of manifest lines. A torn last line, as a crash
    mid-write leaves it, is skipped."""
    for line in lines:
        try:
            row = json.loads(line)
        except ValueError:
            continue
        if isinstance(row, dict) and isinstance(row.get("source"), str):
            yield row["source"], row, line.rstrip("\n")


def _rows(out_dir):
    try:
        with open(os.path.join(out_dir, MANIFEST), encoding="utf-8") as f:
            yield from _parse(f)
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
    """The manifest written whole from rows as row_text gives them (one per source), and its
    index beside it."""
    path = os.path.join(out_dir, MANIFEST)
    tmp = temporary_name(path)
    digest = hashlib.sha256()
    items = _IndexBuilder()
    try:
        with open(tmp, "wb") as f:
            for line in lines:
                data = line.encode("utf-8") + b"\n"
                f.write(data)
                digest.update(data)
                items.add(json.loads(line))
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        unlink(tmp)
        raise
    write_index(out_dir, items.index(digest.digest()))


def unlink(path):
    """Removes a file if it is there."""
    try:
        os.unlink(path)
    except OSError:
        pass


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
    # the sources are absolute and normalised, all below root: what relpath gives, at a
    # fraction of its cost per input
    cut = len(root.rstrip(os.sep)) + 1
    rels = [s[cut:] for s in sources]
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


# The reader's index, beside the manifest: what len(), items by position and iteration need of
# the "ok" rows, in a form that opens in a fraction of the time the manifest's JSON takes to
# parse. It names the SHA-256 of the manifest bytes it was made from, and a reader uses it only
# when the manifest still has that digest (and the index its own checksum); otherwise it makes
# the index again from the manifest. Layout: _INDEX_MAGIC, one line of JSON (the header), then
# three arrays of `items` little-endian int32 (output number, row in it or -1 for a file of its
# own, shape number) and the source paths, NUL-separated UTF-8.
INDEX = "manifest.index"
_INDEX_MAGIC = b"tarvo-dataset-index 1\n"
_HASH_CHUNK = 1 << 20


class Index:
    """The "ok" rows of a manifest as its reader needs them (see above)."""

    __slots__ = ("digest", "outputs", "output", "row", "shapes", "shape", "sources")

    def __init__(self, digest, outputs, output, row, shapes, shape, sources):
        self.digest = digest  # SHA-256 of the manifest's bytes
        self.outputs = outputs  # output file names, relative to the folder
        self.output = output  # per item: its number in `outputs`
        self.row = row  # per item: its row in a shard, -1 for a file of its own
        self.shapes = shapes  # shapes, as tuples
        self.shape = shape  # per item: its number in `shapes`
        self.sources = sources  # per item: its source path, NUL-separated UTF-8 bytes


class _IndexBuilder:
    """Collects rows in manifest order; the last row of a source replaces the earlier one in
    its place, as read_manifest keeps them."""

    def __init__(self):
        self.rows = {}

    def add(self, row):
        if isinstance(row, dict) and isinstance(row.get("source"), str):
            self.rows[row["source"]] = row

    def index(self, digest):
        import numpy as np

        outputs, shapes = {}, {}
        output, rows, shape, sources = [], [], [], []
        for src, r in self.rows.items():
            if r.get("status") != "ok":
                continue
            output.append(outputs.setdefault(r["output"], len(outputs)))
            rows.append(-1 if r.get("row") is None else int(r["row"]))
            shape.append(shapes.setdefault(tuple(r["shape"]), len(shapes)))
            sources.append(src)
        return Index(
            digest,
            list(outputs),
            np.array(output, np.int32),
            np.array(rows, np.int32),
            list(shapes),
            np.array(shape, np.int32),
            "\0".join(sources).encode("utf-8"),
        )


def _manifest_digest(out_dir):
    """SHA-256 of the manifest's bytes, read in chunks."""
    h = hashlib.sha256()
    with open(os.path.join(out_dir, MANIFEST), "rb") as f:
        while True:
            chunk = f.read(_HASH_CHUNK)
            if not chunk:
                return h.digest()
            h.update(chunk)


def index_from_manifest(out_dir):
    """The index made from the manifest as it is now (read once: its digest and its rows come
    from the same bytes)."""
    with open(os.path.join(out_dir, MANIFEST), "rb") as f:
        data = f.read()
    items = _IndexBuilder()
    for _, row, _ in _parse(io.TextIOWrapper(io.BytesIO(data), encoding="utf-8")):
        items.add(row)
    return items.index(hashlib.sha256(data).digest())


def write_index(out_dir, index):
    """Writes the index whole under a temporary name and renames it. Best effort: a folder the
    caller cannot write keeps its manifest alone, which readers then parse."""
    import numpy as np

    header = {
        "manifest_sha256": index.digest.hex(),
        "items": len(index.output),
        "outputs": index.outputs,
        "shapes": [list(s) for s in index.shapes],
        "sources_bytes": len(index.sources),
    }
    body = b"".join(
        np.ascontiguousarray(a, "<i4").tobytes() for a in (index.output, index.row, index.shape)
    ) + index.sources
    header["body_crc32"] = zlib.crc32(body)
    path = os.path.join(out_dir, INDEX)
    tmp = temporary_name(path)
    try:
        with open(tmp, "wb") as f:
            f.write(_INDEX_MAGIC + json.dumps(header).encode("utf-8") + b"\n" + body)
        os.replace(tmp, path)
    except OSError:
        unlink(tmp)


def read_index(out_dir):
    """The index of the manifest in `out_dir`, or None when it is missing, damaged or made
    from other manifest bytes than the manifest's now."""
    import numpy as np

    try:
        with open(os.path.join(out_dir, INDEX), "rb") as f:
            data = f.read()
    except OSError:
        return None
    try:
        if not data.startswith(_INDEX_MAGIC):
            return None
        end = data.index(b"\n", len(_INDEX_MAGIC))
        header = json.loads(data[len(_INDEX_MAGIC) : end])
        n, m = int(header["items"]), int(header["sources_bytes"])
        body = memoryview(data)[end + 1 :]
        if n < 0 or len(body) != 12 * n + m or zlib.crc32(body) != header["body_crc32"]:
            return None
        output, row, shape = (np.frombuffer(body, "<i4", n, 4 * n * k) for k in range(3))
        outputs = [str(o) for o in header["outputs"]]
        shapes = [tuple(int(v) for v in s) for s in header["shapes"]]
        if n and not (
            0 <= output.min() and output.max() < len(outputs)
            and 0 <= shape.min() and shape.max() < len(shapes) and row.min() >= -1
        ):
            return None
        digest = bytes.fromhex(header["manifest_sha256"])
    except (ValueError, KeyError, TypeError):
        return None
    try:
        if _manifest_digest(out_dir) != digest:
            return None
    except OSError:
        return None
    return Index(digest, outputs, output, row, shapes, shape, bytes(body[12 * n :]))
