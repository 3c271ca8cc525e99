# SPDX-License-Identifier: Apache-2.0
"""Reading a converted data set back: the "ok" rows of its manifest, in input order, as items
by position or by source path, memory-mapped."""

import builtins
import collections
import math
import mmap
import os
import re

from . import manifest

# Shards kept mapped at once; iteration needs one, random access a few.
_MAPPED = 8


# The header numpy writes for a C-ordered uint8 array, as the shards are (format 1.0).
_NPY_MAGIC = b"\x93NUMPY\x01\x00"
_NPY_HEADER = re.compile(
    rb"\{'descr': '\|u1', 'fortran_order': False, 'shape': \(((?:[0-9]+, )+[0-9]*)\), \} *\n"
)


def _map_npy(path):
    """A .npy file's array, mapped read-only. The shards' header is read directly; any other
    goes through np.load, whose header parse cost more than the mapping."""
    import numpy as np

    with builtins.open(path, "rb") as f:
        head = f.read(4096)
        if head.startswith(_NPY_MAGIC) and len(head) >= 10:
            end = 10 + int.from_bytes(head[8:10], "little")
            match = _NPY_HEADER.fullmatch(head, 10, end)
            if match:
                shape = tuple(int(v) for v in match.group(1).split(b",") if v.strip())
                count = math.prod(shape)
                if count and os.fstat(f.fileno()).st_size == end + count:
                    data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
                    return np.frombuffer(data, np.uint8, count, end).reshape(shape)
    return np.load(path, mmap_mode="r", allow_pickle=False).view(np.ndarray)


class Reader:
    """The converted outputs of one output folder, one item per input that converted.

    len(reader); reader[i] and reader["/abs/source.pgm"] give a new array (a copy, writeable,
    safe to hand to PyTorch); iter(reader) goes shard after shard and yields read-only views of
    the memory-mapped shards without copying (per-file outputs: each file read whole). It has
    __len__ and __getitem__ by position, so it serves as a PyTorch map-style Dataset as it is.

    .sources is the source path of every item; .shape the shape of one item.

    Opening reads the index beside the manifest (manifest.index) when it was made from the
    manifest as it is now, and otherwise parses the manifest and writes the index again where
    the folder can be written.
    """

    def __init__(self, out_dir):
        self.out_dir = os.path.abspath(os.fspath(out_dir))
        if not os.path.exists(os.path.join(self.out_dir, manifest.MANIFEST)):
            raise FileNotFoundError(f"no {manifest.MANIFEST} in {self.out_dir}")
        index = manifest.read_index(self.out_dir)
        if index is None:
            index = manifest.index_from_manifest(self.out_dir)
            manifest.write_index(self.out_dir, index)
        self._outputs = index.outputs
        # plain lists: indexing one costs a fraction of a NumPy array's element access
        self._output = index.output.tolist()
        self._row = index.row.tolist()
        self._shapes = index.shapes
        self._shape = index.shape
        self._source_bytes = index.sources
        self._sources = None
        self._index = None
        self._mapped = collections.OrderedDict()

    def __len__(self):
        return len(self._output)

    @property
    def sources(self):
        """The source path of every item, in order."""
        if self._sources is None:
            text = self._source_bytes.decode("utf-8")
            self._sources = text.split("\0") if self._output else []
        return self._sources

    @property
    def shape(self):
        """The shape of one item (None for an empty data set)."""
        return self._shapes[self._shape[0]] if self._output else None

    def index(self, source):
        """The position of the item converted from `source` (any path that names it)."""
        if self._index is None:
            self._index = {s: k for k, s in enumerate(self.sources)}
        try:
            return self._index[os.path.abspath(os.fspath(source))]
        except KeyError:
            raise KeyError(f"no converted item from {source}") from None

    def _map(self, rel):
        """A shard's whole array, memory-mapped (a plain ndarray over the mapping: indexing an
        np.memmap costs several times more per item)."""
        m = self._mapped.get(rel)
        if m is None:
            m = _map_npy(os.path.join(self.out_dir, rel))
            self._mapped[rel] = m
            while len(self._mapped) > _MAPPED:
                self._mapped.popitem(last=False)
        else:
            self._mapped.move_to_end(rel)
        return m

    def _load(self, k):
        """Item k's own file, read whole (one small file: reading it costs less than mapping
        it)."""
        import numpy as np

        return np.load(os.path.join(self.out_dir, self._outputs[self._output[k]]),
                       allow_pickle=False)

    def __getitem__(self, key):
        import numpy as np

        if isinstance(key, (str, os.PathLike)):
            k = self.index(key)
        else:
            k = int(key)
            if k < 0:
                k += len(self)
            if not 0 <= k < len(self):
                raise IndexError(f"item {key} of {len(self)}")
        row = self._row[k]
        if row < 0:
            return self._load(k)
        return np.array(self._map(self._outputs[self._output[k]])[row])

    def __iter__(self):
        for _, block in self.shards():
            yield from block

    def shards(self):
        """(sources, array) per output file in order: for shards the memory-mapped rows of the
        shard that converted (in a shard that lost an input they are fewer than its size)."""
        out, rows, n = self._output, self._row, len(self)
        k = 0
        while k < n:
            end = k + 1
            first = rows[k]
            if first < 0:
                yield self.sources[k:end], self._load(k)[None]
                k = end
                continue
            # the items of one shard follow each other, their rows counting up
            while end < n and out[end] == out[k] and rows[end] == first + end - k:
                end += 1
            yield self.sources[k:end], self._map(self._outputs[out[k]])[first : first + end - k]
            k = end

    def __repr__(self):
        return f"<tarvo.dataset.Reader {self.out_dir}: {len(self)} items of {self.shape}>"


def open(out_dir):  # noqa: A001 (tarvo.dataset.open, as the module's users call it)
    """The converted data set in `out_dir` (see Reader). Raises FileNotFoundError when the
    folder holds no manifest."""
    return Reader(out_dir)
