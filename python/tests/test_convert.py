# SPDX-License-Identifier: Apache-2.0
"""tarvo.convert and tarvo.Converter: the bytes against the C converter and the streaming path,
custom tables against their formula, input and output arrays of every kind, threads."""

import pickle
import threading

import numpy as np
import pytest

import tarvo
from conftest import c_convert, random_frame

# (lines, samples, order, output size, rotation, layout, threads); the rows cover the four
# orders, factor pairs 2/1, 4/2 and 8/4 with and without a final resize, both layouts, the four
# rotations and widths that are no multiple of the library's vector width.
CASES = [
    (48, 64, "bggr", (32, 24), 0, "chw", 1),
    (48, 64, "rggb", (16, 12), 90, "chw", 2),
    (64, 128, "grbg", (32, 16), 180, "hwc", 1),
    (64, 128, "gbrg", (16, 8), 270, "hwc", 0),
    (80, 96, "bggr", (40, 30), 0, "hwc", 3),
    (100, 200, "RGGB", (37, 23), 90, "chw", 1),
    (2, 2, "gbrg", (1, 1), 0, "chw", 1),
    (1080, 1920, "bggr", (480, 270), 0, "chw", 0),
    (1080, 1920, "grbg", (224, 224), 90, "hwc", 1),
]


@pytest.mark.parametrize("lines,samples,order,size,rotation,layout,threads", CASES)
def test_bytes_equal_the_c_converter(lines, samples, order, size, rotation, layout, threads):
    frame = random_frame(lines, samples, seed=lines + samples)
    want = c_convert(frame, order.lower(), size, layout, rotation)
    got = tarvo.convert(frame, order, size, layout, rotation, threads=threads)
    assert got.dtype == np.uint8 and got.flags.c_contiguous and got.flags.owndata
    assert got.shape == ((3, size[1], size[0]) if layout == "chw" else (size[1], size[0], 3))
    np.testing.assert_array_equal(got, want)
    with tarvo.Converter((samples, lines), order, size, layout, threads=threads) as conv:
        np.testing.assert_array_equal(conv.run(frame, rotation), want)


# The streaming path sizes its frame for both orientations, so these requests fit both.
STREAM_CASES = [
    (48, 64, "bggr", (24, 24), 0, "chw"),
    (48, 64, "rggb", (12, 16), 90, "hwc"),
    (64, 128, "grbg", (32, 32), 180, "chw"),
    (64, 128, "gbrg", (16, 8), 270, "hwc"),
    (100, 200, "bggr", (50, 37), 90, "chw"),
]


@pytest.mark.parametrize("lines,samples,order,size,rotation,layout", STREAM_CASES)
def test_bytes_equal_the_streaming_path(stream_convert, lines, samples, order, size, rotation,
                                        layout):
    frame = random_frame(lines, samples, seed=7 * lines + samples)
    want = stream_convert(frame, order, size, layout, rotation)
    np.testing.assert_array_equal(tarvo.convert(frame, order, size, layout, rotation), want)


@pytest.mark.parametrize("size,rotation,layout", [((224, 224), 0, "hwc"), ((270, 480), 90,
                                                                            "chw")])
def test_scene_equals_the_streaming_path(stream_convert, scene, size, rotation, layout):
    want = stream_convert(scene, "bggr", size, layout, rotation)
    np.testing.assert_array_equal(tarvo.convert(scene, "bggr", size, layout, rotation), want)


def apply_tables(planes, white_balance, gamma):
    """The post-processing formula on (3, h, w) planes: white balance, then gamma."""
    gamma = np.broadcast_to(np.asarray(gamma, np.int64), (3, 256))
    out = np.empty_like(planes)
    for c, (sub, add, gain, shift) in enumerate(white_balance):
        t = (np.maximum(planes[c].astype(np.int64) - sub, 0) * gain) >> min(shift, 31)
        out[c] = gamma[c][np.minimum(t + add, 255)]
    return out


_rng = np.random.default_rng(5)
TABLES = [
    ([(10, 5, 70, 6), (0, 0, 64, 6), (30, 20, 200, 7)], _rng.permutation(256)),
    ([(255, 0, 255, 0), (0, 255, 1, 0), (0, 0, 255, 0)], _rng.integers(0, 256, (3, 256))),
    ([(3, 7, 200, 40), (128, 1, 3, 1), (0, 0, 1, 0)], np.arange(255, -1, -1)),
]


@pytest.mark.parametrize("white_balance,gamma", TABLES)
@pytest.mark.parametrize("layout,rotation", [("chw", 0), ("hwc", 90)])
def test_custom_tables_follow_the_formula(white_balance, gamma, layout, rotation):
    # 64x32 to 16x8 (8x16 turned) is an exact factor pair: no resize mixes samples, so the
    # tables act on each sample of the identity-table output.
    frame = random_frame(32, 64, seed=11)
    size = (8, 16) if rotation else (16, 8)
    plain = tarvo.convert(frame, "grbg", size, layout, rotation, "identity", "identity")
    got = tarvo.convert(frame, "grbg", size, layout, rotation, white_balance, gamma)
    to_chw = (lambda a: a) if layout == "chw" else (lambda a: a.transpose(2, 0, 1))
    np.testing.assert_array_equal(to_chw(got),
                                  apply_tables(to_chw(plain), white_balance, gamma))
    want = c_convert(frame, "grbg", size, layout, rotation, white_balance, gamma)
    np.testing.assert_array_equal(got, want)


def test_flat_picture_comes_back_flat():
    rgb = np.empty((32, 64, 3), np.uint8)
    rgb[...] = (200, 90, 17)
    bayer = tarvo.mosaic(rgb, "gbrg")
    out = tarvo.convert(bayer, "gbrg", (16, 8), "hwc", white_balance="identity",
                        gamma="identity")
    np.testing.assert_array_equal(out, np.broadcast_to(rgb[:8, :16], out.shape))


def _strided_views(frame):
    lines, samples = frame.shape
    padded = np.zeros((lines, samples + 37), np.uint8)
    padded[:, :samples] = frame
    flat = np.zeros(1 + lines * (samples + 3), np.uint8)  # odd stride, odd start address
    odd = flat[1:].reshape(lines, samples + 3)
    odd[:, :samples] = frame
    wide = np.zeros((lines, 2 * samples), np.uint8)
    wide[:, ::2] = frame
    return {
        "padded rows": padded[:, :samples],
        "odd stride and address": odd[:, :samples],
        "every other column": wide[:, ::2],
        "column-major": np.asfortranarray(frame),
    }


@pytest.mark.parametrize("name", ["padded rows", "odd stride and address", "every other column",
                                  "column-major"])
def test_strided_and_non_contiguous_inputs(name):
    frame = random_frame(48, 96, seed=3)
    view = _strided_views(frame)[name]
    np.testing.assert_array_equal(view, frame)
    want = tarvo.convert(frame, "rggb", (24, 12), "hwc", 90)
    np.testing.assert_array_equal(tarvo.convert(view, "rggb", (24, 12), "hwc", 90), want)
    with tarvo.Converter((96, 48), "rggb", (24, 12), "hwc") as conv:
        np.testing.assert_array_equal(conv.run(view, 90), want)
    # Lines read bottom up are a different frame, converted as such.
    np.testing.assert_array_equal(tarvo.convert(frame[::-1], "rggb", (24, 12), "hwc", 90),
                                  tarvo.convert(frame[::-1].copy(), "rggb", (24, 12), "hwc", 90))


@pytest.mark.parametrize("bits", [10, 12, 16])
def test_uint16_input_reads_like_a_deep_dump(tmp_path, bits):
    deep = np.random.default_rng(bits).integers(0, 1 << 16, (32, 64), np.uint16)
    deep[0, :8] = (1 << bits) - 1  # the largest sample of the depth
    dump = tmp_path / "frame.bin"
    dump.write_bytes(deep.astype("<u2").tobytes())
    shallow, _ = tarvo.load_mosaic(dump, size=(64, 32), bits=bits)
    assert (shallow[0, :8] == 255).all()
    got = tarvo.convert(deep, "bggr", (16, 8), bits=bits)
    np.testing.assert_array_equal(got, tarvo.convert(shallow, "bggr", (16, 8)))
    with tarvo.Converter((64, 32), "bggr", (16, 8)) as conv:
        np.testing.assert_array_equal(conv.run(deep, bits=bits), got)
        np.testing.assert_array_equal(conv.run(deep.astype(">u2"), bits=bits), got)


def test_default_size_is_one_pixel_per_block_and_turns_with_the_rotation():
    frame = random_frame(48, 64)
    assert tarvo.convert(frame).shape == (3, 24, 32)
    np.testing.assert_array_equal(tarvo.convert(frame, rotation=270, layout="hwc"),
                                  c_convert(frame, "bggr", (24, 32), "hwc", 270))


def test_out_is_filled_and_returned_and_left_alone_on_failure():
    a, b = random_frame(64, 128, seed=1), random_frame(64, 128, seed=2)
    # 64x16 is reachable at 0 and 180 degrees only.
    with tarvo.Converter((128, 64), "bggr", (64, 16), "hwc") as conv:
        assert conv.output_shape == (16, 64, 3)
        out = np.full(conv.output_shape, 0xAB, np.uint8)
        assert conv.run(a, out=out) is out
        np.testing.assert_array_equal(out, tarvo.convert(a, "bggr", (64, 16), "hwc"))
        assert conv.run(b, 180, out=out) is out
        np.testing.assert_array_equal(out, tarvo.convert(b, "bggr", (64, 16), "hwc", 180))
        before = out.copy()
        for bad in ({"rotation": 45}, {"rotation": 90}, {"bits": 10}):
            with pytest.raises(ValueError):
                conv.run(a, out=out, **bad)
            np.testing.assert_array_equal(out, before)


def run_in_threads(target, count):
    """Runs target(0) ... target(count - 1) on their own threads; re-raises the first failure."""
    errors = []

    def guarded(k):
        try:
            target(k)
        except BaseException as e:  # handed to the main thread
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def test_converters_in_parallel_threads_give_the_same_bytes():
    frames = [random_frame(270, 480, seed=s) for s in range(12)]
    want = [c_convert(f, "bggr", (120, 68), "chw", 90) for f in frames]
    got = [None] * len(frames)

    def work(k):
        with tarvo.Converter((480, 270), "bggr", (120, 68), threads=1 + k % 2) as conv:
            for i in range(k, len(frames), 4):
                got[i] = conv.run(frames[i], 90)
            # convert() keeps a converter per thread: no sharing between them either.
            for i in range(k, len(frames), 4):
                np.testing.assert_array_equal(tarvo.convert(frames[i], "bggr", (120, 68),
                                                            rotation=90), want[i])

    run_in_threads(work, 4)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)


def test_one_converter_in_two_threads_raises_busy_and_never_mixes_frames():
    # Two threads run one converter as fast as they can; a run that overlaps another must raise
    # (which also shows the GIL is released during a frame) and every other run must give the
    # right bytes. The frames are large so that overlaps are frequent.
    frames = [random_frame(2160, 3840, seed=s) for s in (1, 2)]
    conv = tarvo.Converter((3840, 2160), "rggb", (960, 540), threads=1)
    want = [c_convert(f, "rggb", (960, 540)) for f in frames]
    busy, wrong = [], []
    start = threading.Barrier(2)

    def work(k):
        start.wait()
        for _ in range(40):
            try:
                out = conv.run(frames[k])
            except RuntimeError as e:
                busy.append(e)
                continue
            if not np.array_equal(out, want[k]):
                wrong.append(k)
            if len(busy) >= 3:
                return

    run_in_threads(work, 2)
    assert not wrong
    assert busy, "no run overlapped another in 80 runs"
    assert all(e.status == tarvo._tarvo.STATUS["BUSY"] for e in busy)
    assert "another thread" in str(busy[0])
    conv.close()


def test_pickled_converter_is_built_anew():
    frame = random_frame(48, 64)
    with tarvo.Converter((64, 48), "gbrg", (16, 12), "hwc", [(1, 2, 70, 6)] * 3, "identity",
                         threads=2) as conv:
        copy = pickle.loads(pickle.dumps(conv))
        with copy:
            assert copy is not conv and copy.output_shape == conv.output_shape
            np.testing.assert_array_equal(copy.run(frame, 180), conv.run(frame, 180))


def test_closed_converter():
    conv = tarvo.Converter((64, 48), "bggr", (32, 24))
    with conv as same:
        assert same is conv and not conv.closed
    assert conv.closed
    conv.close()
    with pytest.raises(ValueError, match="closed"):
        conv.run(random_frame(48, 64))


def test_close_from_another_thread_during_a_run_raises():
    # One thread runs long frames back to back; the main thread keeps trying to close the
    # converter meanwhile. Every attempt during a frame must raise (freeing the converter under
    # a running frame would be a use after free) and every frame must still be right.
    frame = random_frame(2160, 3840, seed=5)
    want = c_convert(frame, "bggr", (960, 540))
    conv = tarvo.Converter((3840, 2160), "bggr", (960, 540), threads=1)
    results, started = [], threading.Event()

    def work(_):
        for _ in range(30):
            try:
                started.set()
                results.append(np.array_equal(conv.run(frame), want))
            except ValueError as e:  # closed between two runs
                assert "closed" in str(e)
                return

    refused = []
    thread = threading.Thread(target=work, args=(0,))
    thread.start()
    started.wait()
    while not conv.closed:
        try:
            conv.close()
        except RuntimeError as e:
            assert e.status == tarvo._tarvo.STATUS["BUSY"]
            refused.append(e)
    thread.join()
    assert refused, "no close() came while a frame ran"
    assert results and all(results)


def test_private_run_checks_what_memory_depends_on():
    # The extension's own checks, below the Python layer: an `out` one byte short, a mosaic whose
    # rows are 0 bytes apart, white balance records of 11 or 13 bytes.
    fmt, planar = tarvo._tarvo.FORMAT_BAYER_BGGR, tarvo._tarvo.FORMAT_RGB8_PLANAR
    status, handle = tarvo._tarvo.create(64, 48, fmt, 32, 24, planar, None, None, 1)
    assert status == 0
    frame = random_frame(48, 64)
    out = np.zeros(3 * 32 * 24, np.uint8)
    assert handle.run(frame, 0, out) == 0
    np.testing.assert_array_equal(out.reshape(3, 24, 32), c_convert(frame, "bggr", (32, 24)))
    guarded = np.full(3 * 32 * 24, 0xAB, np.uint8)
    with pytest.raises(ValueError, match="out must be"):
        handle.run(frame, 0, guarded[:-1])
    assert (guarded == 0xAB).all()
    one_line = np.lib.stride_tricks.as_strided(frame[0], shape=(48, 64), strides=(0, 1))
    with pytest.raises(ValueError, match="bayer must be"):
        handle.run(one_line, 0, out)
    for wb in (bytes(11), bytes(13)):
        with pytest.raises(ValueError, match="white balance"):
            tarvo._tarvo.create(64, 48, fmt, 32, 24, planar, wb, None, 1)
    handle.close()


@pytest.mark.parametrize("argument", ["rotation", "threads", "in_size", "size"])
def test_32_bit_arguments_at_and_past_their_bound(argument):
    # 2**32 - 1 passes the Python check and is refused by the library (a status on the error);
    # 2**32 is refused by the Python check, which names the argument.
    frame = random_frame(48, 64)

    def call(value):
        kwargs = {"in_size": (64, 48), "size": (32, 24), "threads": 1}
        if argument in ("in_size", "size"):
            kwargs[argument] = (value, kwargs[argument][1])
        elif argument == "threads":
            kwargs["threads"] = value
        with tarvo.Converter(kwargs["in_size"], "bggr", kwargs["size"],
                             threads=kwargs["threads"]) as conv:
            conv.run(frame, value if argument == "rotation" else 0)

    with pytest.raises(ValueError) as at_bound:
        call(2**32 - 1)
    assert hasattr(at_bound.value, "status"), str(at_bound.value)
    with pytest.raises(ValueError, match=argument.replace("_", ".")) as past:
        call(2**32)
    assert not hasattr(past.value, "status")
    assert "4294967296" in str(past.value)
