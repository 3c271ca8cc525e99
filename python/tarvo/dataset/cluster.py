# SPDX-License-Identifier: Apache-2.0
"""Handing the work to a Dask cluster: balanced tasks, workers checked before the job, a
bounded number of tasks in flight, and a stop that leaves no file behind without its row."""

import collections
import contextlib
import logging
import multiprocessing
import os
import sys
import time

from . import manifest, worker

# Tasks are handed out as workers free up, not all at once: each worker thread holds the task
# it runs and the next two (_SLOTS_PER_THREAD), so that it does not wait for the client (a
# result takes 10 to 40 ms to reach the client and the next task as long to come back, on
# loopback) and never sits on a queue that another worker could have taken. Inputs are grouped
# by kind (their extension; an input with an earlier output to check is a kind of its own), and
# each kind's cost per source byte is learnt from the tasks that came back: a PNG picture cost
# some 25 times a PGM mosaic of the same bytes, so neither a count of files nor a count of
# bytes makes tasks of equal length. A task takes about 1 / (_TASKS_PER_THREAD x threads) of
# the time left, between _MIN_TASK_SECONDS (below it the round trips cost more than the work)
# and _MAX_TASK_SECONDS, at most _MAX_BATCH files, from the kind with the most time left and
# its largest inputs first, so that tasks shrink towards the end and the cheapest inputs
# finish the job. Until a kind has been measured its tasks hold one input.
_SLOTS_PER_THREAD = 3
_TASKS_PER_THREAD = 4
_MAX_TASK_SECONDS = 0.5
_MIN_TASK_SECONDS = 0.02
_MAX_BATCH = 256
# How often the client asks the scheduler which workers it has (a round trip that also costs
# the scheduler; asking at every result took a fifth of the client's time).
_MEMBERS_SECONDS = 0.5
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


def _kind(job):
    if job["previous"] is not None:
        return ""  # only its output's bytes to check, whatever the input
    return os.path.splitext(job["source"])[1].lower()


class Plan:
    """The tasks of one job, made as they are handed out (see above). Shards: one task per
    shard, the largest first."""

    def __init__(self, jobs, shard_size, token):
        self.token = token
        self.shard = bool(shard_size)
        self.retry = collections.deque()  # tasks to hand out again before new ones
        self.kinds = {}  # kind: deque of its jobs, the largest first
        self.left = {}  # kind: source bytes not yet handed out
        self.cost = {}  # kind: [seconds, bytes] of its tasks that came back whole
        self.probes = collections.Counter()  # kind: one-input tasks handed out to measure it
        if self.shard:
            shards = [jobs[i : i + shard_size] for i in range(0, len(jobs), shard_size)]
            shards.sort(key=lambda s: -sum(j["source_bytes"] for j in s))
            self.shards = collections.deque(shards)
            return
        by_kind = collections.defaultdict(list)
        for j in jobs:
            by_kind[_kind(j)].append(j)
        for kind, js in by_kind.items():
            js.sort(key=lambda j: -j["source_bytes"])
            self.kinds[kind] = collections.deque(js)
            self.left[kind] = sum(j["source_bytes"] for j in js)

    def __bool__(self):
        return bool(self.retry) or (bool(self.shards) if self.shard else bool(self.kinds))

    def _rate(self, kind):
        """Seconds per source byte of a kind, None while unmeasured."""
        c = self.cost.get(kind)
        return c[0] / max(c[1], 1) if c else None

    def next(self, threads):
        """The next task for a worker, or None when there is none left."""
        if self.retry:
            return self.retry.popleft()
        if self.shard:
            return worker.Task(self.shards.popleft(), True, self.token) if self.shards else None
        if not self.kinds:
            return None
        rates = {k: self._rate(k) for k in self.kinds}
        unmeasured = [k for k, r in rates.items() if r is None]
        if unmeasured:  # one input to learn its cost, the kinds in turn
            kind = min(unmeasured, key=lambda k: self.probes[k])
            self.probes[kind] += 1
            return self._take(kind, 1, 0.0, 0.0)
        seconds = {k: rates[k] * self.left[k] for k in self.kinds}
        kind = max(seconds, key=seconds.get)
        target = min(_MAX_TASK_SECONDS, sum(seconds.values()) / (threads * _TASKS_PER_THREAD))
        target = max(target, _MIN_TASK_SECONDS)
        return self._take(kind, _MAX_BATCH, rates[kind], target)

    def _take(self, kind, most, rate, target):
        queue = self.kinds[kind]
        jobs = [queue.popleft()]
        spent = rate * jobs[0]["source_bytes"]
        while queue and len(jobs) < most and spent + rate * queue[0]["source_bytes"] <= target:
            spent += rate * queue[0]["source_bytes"]
            jobs.append(queue.popleft())
        self.left[kind] -= sum(j["source_bytes"] for j in jobs)
        if not queue:
            del self.kinds[kind]
        return worker.Task(jobs, False, self.token, kind)

    def measured(self, task, seconds, rows):
        """Learns from a task that came back with all its rows."""
        if task.kind is None or len(rows) != len(task.jobs):
            return
        c = self.cost.setdefault(task.kind, [0.0, 0])
        c[0] += seconds
        c[1] += sum(j["source_bytes"] for j in task.jobs) or 1


def check_workers(client, known, members):
    """Runs the environment check on the workers of `members` not in `known` (address: None
    for a good worker or the reason it fails) and adds them to it."""
    new = [w for w in members if w not in known]
    if not new:
        return
    found = client.run(worker.check_environment, workers=new, on_error="return")
    for w in new:
        reason = found.get(w, "did not answer the check")
        if isinstance(reason, BaseException):
            reason = f"{type(reason).__name__}: {reason}"
        known[w] = reason


def run_on_client(client, plan, on_rows, stop, excluded):
    """Hands the tasks of `plan` to the cluster, _SLOTS_PER_THREAD per thread of each worker
    that passed the environment check, the next one to the worker whose task came back (while
    no good worker is left, to any worker, as many). Results are fetched in the background as
    tasks finish: fetching them one by one on this thread left workers idle. Workers that fail
    the check go into `excluded` (address: reason)."""
    from distributed import as_completed, wait

    known = {}
    slots = {}  # good worker: tasks it may hold
    out = collections.Counter()  # worker: tasks handed to it and not back yet
    members = {}

    def refresh():
        members.clear()
        members.update(client.scheduler_info()["workers"])
        check_workers(client, known, members)
        excluded.update({w: r for w, r in known.items() if r is not None})
        slots.clear()
        slots.update(
            {w: _SLOTS_PER_THREAD * max(1, int(i.get("nthreads", 1))) for w, i in members.items()
             if known.get(w) is None}
        )

    refresh()
    checked = time.monotonic()
    task_of = {}  # future's key: (future, task, the worker it went to or None)
    tries = {}
    done = as_completed(with_results=True, raise_errors=False)

    def submit(task, target):
        fut = client.submit(
            worker.run_task, task, pure=False, workers=target and [target],
            allow_other_workers=True,
        )
        task_of[fut.key] = (fut, task, target)
        out[target] += 1
        done.add(fut)

    def hand_out():
        threads = sum(slots.values()) // _SLOTS_PER_THREAD or 1
        if not slots:  # no good worker left: the scheduler places them
            free = {None: _SLOTS_PER_THREAD * (sum(client.nthreads().values()) or 1)}
        else:
            free = dict(slots)
        # one task to each worker in turn, so that all start before any gets a second
        while plan and not stop.requested:
            gave = False
            for w, n in free.items():
                if out[w] < n and plan:
                    submit(plan.next(threads), w)
                    gave = True
            if not gave:
                break

    def settle(fut, result):
        _, task, target = task_of.pop(fut.key)
        out[target] -= 1
        # The result, or what as_completed gives for a failed task: (type, exception,
        # traceback), or the exception itself. The future's status is no guide: it may go
        # back to pending after the result came, when the worker that held it dies.
        if isinstance(result, dict):
            rows = result["rows"]
            plan.measured(task, result["seconds"], rows)
        else:
            exc = result[1] if isinstance(result, tuple) else result
            n = tries.get(id(task), 0)
            if n < _RETRIES and type(exc).__name__ != "KilledWorker" and not stop.requested:
                tries[id(task)] = n + 1
                plan.retry.append(task)
                rows = []
            else:  # these files are tried again next run
                reason = f"task failed: {type(exc).__name__}: {exc}"
                rows = [manifest.failed_row(j, reason) for j in task.jobs]
        fut.release()
        on_rows(rows)

    try:
        hand_out()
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
            if time.monotonic() - checked > _MEMBERS_SECONDS or not isinstance(result, dict):
                # a worker joined (or came back under a new address): check it before it works
                refresh()
                checked = time.monotonic()
            hand_out()
    except Interrupted:
        pass
    if stop.requested:
        # The token is gone, so every task out stops at its next input and none renames a
        # file from now on; those that come back within the bound are recorded.
        futs = [f for f, _, _ in task_of.values()]
        with contextlib.suppress(TimeoutError):
            wait(futs, timeout=STOP_WAIT_SECONDS)
        for fut in futs:
            if fut.status == "finished":
                with contextlib.suppress(Exception):
                    settle(fut, fut.result(timeout=STOP_WAIT_SECONDS))
        lost = list(task_of.values())
        client.cancel([f for f, _, _ in lost])
        # A worker killed by the same signal may have renamed a file and died before its row
        # came back: such a file goes, unless an earlier row still describes it.
        worker.drop_unrecorded([j for _, task, _ in lost for j in task.jobs])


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


def run(client, workers, plan, on_rows, stop, excluded):
    if client is not None:
        run_on_client(client, plan, on_rows, stop, excluded)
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
                    run_on_client(local, plan, on_rows, stop, excluded)
