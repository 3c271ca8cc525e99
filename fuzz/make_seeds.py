#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus fuzz/corpus/<target>/ of the fuzz targets.

Each seed is a scenario written as the values that the target decodes, in the order in which it
decodes them; Encoder lays them out as libFuzzer's FuzzedDataProvider reads them (integers from
the end of the input, most significant byte first, a range's value taking as many bytes as the
range needs; ConsumeRemainingBytes from the front). Keep the calls below in step with the
decoding in the *_fuzz.cpp files when that changes. The found_* files beside the seeds are
inputs that the fuzzers found and that add coverage to them; they are kept as they are.
"""
import os
import sys

U8, U16, U32 = (0, 0xFF), (0, 0xFFFF), (0, 0xFFFFFFFF)
I32 = (-(1 << 31), (1 << 31) - 1)


class Encoder:
    def __init__(self):
        self.tail = []  # bytes in the order they are consumed
        self.front = b""

    def range(self, lo, hi, value):
        assert lo <= value <= hi, (lo, hi, value)
        span = hi - lo
        nbytes = 0
        while nbytes < 8 and (span >> (8 * nbytes)) > 0:
            nbytes += 1
        result = value - lo
        for i in reversed(range(nbytes)):
            self.tail.append((result >> (8 * i)) & 0xFF)
        return self

    def u8(self, v):
        return self.range(*U8, v)

    def u16(self, v):
        return self.range(*U16, v)

    def u32(self, v):
        return self.range(*U32, v)

    def boolean(self, v):
        return self.u8(1 if v else 0)

    def remaining(self, data):
        self.front = bytes(data)
        return self

    def data(self):
        return self.front + bytes(reversed(self.tail))


# host_boundary_fuzz.cpp -----------------------------------------------------------------------

def host_size(e, value, ordinary_max):
    if value % 16 == 0 and value <= ordinary_max:
        e.range(0, 7, 3).range(0, ordinary_max // 16, value // 16)
    elif value <= 4096:
        e.range(0, 7, 1).range(0, 4096, value)
    else:
        e.range(0, 7, 0).u32(value)


def host_format(e, value, lo, hi):
    if lo <= value <= hi:
        e.range(0, 7, 1).range(lo, hi, value)
    else:
        e.range(0, 7, 0).u8(value)


def host_orientation(e, degrees):
    if degrees in (0, 90, 180, 270):
        e.range(0, 7, 1).range(0, 3, degrees // 90)
    else:
        e.range(0, 7, 0).u32(degrees)


def host_seed(in_w, in_h, out_w, out_h, in_fmt=0, out_fmt=5, orientation=0, ops=(),
              configure=True):
    e = Encoder()
    e.u32(1).u32(0)
    host_size(e, in_w, 1024)
    host_size(e, in_h, 1024)
    host_size(e, out_w, 1024)
    host_size(e, out_h, 1024)
    e.range(0, 3, 1)  # pixel_bit_depth 8
    host_format(e, in_fmt, 0, 3)
    host_format(e, out_fmt, 4, 5)
    for _ in range(2):
        e.u32(0).u32(0)
    e.range(0, 15, 1 if configure else 0)
    e.u8(0x5D)  # line contents
    host_orientation(e, orientation)
    for op in ops:
        kind = op[0]
        if kind == "next":
            e.range(0, 9, 0)
        elif kind == "frame":
            e.range(0, 9, 2)
        elif kind == "line":  # ("line", value)
            e.range(0, 9, 3).boolean(True).u32(op[1])
        elif kind == "restart":
            e.range(0, 9, 4)
        elif kind == "orientation":
            e.range(0, 9, 5)
            host_orientation(e, op[1])
        elif kind == "idx":
            e.range(0, 9, 6).range(0, 3, 0).u32(op[1])
        elif kind == "preframe":  # ("preframe", address, size)
            e.range(0, 9, 7).u32(op[1]).range(0, 1 << 20, op[2])
        elif kind == "scribble":
            e.range(0, 9, 8).u8(op[1])
        elif kind == "exit":
            e.range(0, 9, 9)
    return e.data()


HOST = {
    "frame_960x720_to_224x160": host_seed(960, 720, 224, 160, ops=[("frame",)] * 2),
    "rotate_90_grbg_640x480": host_seed(640, 480, 120, 160, in_fmt=2, orientation=90,
                                        ops=[("frame",), ("orientation", 270), ("frame",)]),
    "exit_mid_frame": host_seed(512, 256, 64, 32, in_fmt=1,
                                ops=[("next",)] * 5 + [("exit",)]),
    "restart_and_stray_lines": host_seed(256, 64, 32, 16, in_fmt=3,
                                         ops=[("next",)] * 3 + [("restart",), ("line", 62),
                                              ("line", 63), ("line", 0xFFFFFFFE), ("frame",)]),
    "bad_index_and_preframe": host_seed(256, 32, 64, 8,
                                        ops=[("preframe", 0x1000, 10000), ("idx", 7),
                                             ("frame",), ("idx", 0), ("frame",)]),
    "not_bayer_refused": host_seed(960, 720, 224, 160, in_fmt=5, ops=[("next",), ("frame",)]),
    "huge_width_refused": host_seed(0xFFFFFF01, 0, 16, 0, ops=[("next",)]),
    "wrapping_width_two_lines": host_seed(0xFFFFFF10, 2, 16, 1, ops=[("frame",)]),
    "wrapping_height": host_seed(256, 0xFFFFFFF0, 32, 16, ops=[("next",), ("line", 0xFFFFFFEE)]),
    "exit_without_config": host_seed(960, 720, 224, 160, configure=False),
}

# kernels_fuzz.cpp -----------------------------------------------------------------------------


def kernel_width(e, value, ordinary_max):
    if value <= ordinary_max:
        e.range(0, 15, 1).range(0, ordinary_max, value)
    else:
        e.range(0, 15, 0).u32(value)


def kernel_stride(e, extra_vectors):
    if extra_vectors == 0:
        e.range(0, 7, 3)
    else:
        e.range(0, 7, 2).range(1, 4, extra_vectors)


def misalign(e, offset):
    if offset == 0:
        e.range(0, 15, 1)
    else:
        e.range(0, 15, 0).range(1, 127, offset)


def hls_seed(row, out_w, fmt=0, in_extra=0, out_extra=0, src_off=0, dst_offs=(0, 0, 0)):
    e = Encoder()
    e.range(0, 5, row)
    kernel_width(e, out_w, 1500)
    e.range(0, 7, 1)  # in width from the factor
    e.range(0, 15, 1).range(0, 3, fmt)
    kernel_stride(e, in_extra)
    kernel_stride(e, out_extra)
    e.u16(2).u16(1)
    misalign(e, src_off)
    for off in dst_offs:
        misalign(e, off)
    return e.remaining(bytes((i * 37 + 11) & 0xFF for i in range(61))).data()


def vls_seed(row, out_w, out_h, dst_offs=(0, 0, 0), distinct=None):
    window = [1, 4, 10][row]
    count = 3 * window
    e = Encoder()
    e.range(0, 5, 3 + row)
    kernel_width(e, out_w, 1500)
    e.range(0, 5000, out_h)
    e.range(0, 7, 1)  # in height from the factor
    e.u32(0)
    kernel_stride(e, 0)
    kernel_stride(e, 0)
    e.range(0, 7, 1)  # the window's own line count
    distinct = count if distinct is None else distinct
    e.range(1, count, distinct)
    for i in range(count):
        e.range(0, distinct - 1, i % distinct)
    for _ in range(distinct):
        misalign(e, 0)
    for off in dst_offs:
        misalign(e, off)
    return e.remaining(bytes((i * 53 + 5) & 0xFF for i in range(97))).data()


KERNELS = {
    "plain_100_rggb": hls_seed(0, 100, fmt=1),
    "plain_misaligned_dst_g": hls_seed(0, 128, dst_offs=(0, 5, 0)),
    "filter_2x_192_grbg": hls_seed(1, 192, fmt=2),
    "filter_4x_128_gbrg": hls_seed(2, 128, fmt=3, out_extra=1),
    "vls_1x_200": vls_seed(0, 200, 3),
    "vls_2x_edge_rows_repeated": vls_seed(1, 130, 4, distinct=2),
    "vls_4x_300": vls_seed(2, 300, 2),
}

# rect_copy_fuzz.cpp ---------------------------------------------------------------------------


def rect_seed(width, height, dst_off, src_off, dst_extra, src_extra):
    e = Encoder()
    e.range(0, 5200, width).range(0, 300, height)
    e.range(0, 127, dst_off).range(0, 127, src_off)
    e.range(0, 300, dst_extra).range(0, 300, src_extra)
    return e.remaining(bytes((i * 29 + 3) & 0xFF for i in range(73))).data()


RECT = {
    "aligned_100x4": rect_seed(100, 4, 0, 0, 28, 28),
    "same_misalignment_300x3": rect_seed(300, 3, 5, 5, 84, 84),
    "strides_differ_mod_128": rect_seed(300, 5, 5, 5, 10, 77),
    "span_two_blocks_3x2": rect_seed(3, 2, 1, 127, 0, 0),
    "wide_5000x3": rect_seed(5000, 3, 64, 3, 0, 1),
    "many_sections_64x100": rect_seed(64, 100, 17, 90, 0, 0),
}

# scaler_tables_fuzz.cpp -----------------------------------------------------------------------


def dim(e, value):
    if value <= 64:
        e.range(0, 3, 1).range(0, 64, value)
    elif value <= 8192:
        e.range(0, 3, 2).range(0, 8192, value)
    else:
        e.range(0, 3, 0).u32(value)


def direction(e, down):
    e.range(0, 7, 1).range(0, 1, int(down))


def tables_seed(hls=None, vls=None, sort=True, v=6, hdim=(960, 224, False),
                vdim=(360, 90, True), ls=((960, 720), (240, 180)),
                mc=((960, 224, False), (720, 160, False), 7, 7)):
    e = Encoder()
    e.boolean(hls is None)
    if hls is not None:
        e.range(0, 6, len(hls)).range(0, 6, len(vls))
        for f in hls:
            if f <= 16:
                e.range(0, 3, 1).range(1, 16, f)
            else:
                e.range(0, 3, 0).range(1, 0xFFFFFFFF, f)
        for top, exp, bottom in vls:
            e.range(0, 16, top).range(0, 16, exp).range(0, 16, bottom)
        e.boolean(sort)
        if not hls:
            e.range(0, 1, 0)
        if not vls:
            e.range(0, 1, 0)
    e.u32(v)
    for in_dim, desired, down in (hdim, vdim):
        dim(e, in_dim)
        dim(e, desired)
        direction(e, down)
    for w, h in ls:
        dim(e, w)
        dim(e, h)
    (w, h, a, b) = mc
    for in_dim, desired, down in (w, h):
        dim(e, in_dim)
        dim(e, desired)
        direction(e, down)
    e.range(0, 12, a).range(0, 12, b)
    e.boolean(False)
    return e.data()


TABLES = {
    "builtin_960x720_to_224x160": tables_seed(),
    "builtin_scale_down_300": tables_seed(hdim=(960, 300, True), v=16),
    "builtin_no_candidate": tables_seed(hdim=(960, 500, False), vdim=(360, 100, True),
                                        ls=((960, 720), (240, 120))),
    "random_sorted": tables_seed(hls=[2, 3, 6], vls=[(0, 0, 0), (2, 1, 2), (1, 3, 1)],
                                 mc=((1200, 100, False), (900, 100, False), 8, 3)),
    "random_unsorted_repeats": tables_seed(hls=[4, 2, 2], vls=[(1, 2, 1), (0, 0, 0)],
                                           sort=False),
    "empty_tables": tables_seed(hls=[], vls=[]),
}


# convert_fuzz.cpp -----------------------------------------------------------------------------

def convert_seed(in_w, in_h, out_w, out_h, in_fmt=0, out_fmt=5, threads=1, custom=0,
                 rotation=0, stride_extra=0, stride_short=False, offset=0, out_delta=0,
                 wb=((3, 1, 90, 6), (0, 0, 64, 6), (9, 2, 70, 5)), content=b"", mode=3):
    e = Encoder()
    e.range(0, 15, mode)
    if mode == 0:
        e.u32(in_w).u32(in_h).u32(out_w).u32(out_h)
    else:
        e.range(0, 400, in_w // 2).range(0, 240, in_h // 2)
        e.range(0, 500, out_w).range(0, 300, out_h)
    e.range(0, 7, in_fmt).range(0, 7, out_fmt)
    if mode == 2:
        e.u32(threads)
    else:
        e.range(0, 4, threads)
    e.range(0, 3, custom)
    if rotation % 90 == 0 and rotation < 360:
        e.range(0, 7, 0).range(0, 3, rotation // 90)
    elif rotation % 90 == 0 and rotation < 720:
        e.range(0, 7, 4).range(0, 3, (rotation - 360) // 90)
    else:
        e.range(0, 7, 5).u32(rotation)
    e.range(0, 300, stride_extra).range(0, 15, 0 if stride_short else 1)
    e.range(0, 127, offset).range(-1, 1, out_delta)
    for record in wb:
        for v in record:
            e.u8(v)
    return e.remaining(content).data()


CONVERT = {
    "640x480_to_100x60_grbg_rot90_rgb888": convert_seed(640, 480, 100, 60, in_fmt=2, out_fmt=5,
                                                       rotation=90, offset=3),
    "384x240_to_96x60_planar_two_threads": convert_seed(384, 240, 96, 60, out_fmt=6, threads=2,
                                                        stride_extra=129),
    "800x240_to_400x120_one_orientation": convert_seed(800, 240, 400, 120, in_fmt=1,
                                                       rotation=180),
    "256x64_custom_tables_rot270": convert_seed(256, 64, 30, 30, in_fmt=3, custom=3,
                                                rotation=270, offset=64),
    "odd_stride_450_degrees": convert_seed(500, 200, 120, 50, rotation=450, stride_extra=1),
    "stride_below_width": convert_seed(300, 100, 50, 40, stride_short=True),
    "output_one_short": convert_seed(300, 100, 50, 40, out_delta=-1),
    "rotation_45": convert_seed(300, 100, 50, 40, rotation=45),
    "huge_sizes_refused": convert_seed(1 << 31, 4, 8, 8, mode=0),
    "too_many_threads": convert_seed(300, 100, 50, 40, threads=100000, mode=2),
}


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    for target, seeds in (("host_boundary", HOST), ("kernels", KERNELS), ("rect_copy", RECT),
                          ("scaler_tables", TABLES), ("convert", CONVERT)):
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed_" + name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
