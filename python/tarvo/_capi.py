# SPDX-License-Identifier: Apache-2.0
"""The C converter of the loaded libtarvo through ctypes, for the tests and the benchmark that
check the binding against the library's own entry points. Not part of the package's API."""

import ctypes

from . import _tarvo


class ConverterConfig(ctypes.Structure):
    """tarvo_converter_config_t of tarvo_convert.h (tarvo_format_t is one byte)."""
    _fields_ = [("in_width", ctypes.c_uint32), ("in_height", ctypes.c_uint32),
                ("in_format", ctypes.c_uint8), ("out_width", ctypes.c_uint32),
                ("out_height", ctypes.c_uint32), ("out_format", ctypes.c_uint8),
                ("white_balance", ctypes.c_void_p), ("gamma", ctypes.c_void_p),
                ("num_threads", ctypes.c_uint32)]


def library():
    """The libtarvo the extension module was loaded with, its converter calls declared."""
    lib = ctypes.CDLL(_tarvo.library_path())
    lib.tarvo_converter_create.argtypes = [ctypes.POINTER(ConverterConfig),
                                           ctypes.POINTER(ctypes.c_void_p)]
    lib.tarvo_converter_create.restype = ctypes.c_int32
    lib.tarvo_converter_output_size.argtypes = [ctypes.c_void_p]
    lib.tarvo_converter_output_size.restype = ctypes.c_size_t
    lib.tarvo_converter_run.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                        ctypes.c_uint32, ctypes.c_void_p, ctypes.c_size_t]
    lib.tarvo_converter_run.restype = ctypes.c_int32
    lib.tarvo_converter_destroy.argtypes = [ctypes.c_void_p]
    lib.tarvo_converter_destroy.restype = None
    return lib
