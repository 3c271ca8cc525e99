# SPDX-License-Identifier: Apache-2.0
"""The command ``python3 -m tarvo.dataset``: arguments, progress, the summary."""

import argparse
import glob
import os
import signal
import sys
import time

_CONNECT_TIMEOUT = "10s"
_ORDERS = ("bggr", "rggb", "grbg", "gbrg")
_LOG_SECONDS = 10.0


class _Progress:
    """On a terminal, one line rewritten at most a few times a second. Elsewhere (a log file,
    a batch system), a line every `every` files or every 10 s, whichever comes first."""

    def __init__(self, stream, terminal, every):
        self.stream = stream
        self.terminal = terminal
        self.every = every
        self.t0 = time.perf_counter()
        self.last = 0.0
        self.last_done = 0
        self.shown = False

    def __call__(self, done, total, failed):
        now = time.perf_counter()
        if self.terminal:
            if now - self.last < 0.2 and done < total:
                return
        elif done - self.last_done < self.every and now - max(self.last, self.t0) < _LOG_SECONDS:
            return
        self.last = now
        self.last_done = done
        rate = done / max(now - self.t0, 1e-9)
        line = f"{done}/{total} files, {rate:.1f} files/s, {failed} failed"
        if self.terminal:
            self.stream.write(f"\r{line}\x1b[K")
            self.shown = True
        else:
            self.stream.write(f"{time.strftime('%H:%M:%S')} {line}\n")
        self.stream.flush()

    def end(self):
        if self.shown:
            self.shown = False
            self.stream.write("\n")
            self.stream.flush()


def _parse_size(text):
    w, sep, h = text.lower().partition("x")
    try:
        size = (int(w), int(h))
    except ValueError:
        size = None
    if not sep or size is None or size[0] <= 0 or size[1] <= 0:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT, got {text!r}")
    return size


def _parse_white_balance(text):
    """'identity', or twelve integers: sub,add,gain,shift for red, green and blue."""
    if text.lower() == "identity":
        return "identity"
    try:
        v = [int(x) for x in text.replace(";", ",").split(",")]
    except ValueError:
        v = []
    if len(v) != 12:
        raise argparse.ArgumentTypeError(
            "expected 'identity' or 12 integers SUB,ADD,GAIN,SHIFT for red, green and blue, "
            f"got {text!r}"
        )
    return [tuple(v[k : k + 4]) for k in (0, 4, 8)]


def _parse_gamma(text):
    """'identity', or a .npy file holding a (256,) or (3, 256) table."""
    if text.lower() == "identity":
        return "identity"
    import numpy as np

    try:
        return np.load(text, allow_pickle=False)
    except (OSError, ValueError) as e:
        raise argparse.ArgumentTypeError(f"cannot read the gamma table {text}: {e}") from None


def _positive(text):
    try:
        v = int(text)
    except ValueError:
        v = 0
    if v < 1:
        raise argparse.ArgumentTypeError(f"expected a positive integer, got {text!r}")
    return v


class _Parser(argparse.ArgumentParser):
    def error(self, message):  # argparse's own exit status for bad arguments is 2 as well
        self.print_usage(sys.stderr)
        self.exit(2, f"{self.prog}: {message}\n")


def _parser():
    p = _Parser(
        prog="python3 -m tarvo.dataset",
        description="Convert Bayer mosaics to .npy files (one per input, or shards) with a "
        "manifest; a second run converts only what is missing or changed. SIGINT or SIGTERM "
        "stops cleanly: every output file written has its manifest row. "
        "Exit status: 0 all converted, 1 some failed (see the manifest), 2 bad arguments, "
        "130 or 143 stopped by SIGINT or SIGTERM.",
    )
    p.add_argument("src", nargs="*", help="input files or glob patterns (quote them; ** recurses)")
    p.add_argument("out_dir", help="output folder (outputs and manifest.jsonl)")
    p.add_argument("--files-from", metavar="LIST", help="read input paths from LIST, one a line "
                   "('-': standard input), besides those given")
    p.add_argument("--size", type=_parse_size, required=True, help="output WIDTHxHEIGHT")
    p.add_argument("--layout", type=str.lower, default="chw", help="chw (default) or hwc")
    p.add_argument("--rotation", type=int, default=0, help="0, 90, 180 or 270")
    p.add_argument(
        "--order",
        type=str.lower,
        choices=_ORDERS,
        help="Bayer order of every input (default: a camera raw's own, BGGR for the others)",
    )
    p.add_argument("--white-balance", type=_parse_white_balance, metavar="WB",
                   help="'identity', or SUB,ADD,GAIN,SHIFT for red, green and blue (12 integers)"
                   "; default: the built-in one")
    p.add_argument("--gamma", type=_parse_gamma, metavar="TABLE",
                   help="'identity', or a .npy file of a (256,) or (3, 256) table; default: the "
                   "built-in one")
    p.add_argument("--in-size", type=_parse_size, help="raw dumps: WIDTHxHEIGHT of the mosaic")
    p.add_argument("--bits", type=int, choices=(8, 10, 12, 16), help="raw dumps: sample depth")
    p.add_argument("--stride", type=int, help="raw dumps: bytes per line")
    p.add_argument("--packing", choices=("container", "mipi"),
                   help="raw dumps above 8 bits: 16-bit containers (default) or MIPI CSI-2 lines")
    p.add_argument("--picture-as-sensor", action="store_true",
                   help="pictures: mosaic their values as they are, not as display values")
    p.add_argument("--shard-size", type=_positive, metavar="N",
                   help="write shard files of N inputs each instead of one .npy per input")
    p.add_argument("--log-every", type=_positive, default=1000, metavar="N",
                   help="off a terminal: a progress line every N files (and every 10 s)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask scheduler")
    where.add_argument(
        "--workers",
        type=int,
        default=0,
        help="local worker processes (0: one per processor; 1: in this process)",
    )
    return p


def _paths(p, a):
    paths = []
    for pattern in a.src:
        found = sorted(glob.glob(pattern, recursive=True)) if glob.has_magic(pattern) else [pattern]
        if not found:
            p.error(f"no file matches {pattern!r}")
        paths += [f for f in found if not os.path.isdir(f)]
    if a.files_from:
        try:
            if a.files_from == "-":
                lines = sys.stdin.read().splitlines()
            else:
                with open(a.files_from, encoding="utf-8") as f:
                    lines = f.read().splitlines()
        except OSError as e:
            p.error(f"cannot read the list {a.files_from}: {e}")
        paths += [line.strip() for line in lines if line.strip()]
    paths = list(dict.fromkeys(paths))
    if not paths:
        p.error("no input files")
    return paths


def main(argv=None):
    from . import Interrupted, convert_files

    p = _parser()
    a = p.parse_args(argv)
    if a.workers < 0:
        p.error("--workers must be 0 or more")
    paths = _paths(p, a)
    load = {}
    for name, value in (("size", a.in_size), ("bits", a.bits), ("stride", a.stride),
                        ("packing", a.packing)):
        if value is not None:
            load[name] = value
    if a.picture_as_sensor:
        load["picture_as_sensor"] = True
    inputs = [(f, load) for f in paths] if load else paths

    terminal = sys.stderr.isatty()
    show = _Progress(sys.stderr, terminal, a.log_every)
    client = None
    try:
        if a.scheduler:
            from distributed import Client

            try:
                client = Client(a.scheduler, timeout=_CONNECT_TIMEOUT)
            except (OSError, TimeoutError) as e:
                print(f"{p.prog}: cannot reach the scheduler {a.scheduler}: {e}", file=sys.stderr)
                return 2
        summary = convert_files(
            inputs,
            a.out_dir,
            size=a.size,
            layout=a.layout,
            rotation=a.rotation,
            white_balance=a.white_balance,
            gamma=a.gamma,
            order=a.order,
            shard_size=a.shard_size,
            client=client,
            workers=a.workers,
            progress=show,
        )
    except (ValueError, RuntimeError) as e:
        print(f"{p.prog}: {e}", file=sys.stderr)
        return 2
    except Interrupted as e:
        name = "SIGTERM" if e.signum == signal.SIGTERM else "SIGINT"
        print(f"{p.prog}: stopped by {name}; the manifest holds every output written, and the "
              "same command goes on from here", file=sys.stderr)
        return 128 + e.signum
    except KeyboardInterrupt:
        print(f"{p.prog}: interrupted; the same command goes on from here", file=sys.stderr)
        return 130
    finally:
        show.end()
        if client is not None:
            client.close()

    for address, reason in sorted(summary.excluded_workers.items()):
        print(f"worker   {address} got no tasks: {reason}", file=sys.stderr)
    for source, reason in summary.failures[:10]:
        print(f"failed   {source}: {reason}", file=sys.stderr)
    if len(summary.failures) > 10:
        more = len(summary.failures) - 10
        print(f"failed   ... and {more} more (see the manifest)", file=sys.stderr)
    rate = (summary.converted + summary.skipped) / max(summary.seconds, 1e-9)
    print(
        f"converted {summary.converted}, skipped {summary.skipped} (already done), "
        f"failed {summary.failed}, of {summary.total} in {summary.seconds:.2f} s "
        f"({rate:.1f} files/s); manifest {summary.manifest}"
    )
    return 1 if summary.failed else 0
