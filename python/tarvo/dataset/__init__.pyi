# SPDX-License-Identifier: Apache-2.0
# Type stubs of tarvo.dataset; the docstrings in dataset/__init__.py say what every argument means.
from os import PathLike
from typing import (Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple,
                    Union)

import numpy as np
import numpy.typing as npt

from .. import Gamma, Size, WhiteBalance

MANIFEST: str
Input = Union[str, PathLike, Tuple[Union[str, PathLike], Mapping[str, Any]]]

class Summary:
    converted: int
    skipped: int
    failed: int
    seconds: float
    manifest: str
    failures: List[Tuple[str, str]]
    excluded_workers: Dict[str, str]
    @property
    def total(self) -> int: ...

class Interrupted(KeyboardInterrupt):
    signum: int

class Reader(Sequence[npt.NDArray[np.uint8]]):
    out_dir: str
    @property
    def sources(self) -> List[str]: ...
    def __init__(self, out_dir: Union[str, PathLike]) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: Union[int, str, PathLike]) -> npt.NDArray[np.uint8]: ...  # type: ignore[override]
    def __iter__(self) -> Iterator[npt.NDArray[np.uint8]]: ...
    @property
    def shape(self) -> Optional[Tuple[int, ...]]: ...
    def index(self, source: Union[str, PathLike]) -> int: ...  # type: ignore[override]
    def shards(self) -> Iterator[Tuple[List[str], npt.NDArray[np.uint8]]]: ...

def open(out_dir: Union[str, PathLike]) -> Reader: ...
def read_manifest(out_dir: Union[str, PathLike]) -> Dict[str, Dict[str, Any]]: ...
def local_cluster(workers: int = 0) -> Any: ...
def convert_files(
    inputs: Sequence[Input],
    out_dir: Union[str, PathLike],
    *,
    size: Size,
    layout: str = "chw",
    rotation: int = 0,
    white_balance: WhiteBalance = None,
    gamma: Gamma = None,
    order: Optional[str] = None,
    shard_size: Optional[int] = None,
    client: Any = None,
    workers: int = 0,
    progress: Optional[Callable[[int, int, int], None]] = None,
) -> Summary: ...
def main(argv: Optional[Sequence[str]] = None) -> int: ...
