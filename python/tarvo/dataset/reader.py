# SPDX-License-Identifier: Apache-2.0
"""Reading a converted data set back: the "ok" rows of its manifest, in input order, as items
by position or by source path, memory-mapped."""

import collections
import os

from . import manifest

# Shards kept mapped at once; iteration needs one, random access a few.
_MAPPED = 8


class Reader:
    """The converted outputs of one output folder, one item per input that converted.

    len(reader); reader[i] and reader["/abs/source.pgm"] give a new array (a copy, writeable,
    safe to hand to PyTorch); iter(reader) goes shard after shard and yields read-only views of
    the memory-mapped shards without copying (per-file outputs: each file read whole). It has __len__ and
    __getitem__ by position, so it serves as a PyTorch map-style Dataset as it is.

    .sources is the source path of every item; .shape the shape of one item.
    """

    def __init__(self, out_dir):
        self.out_dir = os.path.abspath(os.fspath(out_dir))
        if not os.path.exists(os.path.join(self.out_dir, manifest.MANIFEST)):
            raise FileNotFoundError(f"no {manifest.MANIFEST} in {self.out_dir}")
        rows = [r for r in manifest.read_manifest(self.out_dir).values() if r["status"] == "ok"]
        # the manifest's order is the inputs'; shards keep their rows in it
        self._rows = rows
        self.sources = [r["source"] for r in rows]
        self._index = {s: k for k, s in enumerate(self.sources)}
        self._mapped = collections.OrderedDict()

    def __len__(self):
        return len(self._rows)

    @property
    def shape(self):
        """The shape of one item (None for an empty data set)."""
        return tuple(self._rows[0]["shape"]) if self._rows else None

    def index(self, source):
        """The position of the item converted from `source` (any path that names it)."""
        try:
            return self._index[os.path.abspath(os.fspath(source))]
        except KeyError:
            raise KeyError(f"no converted item from {source}") from None

    def _map(self, rel):
        """A shard's whole array, memory-mapped (a plain ndarray over the mapping: indexing an
        np.memmap costs several times more per item)."""
        import numpy as np

        m = self._mapped.get(rel)
        if m is None:
            path = os.path.join(self.out_dir, rel)
            m = np.load(path, mmap_mode="r", allow_pickle=False).view(np.ndarray)
            self._mapped[rel] = m
            while len(self._mapped) > _MAPPED:
                self._mapped.popitem(last=False)
        else:
            self._mapped.move_to_end(rel)
        return m

    def _view(self, row):
        import numpy as np

        if row.get("row") is None:  # one small file: reading it costs less than mapping it
            return np.load(os.path.join(self.out_dir, row["output"]), allow_pickle=False)
        return self._map(row["output"])[row["row"]]

    def __getitem__(self, key):
        import numpy as np

        if isinstance(key, (str, os.PathLike)):
            k = self.index(key)
        else:
            k = int(key)
            if k < 0:
                k += len(self._rows)
            if not 0 <= k < len(self._rows):
                raise IndexError(f"item {key} of {len(self._rows)}")
        row = self._rows[k]
        view = self._view(row)
        return view if row.get("row") is None else np.array(view)

    def __iter__(self):
        for _, block in self.shards():
            yield from block

    def shards(self):
        """(sources, array) per output file in order: for shards the memory-mapped rows of the
        shard that converted (in a shard that lost an input they are fewer than its size)."""
        k = 0
        while k < len(self._rows):
            rel = self._rows[k]["output"]
            end = k
            while end < len(self._rows) and self._rows[end]["output"] == rel:
                end += 1
            first = self._rows[k].get("row")
            if first is None:
                yield self.sources[k : k + 1], self._view(self._rows[k])[None]
            else:
                yield self.sources[k:end], self._map(rel)[first : first + end - k]
            k = end

    def __repr__(self):
        return f"<tarvo.dataset.Reader {self.out_dir}: {len(self)} items of {self.shape}>"


def open(out_dir):  # noqa: A001 (tarvo.dataset.open, as the module's users call it)
    """The converted data set in `out_dir` (see Reader). Raises FileNotFoundError when the
    folder holds no manifest."""
    return Reader(out_dir)
