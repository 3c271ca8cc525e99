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
import struct
import sys
import zlib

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


def hls_seed(row, out_w, fmt=0, in_extra=0, out_extra=0, src_off=0, dst_offs=(0, 0, 0),
             in_place=False, in_stride=None):
    e = Encoder()
    e.range(0, 5, row)
    kernel_width(e, out_w, 1500)
    e.range(0, 7, 1)  # in width from the factor
    e.range(0, 15, 1).range(0, 3, fmt)
    if in_stride is None:
        kernel_stride(e, in_extra)
    else:
        e.range(0, 7, 0).range(0, 70000, in_stride)
    kernel_stride(e, out_extra)
    e.u16(2).u16(1)
    misalign(e, src_off)
    for off in dst_offs:
        misalign(e, off)
    e.boolean(in_place)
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
    "in_place_plain_odd_stride": hls_seed(0, 100, fmt=1, in_place=True, in_stride=203,
                                          src_off=5),
    "in_place_filter_2x_packed": hls_seed(1, 96, fmt=2, in_place=True, in_stride=384, src_off=3),
    "in_place_filter_4x_short_stride": hls_seed(2, 70, in_place=True, in_stride=561, src_off=1),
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

# readers_fuzz.cpp -----------------------------------------------------------------------------
# 16 control bytes (kind, flags, --size, --stride extra, --crop, --format, --bits), then the file.

R_PGM, R_NPY, R_DUMP16, R_MIPI10, R_MIPI12, R_PNG, R_CAMERA, R_PPM = range(8)
F_SIZE, F_STRIDE, F_CROP, F_AS_SENSOR, F_FORMAT, F_BITS = 1, 2, 4, 8, 16, 32


def reader_seed(kind, body, flags=0, size=(0, 0), stride_extra=0, crop=(0, 0, 0, 0), order=0,
                bits=8):
    control = struct.pack("<BBHHH4BBB2x", kind, flags, size[0], size[1], stride_extra,
                          *[v // 2 for v in crop], order, {8: 0, 10: 1, 12: 2, 16: 3}[bits])
    assert len(control) == 16
    return control + bytes(body)


def ramp(n, mod=256):
    return [(i * 37 + 11) % mod for i in range(n)]


def pnm(magic, w, h, maxval, samples):
    head = b"%s\n# seed\n%d %d\n%d\n" % (magic, w, h, maxval)
    if maxval > 255:
        return head + b"".join(struct.pack(">H", v) for v in samples)
    return head + bytes(samples)


def npy(descr, shape, data, fortran=False):
    header = "{'descr': '%s', 'fortran_order': %s, 'shape': (%s), }" % (
        descr, "True" if fortran else "False", ", ".join(str(d) for d in shape) +
        ("," if len(shape) == 1 else ""))
    header += " " * (63 - (10 + len(header)) % 64) + "\n"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode() + bytes(data)


def png(w, h, color_type, depth, rows, palette=None, interlace=0, compress=True):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, color_type,
                                                            0, 0, interlace))
    if palette:
        out += chunk(b"PLTE", bytes(palette))
    return out + chunk(b"IDAT", zlib.compress(raw) if compress else raw) + chunk(b"IEND", b"")


def mipi10(samples):
    out = b""
    for i in range(0, len(samples), 4):
        g = samples[i:i + 4]
        out += bytes(v >> 2 for v in g) + bytes([sum((v & 3) << (2 * k) for k, v in enumerate(g))])
    return out


def mipi12(samples):
    out = b""
    for i in range(0, len(samples), 2):
        a, b = samples[i:i + 2]
        out += bytes([a >> 4, b >> 4, (a & 15) | (b & 15) << 4])
    return out


def dng(w, h, cfa, samples, black=0, white=4095):
    """A minimal uncompressed CFA DNG, as the tool's tests write it."""
    pixels = b"".join(struct.pack("<H", v) for v in samples)
    SHORT, LONG, BYTE, ASCII, SRAT = 3, 4, 1, 2, 10
    entries = [(254, LONG, [0]), (256, LONG, [w]), (257, LONG, [h]), (258, SHORT, [16]),
               (259, SHORT, [1]), (262, SHORT, [32803]), (271, ASCII, b"Tarvo\0"),
               (272, ASCII, b"Seed\0"), (273, LONG, [0]), (274, SHORT, [1]), (277, SHORT, [1]),
               (278, LONG, [h]), (279, LONG, [len(pixels)]), (284, SHORT, [1]),
               (33421, SHORT, [2, 2]), (33422, BYTE, bytes(cfa)), (50706, BYTE, b"\1\4\0\0"),
               (50707, BYTE, b"\1\1\0\0"), (50708, ASCII, b"Tarvo Seed\0"),
               (50710, BYTE, b"\0\1\2"), (50711, SHORT, [1]), (50714, LONG, [black]),
               (50717, LONG, [white]), (50721, SRAT, [1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1,
                                                      0, 1, 1, 1]), (50778, SHORT, [21])]

    def value(kind, v):
        if kind in (BYTE, ASCII):
            return bytes(v), len(v)
        if kind == SHORT:
            return b"".join(struct.pack("<H", x) for x in v), len(v)
        if kind == LONG:
            return b"".join(struct.pack("<I", x) for x in v), len(v)
        return b"".join(struct.pack("<i", x) for x in v), len(v) // 2

    ifd_size = 2 + 12 * len(entries) + 4
    values = [value(k, v) for _, k, v in entries]
    offset = 8 + ifd_size + sum((len(b) + 1) & ~1 for b, _ in values if len(b) > 4)
    values[[t for t, _, _ in entries].index(273)] = (struct.pack("<I", offset), 1)
    out, extra, next_value = b"II*\0" + struct.pack("<IH", 8, len(entries)), b"", 8 + ifd_size
    for (tag, kind, _), (body, count) in zip(entries, values):
        out += struct.pack("<HHI", tag, kind, count)
        if len(body) <= 4:
            out += body.ljust(4, b"\0")
        else:
            out += struct.pack("<I", next_value)
            padded = body + (b"\0" if len(body) & 1 else b"")
            extra += padded
            next_value += len(padded)
    out += struct.pack("<I", 0) + extra
    assert len(out) == offset
    return out + pixels


W, H = 8, 6
GREY = ramp(W * H)
RGB = ramp(W * H * 3)
DEEP10 = ramp(W * H, 1024)
DEEP12 = ramp(W * H, 4096)

READERS = {
    "pgm_8bit": reader_seed(R_PGM, pnm(b"P5", W, H, 255, GREY), F_FORMAT, order=2),
    "pgm_maxval_1023": reader_seed(R_PGM, pnm(b"P5", W, H, 1023, DEEP10)),
    "pgm_maxval_1000_crop": reader_seed(R_PGM, pnm(b"P5", W, H, 1000, ramp(W * H, 1001)),
                                        F_CROP, crop=(4, 2, 2, 2)),
    "pgm_claims_100000x100000": reader_seed(R_PGM, b"P5\n100000 100000\n255\n" + bytes(60)),
    "pgm_odd_width": reader_seed(R_PGM, pnm(b"P5", 7, H, 255, ramp(7 * H))),
    "pgm_truncated": reader_seed(R_PGM, pnm(b"P5", W, H, 255, GREY)[:-5]),
    "npy_uint8": reader_seed(R_NPY, npy("|u1", (H, W), GREY)),
    "npy_uint16_le_bits10": reader_seed(R_NPY, npy("<u2", (H, W), b"".join(
        struct.pack("<H", v) for v in DEEP10)), F_BITS, bits=10),
    "npy_uint16_be_bits12": reader_seed(R_NPY, npy(">u2", (H, W), b"".join(
        struct.pack(">H", v) for v in DEEP12)), F_BITS | F_SIZE, size=(W, H), bits=12),
    "npy_fortran_order": reader_seed(R_NPY, npy("|u1", (H, W), GREY, fortran=True)),
    "npy_float32": reader_seed(R_NPY, npy("<f4", (H, W // 4), GREY)),
    "npy_three_dims": reader_seed(R_NPY, npy("|u1", (2, H, W // 2), GREY)),
    "npy_claims_100000x100000": reader_seed(R_NPY, npy("|u1", (100000, 100000), b"")),
    "dump_8bit": reader_seed(R_DUMP16, GREY, F_SIZE, size=(W, H)),
    "dump_container_12bit_stride": reader_seed(R_DUMP16, b"".join(
        struct.pack("<H", v) + (b"\xee\xee" if (i + 1) % W == 0 else b"")
        for i, v in enumerate(DEEP12)), F_SIZE | F_BITS | F_STRIDE, size=(W, H), stride_extra=2,
        bits=12),
    "dump_claims_65535x65535": reader_seed(R_DUMP16, GREY, F_SIZE, size=(65534, 65534)),
    "mipi_raw10": reader_seed(R_MIPI10, mipi10(DEEP10), F_SIZE, size=(W, H)),
    "mipi_raw12_crop": reader_seed(R_MIPI12, mipi12(DEEP12), F_SIZE | F_CROP, size=(W, H),
                                   crop=(6, 4, 2, 2)),
    "png_grey8": reader_seed(R_PNG, png(W, H, 0, 8, [GREY[y * W:(y + 1) * W] for y in range(H)])),
    "png_grey16": reader_seed(R_PNG, png(W, H, 0, 16, [
        b"".join(struct.pack(">H", v << 6) for v in DEEP10[y * W:(y + 1) * W]) for y in range(H)])),
    "png_grey2": reader_seed(R_PNG, png(W, H, 0, 2, [bytes([0x1B, 0xE4])] * H)),
    "png_rgb8": reader_seed(R_PNG, png(W, H, 2, 8, [RGB[y * W * 3:(y + 1) * W * 3]
                                                    for y in range(H)]), F_AS_SENSOR),
    "png_rgb16_odd": reader_seed(R_PNG, png(7, 5, 2, 16, [
        b"".join(struct.pack(">H", v * 257) for v in RGB[y * 21:(y + 1) * 21]) for y in range(5)])),
    "png_rgba8": reader_seed(R_PNG, png(W, H, 6, 8, [ramp(W * 4) for _ in range(H)])),
    "png_palette": reader_seed(R_PNG, png(W, H, 3, 4, [bytes([0x01, 0x23, 0x45, 0x67])] * H,
                                          palette=ramp(8 * 3))),
    "png_claims_60000x60000": reader_seed(R_PNG, png(60000, 60000, 2, 8, [], compress=True)),
    "png_truncated": reader_seed(R_PNG, png(W, H, 2, 8, [RGB[y * W * 3:(y + 1) * W * 3]
                                                         for y in range(H)])[:-30]),
    "ppm_16bit": reader_seed(R_PPM, pnm(b"P6", W, H, 4095, ramp(W * H * 3, 4096)), F_FORMAT,
                             order=1),
    # LibRaw takes no raw below 22 samples a side.
    "dng_rggb": reader_seed(R_CAMERA, dng(24, 22, (0, 1, 1, 2), ramp(24 * 22, 4096))),
    "dng_bggr_black": reader_seed(R_CAMERA, dng(24, 22, (2, 1, 1, 0),
                                                [256 + v // 2 for v in ramp(24 * 22, 4096)],
                                                black=256, white=2303)),
    # The bad inputs of the tool's tests.
    "camera_not_a_raw": reader_seed(R_CAMERA, bytes([0x42]) * 200),
    "camera_text": reader_seed(R_CAMERA, b"not a picture\n"),
    "dump_size_mismatch": reader_seed(R_DUMP16, GREY, F_SIZE, size=(W, H - 2)),
    "dump_stride_short": reader_seed(R_DUMP16, GREY, F_SIZE | F_STRIDE, size=(W, H)),
    "mipi_raw10_width_not_4n": reader_seed(R_MIPI10, mipi10(DEEP10), F_SIZE, size=(W - 2, H)),
    "npy_uint16_without_bits": reader_seed(R_NPY, npy("<u2", (H, W), bytes(2 * W * H))),
    "npy_uint8_with_bits": reader_seed(R_NPY, npy("|u1", (H, W), GREY), F_BITS, bits=10),
    "png_size_mismatch": reader_seed(R_PNG, png(W, H, 0, 8, [GREY[y * W:(y + 1) * W]
                                                             for y in range(H)]), F_SIZE,
                                     size=(W, H + 2)),
    "crop_outside": reader_seed(R_PGM, pnm(b"P5", W, H, 255, GREY), F_CROP, crop=(8, 8, 2, 2)),
    "as_sensor_on_pgm": reader_seed(R_PGM, pnm(b"P5", W, H, 255, GREY), F_AS_SENSOR),
}



def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    for target, seeds in (("host_boundary", HOST), ("kernels", KERNELS), ("rect_copy", RECT),
                          ("scaler_tables", TABLES), ("convert", CONVERT),
                          ("readers", READERS)):
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed_" + name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
