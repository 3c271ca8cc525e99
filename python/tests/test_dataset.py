# SPDX-License-Identifier: Apache-2.0
"""Data-set conversion: outputs against a plain loop of tarvo.convert, the manifest, the command's
exit statuses, resumption (also after changed reader options), shards and the reader, how files
are written, the lock, a stop by a signal, a script without a main guard, and workers killed
or unable to import the package in the middle of a job."""

import fcntl
import glob
import hashlib
import json
import os
import signal
import struct
import subprocess
import sys
import time
import zlib

import numpy as np
import pytest

tarvo = pytest.importorskip("tarvo", reason="the tarvo extension module is not built")
if not hasattr(tarvo, "Converter"):
    pytest.skip("the tarvo extension module is not built", allow_module_level=True)
distributed = pytest.importorskip("distributed")

from tarvo import dataset  # noqa: E402

SIZE = (24, 24)  # reachable from every good mosaic below, in both orientations


@pytest.fixture(autouse=True)
def time_limit():
    """Every test here ends within two minutes, whatever a cluster does."""

    def expire(signum, frame):
        raise TimeoutError("test ran out of time")

    old = signal.signal(signal.SIGALRM, expire)
    signal.alarm(120)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, old)


def _scene(w, h, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    base = (x * 255 // max(w - 1, 1) + y * 3 + seed * 17) % 256
    return (base + rng.integers(0, 40, (h, w))).astype(np.uint16) % 256


def _pgm(path, data, maxval=255):
    h, w = data.shape
    body = data.astype(">u2").tobytes() if maxval > 255 else data.astype(np.uint8).tobytes()
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (w, h, maxval) + body)


def _ppm(path, rgb):
    h, w, _ = rgb.shape
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb.tobytes())


def _png(path, rgb):
    h, w, _ = rgb.shape

    def chunk(kind, data):
        crc = struct.pack(">I", zlib.crc32(kind + data))
        return struct.pack(">I", len(data)) + kind + data + crc

    rows = b"".join(b"\0" + rgb[r].tobytes() for r in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows)))
        f.write(chunk(b"IEND", b""))


def _rgb(w, h, seed):
    return np.stack([_scene(w, h, seed + k) for k in range(3)], axis=-1).astype(np.uint8)


@pytest.fixture(scope="module")
def data_set(tmp_path_factory):
    """Two dozen small mosaics of mixed kinds and sizes in two folders, and three bad inputs.
    Returns (inputs, good inputs, {bad source: stage its reason names})."""
    root = tmp_path_factory.mktemp("frames")
    (root / "a").mkdir()
    (root / "b" / "deep").mkdir(parents=True)
    sizes = [(64, 48), (128, 96), (160, 120), (320, 240)]
    good = []
    n = 0
    for k in range(8):  # 8-bit PGM
        w, h = sizes[k % 4]
        p = str(root / ("a" if k < 4 else "b") / f"pgm{k}.pgm")
        _pgm(p, _scene(w, h, n))
        good.append(p)
        n += 1
    for k, maxval in enumerate((1023, 4095, 65535)):  # 16-bit PGM
        w, h = sizes[k]
        p = str(root / "b" / "deep" / f"deep{k}.pgm")
        _pgm(p, (_scene(w, h, n).astype(np.uint32) * maxval // 255).astype(np.uint16), maxval)
        good.append(p)
        n += 1
    for k, (bits, pad) in enumerate([(8, 0), (8, 64), (10, 0), (12, 32), (16, 0)]):  # dumps
        w, h = sizes[k % 4]
        depth = 1 if bits == 8 else 2
        stride = w * depth + pad
        samples = _scene(w, h, n).astype(np.uint32) * ((1 << bits) - 1) // 255
        buf = np.zeros((h, stride), np.uint8)
        if depth == 1:
            buf[:, :w] = samples
        else:
            buf[:, : 2 * w] = samples.astype("<u2").view(np.uint8).reshape(h, 2 * w)
        p = str(root / "b" / f"dump{k}.bin")
        buf.tofile(p)
        good.append((p, {"size": (w, h), "bits": bits, "stride": stride}))
        n += 1
    for k in range(4):  # pictures, mosaiced as BGGR
        w, h = sizes[k]
        p = str(root / "a" / f"pic{k}.{'png' if k % 2 else 'ppm'}")
        (_png if k % 2 else _ppm)(p, _rgb(w, h, n))
        good.append(p)
        n += 1
    # the same name with another extension: both keep their extension in the output name
    p = str(root / "a" / "pgm0.ppm")
    _ppm(p, _rgb(64, 48, n))
    good.append(p)

    truncated = str(root / "a" / "truncated.pgm")
    with open(truncated, "wb") as f:
        f.write(b"P5\n64 48\n255\n" + bytes(1000))
    unreadable = str(root / "b" / "gone.pgm")
    os.symlink(str(root / "nowhere.pgm"), unreadable)
    small = str(root / "b" / "small.pgm")  # 20x15 RGB lines: 24x24 is out of reach
    _pgm(small, _scene(40, 30, 99))
    bad = {truncated: "cannot read", unreadable: "cannot read", small: "cannot convert"}
    return good + list(bad), good, bad


def _source(item):
    return item if isinstance(item, str) else item[0]


def _expected(item, **kw):
    """The plain in-process loop: load the mosaic, convert it."""
    path, opts = (item, {}) if isinstance(item, str) else item
    bayer, order = tarvo.load_mosaic(path, **opts)
    return tarvo.convert(bayer, order=order, size=SIZE, **kw)


def _rows(out_dir):
    with open(os.path.join(out_dir, dataset.MANIFEST), encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def _sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def _check_outputs(out_dir, good, bad, **kw):
    """Every good input has a whole output equal to the plain loop's and an "ok" row that
    hashes it; every bad one a "failed" row with its reason and no output; no temporary file
    is left; the manifest has exactly one row per input."""
    rows = {r["source"]: r for r in _rows(out_dir)}
    assert len(rows) == len(_rows(out_dir)) == len(good) + len(bad)
    for item in good:
        row = rows[os.path.abspath(_source(item))]
        assert row["status"] == "ok", row
        path = os.path.join(out_dir, row["output"])
        want = _expected(item, **kw)
        got = np.load(path, allow_pickle=False)
        assert got.dtype == want.dtype and got.shape == want.shape, row
        assert got.tobytes() == want.tobytes(), row
        assert row["shape"] == list(want.shape)
        assert row["sha256"] == _sha(path) and row["bytes"] == os.path.getsize(path)
    for src, stage in bad.items():
        row = rows[os.path.abspath(src)]
        assert row["status"] == "failed" and row["reason"].startswith(stage), row
        assert not os.path.exists(os.path.join(out_dir, row["output"]))
    assert not [f for f in glob.glob(f"{out_dir}/**/.*", recursive=True) if ".tmp-" in f]
    return rows


@pytest.fixture(scope="module")
def client():
    from distributed import Client

    with dataset.local_cluster(2) as cluster, Client(cluster, timeout="60s") as c:
        yield c


def test_cluster_matches_plain_loop_and_records_failures(data_set, client, tmp_path):
    inputs, good, bad = data_set
    gamma = np.stack([np.arange(256), 255 - np.arange(256), np.arange(256) // 2]).astype(np.uint8)
    kw = dict(
        layout="hwc",
        rotation=90,
        white_balance=[(4, 0, 140, 7), (0, 2, 128, 7), (8, 1, 150, 7)],
        gamma=gamma,
    )
    out = str(tmp_path / "out")
    logged = []  # (results so far, rows in the manifest then): rows are written as they arrive
    s = dataset.convert_files(
        inputs,
        out,
        size=SIZE,
        client=client,
        progress=lambda done, total, failed: logged.append((done, len(_rows(out)))),
        **kw,
    )
    assert (s.converted, s.skipped, s.failed) == (len(good), 0, len(bad)), s.failures
    assert logged[-1][0] == len(inputs) and all(rows >= done for done, rows in logged)
    assert sorted(src for src, _ in s.failures) == sorted(os.path.abspath(b) for b in bad)
    rows = _check_outputs(out, good, bad, **kw)
    # names from the path below the common folder; a clash keeps both extensions
    assert rows[os.path.abspath(good[0])]["output"] == os.path.join("a", "pgm0.pgm.npy")
    assert rows[os.path.abspath(good[-1])]["output"] == os.path.join("a", "pgm0.ppm.npy")
    assert os.path.join("b", "deep", "deep0.npy") in {r["output"] for r in rows.values()}

    again = dataset.convert_files(inputs, out, size=SIZE, client=client, **kw)
    assert (again.converted, again.skipped, again.failed) == (0, len(good), len(bad))
    _check_outputs(out, good, bad, **kw)


def _exit_status(args):
    """The command's exit status, whether argparse or the conversion's checks refuse."""
    try:
        return dataset.main(args)
    except SystemExit as e:
        return e.code


def test_command_exit_status_and_bad_arguments(data_set, tmp_path, capsys, monkeypatch):
    inputs, good, bad = data_set
    root = os.path.commonpath([os.path.dirname(_source(i)) for i in inputs])
    pattern = os.path.join(root, "**", "*.pgm")
    pgm_good = [i for i in good if isinstance(i, str) and i.endswith(".pgm")]
    out = str(tmp_path / "out")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    cmd = [sys.executable, "-m", "tarvo.dataset", pattern, out, "--size", "24x24"]
    run = subprocess.run(
        cmd + ["--workers", "2"], env=env, capture_output=True, text=True, timeout=100
    )
    assert run.returncode == 1, run.stderr
    assert f"converted {len(pgm_good)}, skipped 0" in run.stdout
    for src in bad:
        assert os.path.abspath(src) in run.stderr
    _check_outputs(out, pgm_good, bad)

    # in this process this time: nothing to convert, the same failures
    assert dataset.main([pattern, out, "--size", "24x24", "--workers", "1"]) == 1
    assert f"converted 0, skipped {len(pgm_good)}" in capsys.readouterr().out

    for args in (
        [pattern, out, "--size", "24"],
        [pattern, out, "--size", "0x24"],
        [pattern, out, "--size", "24x24", "--order", "rgbg"],
        [pattern, out, "--size", "24x24", "--rotation", "45"],
        [pattern, out, "--size", "24x24", "--workers", "-1"],
        [pattern, out, "--size", "24x24", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"],
        [os.path.join(root, "*.nothing"), out, "--size", "24x24"],
        [pattern, out],
    ):
        assert _exit_status(args) == 2, args
    monkeypatch.setattr(dataset.command, "_CONNECT_TIMEOUT", "1s")  # nothing listens there
    assert dataset.main([pattern, out, "--size", "24x24", "--scheduler", "tcp://127.0.0.1:1"]) == 2


@pytest.mark.parametrize(
    "kw",
    [
        dict(size=(0, 24)),
        dict(size=(24,)),
        dict(layout="chw3"),
        dict(rotation=45),
        dict(order="rgbg"),
        dict(white_balance=[(0, 0, 128, 7)] * 2),
        dict(white_balance=[(0, 0, 256, 7)] * 3),
        dict(gamma=np.arange(256) + 1),
        dict(gamma=np.zeros((2, 256), np.uint8)),
        dict(workers=-1),
    ],
)
def test_bad_arguments_raise_before_any_work(data_set, tmp_path, kw):
    inputs = data_set[0]
    kw = dict(dict(size=SIZE, workers=1), **kw)
    with pytest.raises(ValueError):
        dataset.convert_files(inputs, str(tmp_path / "out"), **kw)
    assert not (tmp_path / "out").exists()


def test_resume_redoes_exactly_what_is_missing_or_damaged(data_set, tmp_path):
    inputs, good, bad = data_set
    out = str(tmp_path / "out")
    first = dataset.convert_files(inputs, out, size=SIZE, workers=1)
    assert (first.converted, first.failed) == (len(good), len(bad))
    rows = {r["source"]: r for r in _rows(out)}
    path = {src: os.path.join(out, r["output"]) for src, r in rows.items()}
    stamp = {src: os.stat(p).st_mtime_ns for src, p in path.items() if os.path.exists(p)}

    with open(os.path.join(out, dataset.MANIFEST), "a") as f:
        f.write('{"source": "' + os.path.abspath(_source(good[0])))  # as a crash leaves it
    second = dataset.convert_files(inputs, out, size=SIZE, workers=1)
    assert (second.converted, second.skipped, second.failed) == (0, len(good), len(bad))
    assert {src: os.stat(path[src]).st_mtime_ns for src in stamp} == stamp

    deleted, corrupted = (os.path.abspath(_source(good[i])) for i in (2, 9))
    os.unlink(path[deleted])
    with open(path[corrupted], "r+b") as f:  # same size, one byte of the pixels changed
        f.seek(-1, os.SEEK_END)
        last = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last[0] ^ 0xFF]))
    third = dataset.convert_files(inputs, out, size=SIZE, workers=1)
    assert (third.converted, third.skipped, third.failed) == (2, len(good) - 2, len(bad))
    changed = {src for src in stamp if os.stat(path[src]).st_mtime_ns != stamp[src]}
    assert changed == {deleted, corrupted}
    _check_outputs(out, good, bad)

    # a changed source, and then other settings, are redone as well
    touched = os.stat(_source(good[0]))
    os.utime(_source(good[0]), ns=(touched.st_atime_ns, touched.st_mtime_ns + 10**9))
    fourth = dataset.convert_files(inputs, out, size=SIZE, workers=1)
    assert (fourth.converted, fourth.skipped) == (1, len(good) - 1)
    fifth = dataset.convert_files(inputs, out, size=SIZE, layout="hwc", workers=1)
    assert (fifth.converted, fifth.skipped) == (len(good), 0)
    _check_outputs(out, good, bad, layout="hwc")


def _worker_processes():
    """The worker processes of the local clusters of this process: children started through
    multiprocessing's spawn, other than its resource tracker."""
    import psutil

    return [
        p
        for p in psutil.Process().children(recursive=True)
        if "spawn_main" in " ".join(p.cmdline()) and "resource_tracker" not in " ".join(p.cmdline())
    ]


@pytest.mark.parametrize("threads", [1, 4, 8])
@pytest.mark.parametrize("png_bytes", [5_840_000, 1_000_000])
def test_tasks_balance_the_measured_cost_of_each_kind(threads, png_bytes):
    """The benchmark's mix, where a PNG picture costs some 25 times a PGM mosaic per source
    byte, the PNGs the largest inputs or the smallest: threads that each take the next task
    when they are free, each task costing 2 ms more than its inputs (the round trips), the
    plan learning each task's cost as it comes back, finish within a tenth of the even share
    plus the dearest input, and every input is handed out once."""
    import heapq

    ms_per_mb = {".pgm": 0.27, ".bin": 0.27, ".png": 6.4 * 5.84e6 / png_bytes}
    jobs = [
        {"source": f"/in/{ext}{k:04d}.{ext}", "source_bytes": size + k, "previous": None}
        for ext, count, size in (("pgm", 260, 2_073_615), ("bin", 100, 4_147_200),
                                 ("png", 40, png_bytes))
        for k in range(count)
    ]

    def cost(job):
        return ms_per_mb[os.path.splitext(job["source"])[1]] * job["source_bytes"] / 1e9

    plan = dataset.cluster.Plan(jobs, None, "token")
    running = [(0.0, t, None, 0.0) for t in range(threads)]  # (free at, thread, task, seconds)
    handed = []
    while running:
        at, thread, task, seconds = heapq.heappop(running)
        if task is not None:
            plan.measured(task, seconds, task.jobs)
        task = plan.next(threads)
        if task is not None:
            handed += [j["source"] for j in task.jobs]
            seconds = sum(map(cost, task.jobs))
            heapq.heappush(running, (at + seconds + 0.002, thread, task, seconds))
        end = at
    assert sorted(handed) == sorted(j["source"] for j in jobs)
    assert end <= 1.1 * sum(map(cost, jobs)) / threads + max(map(cost, jobs))


def test_worker_killed_in_the_middle(tmp_path):
    src = tmp_path / "frames"
    src.mkdir()
    inputs = []
    for k in range(60):
        p = str(src / f"f{k:02d}.pgm")
        _pgm(p, _scene(320, 240, k))
        inputs.append(p)
    out = str(tmp_path / "out")
    killed = []
    others = {p.pid for p in _worker_processes()}  # of the module's cluster, say

    def kill_one(done, total, failed):
        # at the first result most files are still to be done, some of them on the worker
        if not killed:
            assert done < total
            workers = [p for p in _worker_processes() if p.pid not in others]
            assert len(workers) == 2
            workers[0].kill()
            killed.append(workers[0].pid)

    s = dataset.convert_files(inputs, out, size=SIZE, workers=2, progress=kill_one)
    assert killed
    assert (s.converted, s.failed) == (len(inputs), 0)
    _check_outputs(out, inputs, {})


def _dump(path, samples, bits):
    """A raw dump of 16-bit little-endian containers."""
    samples.astype("<u2").tofile(path)


def _outputs(out_dir):
    """Every file under the output folder but the manifest, its index and the lock, relative
    to it."""
    found = set()
    for folder, _, names in os.walk(out_dir):
        for n in names:
            found.add(os.path.relpath(os.path.join(folder, n), out_dir))
    return found - {dataset.MANIFEST, dataset.manifest.INDEX, ".tarvo-dataset.lock"}


def test_rerun_redoes_an_input_whose_reader_options_or_library_changed(tmp_path, monkeypatch):
    h, w = 48, 64
    samples = (_scene(w, h, 5).astype(np.uint32) * 1023 // 255).astype(np.uint16)
    path = str(tmp_path / "ten.bin")
    _dump(path, samples, 10)
    out = str(tmp_path / "out")

    def run(**load):
        s = dataset.convert_files([(path, dict(size=(w, h), **load))], out, size=SIZE, workers=1)
        got = np.load(os.path.join(out, "ten.npy"))
        want = tarvo.convert(samples, size=SIZE, bits=load["bits"])
        assert got.tobytes() == want.tobytes()
        return s.converted, s.skipped

    assert run(bits=12) == (1, 0)  # the wrong depth first, as a user may
    assert run(bits=10) == (1, 0)
    assert run(bits=10) == (0, 1)
    assert run(bits=10, stride=2 * w) == (1, 0)
    monkeypatch.setattr(tarvo, "__version__", tarvo.__version__ + "+other")
    assert run(bits=10, stride=2 * w) == (1, 0)
    row = _rows(out)[0]
    assert row["load"] == {"size": [w, h], "bits": 10, "stride": 2 * w}
    assert row["version"] == tarvo.__version__


def test_white_balance_and_gamma_follow_the_rules_of_convert(data_set, tmp_path):
    good = data_set[1][:3]
    out = str(tmp_path / "out")
    s = dataset.convert_files(
        good, out, size=SIZE, white_balance="Identity", gamma="IDENTITY", workers=1
    )
    assert s.converted == len(good)
    _check_outputs(out, good, {}, white_balance="identity", gamma="identity")


def test_shards_hold_the_bytes_of_the_per_file_outputs_and_read_back(data_set, tmp_path):
    inputs, good, bad = data_set
    files, shards = str(tmp_path / "files"), str(tmp_path / "shards")
    dataset.convert_files(inputs, files, size=SIZE, workers=1)
    s = dataset.convert_files(inputs, shards, size=SIZE, shard_size=4, workers=1)
    assert (s.converted, s.failed) == (len(good), len(bad))
    per_file = {r["source"]: r for r in _rows(files)}
    rows = _rows(shards)
    n_shards = -(-len(inputs) // 4)
    # one shard per four inputs in input order; a shard holds the inputs of it that converted
    assert _outputs(shards) <= {f"shard-{k:06d}.npy" for k in range(n_shards)}
    for k, item in enumerate(inputs):
        row = next(r for r in rows if r["source"] == os.path.abspath(_source(item)))
        assert row["output"] == f"shard-{k // 4:06d}.npy"
    frames = dataset.open(shards)
    singles = dataset.open(files)
    assert len(frames) == len(singles) == len(good)
    assert frames.sources == singles.sources
    for row in rows:
        if row["status"] != "ok":
            continue
        shard = np.load(os.path.join(shards, row["output"]))
        want = np.load(os.path.join(files, per_file[row["source"]]["output"]))
        assert shard[row["row"]].tobytes() == want.tobytes()
        assert frames[row["source"]].tobytes() == want.tobytes()
        assert singles[row["source"]].tobytes() == want.tobytes()
        assert row["sha256"] == _sha(os.path.join(shards, row["output"]))
    streamed = [a.tobytes() for a in frames]
    assert streamed == [frames[k].tobytes() for k in range(len(frames))]
    assert streamed == [a.tobytes() for a in singles]
    assert sum(len(srcs) for srcs, _ in frames.shards()) == len(frames)
    assert frames[-1].tobytes() == streamed[-1]
    with pytest.raises(IndexError):
        frames[len(frames)]
    with pytest.raises(KeyError):
        frames[str(tmp_path / "never.pgm")]

    again = dataset.convert_files(inputs, shards, size=SIZE, shard_size=4, workers=1)
    # shards with a failed input are made again (the failure is tried again), the others kept
    redone = {r["output"] for r in rows if r["status"] == "failed"}
    in_redone = sum(1 for r in rows if r["output"] in redone and r["status"] == "ok")
    assert (again.converted, again.skipped) == (in_redone, len(good) - in_redone)


def _swap_first_sources(out_dir):
    """The manifest rewritten with the sources of its first two rows exchanged: the same
    size, other items at the first two positions."""
    path = os.path.join(out_dir, dataset.MANIFEST)
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    a, b = (json.loads(line) for line in lines[:2])
    lines[0] = lines[0].replace(a["source"], b["source"])
    lines[1] = lines[1].replace(b["source"], a["source"])
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))


def _drop_last_row(out_dir):
    path = os.path.join(out_dir, dataset.MANIFEST)
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines[:-1]))


def _damage_index(out_dir, how):
    path = os.path.join(out_dir, dataset.manifest.INDEX)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if how == "truncated":
        data = data[:-5]
    elif how == "flipped":
        data[-3] ^= 0x20  # a byte of the last source path
    with open(path, "wb") as f:
        f.write(data)


@pytest.mark.parametrize("damage", [
    "manifest rows exchanged", "manifest row dropped", "index truncated", "index flipped",
    "index missing", "index of another folder",
])
def test_reader_index_is_never_trusted_stale_or_damaged(tmp_path, damage):
    """Whatever happened to the index beside the manifest, the reader gives the items the
    manifest describes now, and leaves an index that matches it (a folder written without
    one, as before the index existed, gets one)."""
    paths = _many_pgms(str(tmp_path / "in"), 7, 64, 48)
    out, other = str(tmp_path / "out"), str(tmp_path / "other")
    dataset.convert_files(paths, out, size=SIZE, shard_size=3, workers=1)
    dataset.convert_files(paths[:4], other, size=SIZE, workers=1)
    index = os.path.join(out, dataset.manifest.INDEX)
    assert dataset.manifest.read_index(out) is not None
    if damage == "manifest rows exchanged":
        _swap_first_sources(out)
    elif damage == "manifest row dropped":
        _drop_last_row(out)
    elif damage == "index missing":
        os.unlink(index)
    elif damage == "index of another folder":
        os.replace(os.path.join(other, dataset.manifest.INDEX), index)
    else:
        _damage_index(out, damage.split()[1])
    rows = [r for r in _rows(out) if r["status"] == "ok"]
    frames = dataset.open(out)
    assert len(frames) == len(rows) and frames.sources == [r["source"] for r in rows]
    for k, r in enumerate(rows):
        want = np.load(os.path.join(out, r["output"]))[r["row"]].tobytes()
        assert frames[k].tobytes() == want and frames[r["source"]].tobytes() == want
    assert [a.tobytes() for a in frames] == [frames[k].tobytes() for k in range(len(rows))]
    again = dataset.manifest.read_index(out)
    assert again is not None and again.sources == frames._source_bytes


def test_torch_data_loader_reads_the_shards(data_set, tmp_path):
    torch = pytest.importorskip("torch", reason="python3-torch is not installed")
    good = data_set[1]
    out = str(tmp_path / "out")
    dataset.convert_files(good, out, size=SIZE, shard_size=5, workers=1)
    frames = dataset.open(out)
    loader = torch.utils.data.DataLoader(frames, batch_size=4, shuffle=False)
    batches = list(loader)
    got = torch.cat(batches).numpy()
    assert got.shape == (len(good),) + frames.shape
    assert got.tobytes() == b"".join(a.tobytes() for a in frames)


def test_written_under_a_temporary_name_and_stale_work_removed(data_set, tmp_path, monkeypatch):
    good = data_set[1][:4]
    out = str(tmp_path / "out")
    first = dataset.convert_files(good, out, size=SIZE, workers=1)
    assert first.converted == len(good)
    names = {r["source"]: r["output"] for r in _rows(out)}
    # what a killed worker leaves: temporaries beside the outputs
    first_output = os.path.join(out, next(iter(names.values())))
    stale = [first_output + ".tmp-0123", os.path.join(out, ".x.npy.tmp-9")]
    stale[0] = os.path.join(os.path.dirname(stale[0]), "." + os.path.basename(stale[0]))
    for p in stale:
        with open(p, "wb") as f:
            f.write(b"partial")
    targets = {os.path.join(out, n) for n in names.values()}

    # every write is cut short, as a full disk does: the file being written is never a target
    opened = []
    real_open = open

    class Short:
        def __init__(self, f):
            self.f = f

        def write(self, data):
            self.f.write(data[: len(data) // 2])
            raise OSError(28, "No space left on device")

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            self.f.close()

    def cut_short(path, mode="r", *args, **kw):
        f = real_open(path, mode, *args, **kw)
        if "w" not in mode:
            return f
        opened.append(os.fspath(path))
        return Short(f)

    monkeypatch.setattr(dataset.worker, "open", cut_short, raising=False)
    s = dataset.convert_files(good, out, size=SIZE, layout="hwc", workers=1)
    monkeypatch.undo()
    assert s.failed == len(good) and all("cannot write" in r for _, r in s.failures)
    assert len(opened) == len(good) and not targets & set(opened)
    # a failed input keeps no output of an earlier run, and nothing temporary is left
    assert _outputs(out) == set()

    # a source gone bad loses the output it had
    dataset.convert_files(good, out, size=SIZE, workers=1)
    with open(_source(good[0]), "rb") as f:
        whole = f.read()
    try:
        with open(_source(good[0]), "wb") as f:
            f.write(whole[: len(whole) // 2])
        s = dataset.convert_files(good, out, size=SIZE, workers=1)
    finally:
        with open(_source(good[0]), "wb") as f:
            f.write(whole)
    assert s.failed == 1
    assert names[os.path.abspath(_source(good[0]))] not in _outputs(out)


def test_one_run_per_output_folder(data_set, tmp_path):
    good = data_set[1][:3]
    out = str(tmp_path / "out")
    refused = []

    def second_run(done, total, failed):
        if not refused:
            with pytest.raises(RuntimeError, match="another conversion") as e:
                dataset.convert_files(good, out, size=SIZE, workers=1)
            refused.append(e.value)

    dataset.convert_files(good, out, size=SIZE, workers=1, progress=second_run)
    assert refused
    _check_outputs(out, good, {})


def _env():
    return dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))


def _many_pgms(folder, n, w=640, h=480):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for k in range(n):
        p = os.path.join(folder, f"f{k:03d}.pgm")
        _pgm(p, _scene(w, h, k))
        paths.append(p)
    return paths


@pytest.mark.parametrize("workers, signum, name, kill", [
    ("1", signal.SIGINT, "SIGINT", os.killpg),
    ("2", signal.SIGINT, "SIGINT", os.killpg),  # Ctrl-C: the local workers get it as well
    ("2", signal.SIGTERM, "SIGTERM", os.kill),  # as a batch system stops a job
])
def test_a_signal_stops_cleanly(tmp_path, workers, signum, name, kill):
    _many_pgms(str(tmp_path / "in"), 400)
    out = str(tmp_path / "out")
    cmd = [sys.executable, "-m", "tarvo.dataset", str(tmp_path / "in" / "*.pgm"), out,
           "--size", "24x24", "--workers", workers]
    proc = subprocess.Popen(cmd, env=_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, start_new_session=True)
    manifest = os.path.join(out, dataset.MANIFEST)
    try:
        # rows are written as results arrive: stop after the first few
        while proc.poll() is None and (
            not os.path.exists(manifest) or os.path.getsize(manifest) < 2000
        ):
            time.sleep(0.01)
        kill(proc.pid, signum)
        _, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 128 + signum, err
    assert f"stopped by {name}" in err
    # the lock is free, and from now on nothing changes in the folder
    with open(os.path.join(out, ".tarvo-dataset.lock"), "rb") as f:
        fcntl.flock(f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    before = {p: os.stat(os.path.join(out, p)).st_mtime_ns for p in _outputs(out)}
    time.sleep(1.0)
    assert {p: os.stat(os.path.join(out, p)).st_mtime_ns for p in _outputs(out)} == before
    rows = {r["output"]: r for r in _rows(out)}
    assert 0 < len(before) < 400  # stopped in the middle
    for rel in before:  # every file has its row, and is the file the row describes
        assert rel in rows and rows[rel]["status"] == "ok", rel
        assert rows[rel]["sha256"] == _sha(os.path.join(out, rel))
    assert len(rows) == len(before)


def test_script_without_a_main_guard_finishes(tmp_path):
    paths = _many_pgms(str(tmp_path / "in"), 6, 64, 48)
    script = tmp_path / "unguarded.py"
    script.write_text(
        "import tarvo.dataset\n"
        f"s = tarvo.dataset.convert_files({paths!r}, {str(tmp_path / 'out')!r}, size=(24, 24),"
        " workers=2)\n"
        "print('summary', s.converted, s.failed)\n"
    )
    run = subprocess.run([sys.executable, str(script)], env=_env(), capture_output=True,
                         text=True, timeout=100)
    assert run.returncode == 0, run.stderr
    assert run.stdout.count("summary") == 1 and "summary 6 0" in run.stdout
    assert "Traceback" not in run.stderr


def test_a_worker_without_the_package_gets_no_tasks(tmp_path):
    from distributed import Client

    paths = _many_pgms(str(tmp_path / "in"), 40, 160, 120)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONNOUSERSITE"] = "1"
    with dataset.local_cluster(2) as cluster:
        # a worker of the same cluster that cannot import tarvo (no PYTHONPATH to the build)
        broken = subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
             "--nthreads", "1", "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"],
            env=env, cwd=str(tmp_path), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with Client(cluster, timeout="60s") as c:
                c.wait_for_workers(3, timeout=60)
                s = dataset.convert_files(paths, str(tmp_path / "out"), size=SIZE, client=c)
        finally:
            broken.terminate()
            broken.wait(timeout=30)
    assert (s.converted, s.failed) == (len(paths), 0), s.failures
    assert len(s.excluded_workers) == 1
    assert "tarvo" in next(iter(s.excluded_workers.values()))
    _check_outputs(str(tmp_path / "out"), paths, {})
