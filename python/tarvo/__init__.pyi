# SPDX-License-Identifier: Apache-2.0
# Type stubs of the tarvo package; the docstrings in __init__.py say what every argument means.
from os import PathLike
from types import TracebackType
from typing import Literal, Optional, Sequence, Tuple, Type, Union

import numpy as np
import numpy.typing as npt

Order = Literal["bggr", "rggb", "grbg", "gbrg", "BGGR", "RGGB", "GRBG", "GBRG"]
Layout = Literal["chw", "hwc"]
Size = Tuple[int, int]
WhiteBalance = Union[None, Literal["identity"], Sequence[Tuple[int, int, int, int]]]
Gamma = Union[None, Literal["identity"], npt.ArrayLike]

__version__: str
ORDERS: Tuple[str, str, str, str]
LAYOUTS: Tuple[str, str]

def convert(
    bayer: npt.ArrayLike,
    order: str = "bggr",
    size: Optional[Size] = None,
    layout: str = "chw",
    rotation: int = 0,
    white_balance: WhiteBalance = None,
    gamma: Gamma = None,
    threads: int = 0,
    *,
    bits: Optional[Literal[8, 10, 12, 16]] = None,
) -> npt.NDArray[np.uint8]: ...

class Converter:
    def __init__(
        self,
        in_size: Size,
        order: str,
        size: Size,
        layout: str = "chw",
        white_balance: WhiteBalance = None,
        gamma: Gamma = None,
        threads: int = 0,
    ) -> None: ...
    @property
    def output_shape(self) -> Tuple[int, int, int]: ...
    @property
    def in_size(self) -> Size: ...
    @property
    def order(self) -> str: ...
    @property
    def layout(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def run(
        self,
        bayer: npt.ArrayLike,
        rotation: int = 0,
        out: Optional[npt.NDArray[np.uint8]] = None,
        *,
        bits: Optional[Literal[8, 10, 12, 16]] = None,
    ) -> npt.NDArray[np.uint8]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Converter": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> bool: ...

def mosaic(rgb: npt.ArrayLike, order: str) -> npt.NDArray[np.uint8]: ...
def load_mosaic(
    path: Union[None, str, bytes, PathLike] = None,
    *,
    order: Optional[str] = None,
    size: Optional[Size] = None,
    bits: Optional[int] = None,
    stride: Optional[int] = None,
    kind: Optional[str] = None,
    packing: Optional[Literal["container", "mipi"]] = None,
    picture_as_sensor: bool = False,
) -> Tuple[npt.NDArray[np.uint8], str]: ...
