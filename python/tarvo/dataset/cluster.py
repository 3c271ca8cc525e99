# SPDX-License-Identifier: Apache-2.0
"""Handing the work to a Dask cluster: balanced tasks, workers checked before the job, a
bounded number of tasks in flight, and a stop that leaves no file behind without its row."""

import contextlib
import itertools
import logging
import multiprocessing
import os
import sys

from . import manifest, worker

# Each task costs several milliseconds on a worker and a round trip through the client, so a
# task carries several files, up to _MAX_BATCH. Tasks shrink towards the end of the job (each
# takes about 1 / (_TASKS_PER_THREAD * threads) of what is left), the largest inputs go first,
# and up to _IN_FLIGHT tasks per thread are handed out at once, so that a worker finds its next
# task waiting and no slow task is left alone at the end.
_TASKS_PER_THREAD = 4
_IN_FLIGHT = 8
_MAX_BATCH = 64
# A task that failed for another reason than a bad input (its worker lost its environment, say)
# is handed out this many more times, to the workers that passed the check.
_RETRIES = 2
# After a stop, how long the tasks still out get to come back.
STOP_WAIT_SECONDS = 30.0
_LOCAL_CONNECT_TIMEOUT = "5s"


class Interrupted(KeyboardInterrupt):
    """SIGINT or SIGTERM stopped the run; `signum` says which."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Stop:
    """The stop request of one run, set from a signal handler. While the main thread waits for
    a result, the handler raises Interrupted there; otherwise the loop sees the flag after the
    result it is handling."""

    def __init__(self):
        self.signum = None
        self.waiting = False

    def request(self, signum):
        self.signum = signum
        if self.waiting:
            self.waiting = False
            raise Interrupted(signum)

    @property
    def requested(self):
        return self.signum is not None


def processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def balanced_tasks(jobs, threads, shard_size, token):
    """The tasks of a job. Files: the largest first, in tasks that shrink towards the end.
    Shards: one task per shard, the largest first."""
    if shard_size:
        shards = [jobs[i : i + shard_size] for i in range(0, len(jobs), shard_size)]
        shards.sort(key=lambda s: -sum(j["source_bytes"] for j in s))
        return [worker.Task(s, True, token) for s in shards]
    ordered = sorted(jobs, key=lambda j: -j["source_bytes"])
    tasks = []
    at = 0
    while at < len(ordered):
        left = len(ordered) - at
        n = max(1, min(_MAX_BATCH, left // (threads * _TASKS_PER_THREAD)))
        tasks.append(worker.Task(ordered[at : at + n], False, token))
        at += n
    return tasks


def check_workers(client, known):
    """Runs the environment check on the workers not in `known` (address: None for a good
    worker or the reason it fails) and adds them to it."""
    new = [w for w in client.scheduler_info()["workers"] if w not in known]
    if not new:
        return
    found = client.run(worker.check_environment, workers=new, on_error="return")
    for w in new:
        reason = found.get(w, "did not answer the check")
        if isinstance(reason, BaseException):
            reason = f"{type(reason).__name__}: {reason}"
        known[w] = reason


def run_on_client(client, tasks, on_rows, stop, excluded):
    """Hands the tasks to the cluster, a bounded number at a time so that a data set of
    millions of files does not become millions of futures at once, to the workers that pass
    the environment check (the others get tasks only while no good worker is left). Results
    are fetched in the background as tasks finish: fetching them one by one on this thread left
    workers idle. Workers that fail the check go into `excluded` (address: reason)."""
    from distributed import as_completed, wait

    known = {}
    check_workers(client, known)
    good = [w for w, r in known.items() if r is None]
    excluded.update({w: r for w, r in known.items() if r is not None})
    threads = sum(n for w, n in client.nthreads().items() if w in good) or 1
    queue = iter(tasks)
    retry = []
    task_of = {}
    tries = {}
    done = as_completed(with_results=True, raise_errors=False)
    members = set(known)

    def hand_out(count):
        # one call for many tasks: each call costs about a millisecond on this thread
        some = retry[:count]
        del retry[: len(some)]
        some += list(itertools.islice(queue, count - len(some)))
        if some:
            futs = client.map(
                worker.run_task, some, pure=False, workers=good or None, allow_other_workers=True
            )
            for fut, task in zip(futs, some):
                task_of[fut.key] = (fut, task)
                done.add(fut)

    def settle(fut, result):
        _, task = task_of.pop(fut.key)
        # The result, or what as_completed gives for a failed task: (type, exception,
        # traceback), or the exception itself. The future's status is no guide: it may go
        # back to pending after the result came, when the worker that held it dies.
        if isinstance(result, list):
            rows = result
        else:
            exc = result[1] if isinstance(result, tuple) else result
            n = tries.get(id(task), 0)
            if n < _RETRIES and type(exc).__name__ != "KilledWorker" and not stop.requested:
                tries[id(task)] = n + 1
                retry.append(task)
                rows = []
            else:  # these files are tried again next run
                reason = f"task failed: {type(exc).__name__}: {exc}"
                rows = [manifest.failed_row(j, reason) for j in task.jobs]
        fut.release()
        on_rows(rows)

    window = _IN_FLIGHT * threads
    try:
        hand_out(window)
        results = iter(done)
        while not stop.requested:
            stop.waiting = True
            try:
                fut, result = next(results)
            except StopIteration:
                break
            finally:
                stop.waiting = False
            if fut.key in task_of:
                settle(fut, result)
            if set(client.scheduler_info()["workers"]) != members:
                # a worker joined (or came back under a new address): check it before it works
                members = set(client.scheduler_info()["workers"])
                check_workers(client, known)
                good[:] = [w for w in members if known.get(w) is None]
                excluded.update({w: r for w, r in known.items() if r is not None})
            if len(task_of) <= window - threads and not stop.requested:
                hand_out(window - len(task_of))
    except Interrupted:
        pass
    if stop.requested:
        # The token is gone, so every task out stops at its next input and none renames a
        # file from now on; those that come back within the bound are recorded.
        futs = [f for f, _ in task_of.values()]
        with contextlib.suppress(TimeoutError):
            wait(futs, timeout=STOP_WAIT_SECONDS)
        for fut in futs:
            if fut.status == "finished":
                with contextlib.suppress(Exception):
                    settle(fut, fut.result(timeout=STOP_WAIT_SECONDS))
        lost = list(task_of.values())
        client.cancel([f for f, _ in lost])
        # A worker killed by the same signal may have renamed a file and died before its row
        # came back: such a file goes, unless an earlier row still describes it.
        worker.drop_unrecorded([j for _, task in lost for j in task.jobs])


def local_cluster(workers=0):
    """The cluster convert_files starts without a client: ``workers`` processes of one thread
    each (0: one per processor), reachable on the loopback interface only, without a
    dashboard. Use it in a ``with`` block, and a ``dask.distributed.Client`` on it."""
    from distributed import LocalCluster

    return LocalCluster(
        n_workers=workers or processors(),
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        # the scheduler's HTTP server (health, metrics) on a free port, not on the fixed 8787
        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
        silence_logs=logging.ERROR,
    )


def in_spawned_child():
    """True in a process that multiprocessing started by running the main script again."""
    main = sys.modules.get("__main__")
    return (
        multiprocessing.current_process().name != "MainProcess"
        and getattr(main, "__name__", None) == "__mp_main__"
    )


@contextlib.contextmanager
def _main_script_hidden():
    """The worker processes of a local cluster are spawned, and a spawned process runs the
    main script again unless it cannot see it. Our tasks need nothing from the script, so while
    the cluster lives the script is hidden, and a script without an ``if __name__ ==
    "__main__":`` guard does not start one conversion per worker."""
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    module_spec = getattr(main, "__spec__", None)
    if main is None or (path is None and module_spec is None):
        yield
        return
    if path is not None:
        del main.__file__
    main.__spec__ = None
    try:
        yield
    finally:
        if path is not None:
            main.__file__ = path
        main.__spec__ = module_spec


@contextlib.contextmanager
def _sigint_ignored_by_children():
    """Worker processes started meanwhile ignore SIGINT: a Ctrl-C at the terminal reaches the
    whole process group, and the stop is this process's to make (the workers finish or drop
    what they hold, see run_on_client), not a KeyboardInterrupt in the middle of a rename."""
    import signal
    import threading

    if threading.current_thread() is not threading.main_thread():
        yield
        return
    old = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, old)


def run(client, workers, tasks, on_rows, stop, excluded):
    if client is not None:
        run_on_client(client, tasks, on_rows, stop, excluded)
        return
    import dask
    from distributed import Client

    # A result that died with its worker is fetched again until the connect timeout gives up
    # (30 s by default) before the task runs again; on the loopback interface 5 s is plenty.
    with dask.config.set({"distributed.comm.timeouts.connect": _LOCAL_CONNECT_TIMEOUT}):
        with _main_script_hidden():
            with _sigint_ignored_by_children():
                cluster = local_cluster(workers)
            with cluster, Client(cluster) as local:
                if not stop.requested:
                    run_on_client(local, tasks, on_rows, stop, excluded)
