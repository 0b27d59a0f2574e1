"""numpy peers on a chosen BLAS, for the benchmarks whose peer is vector work.

A peer runs in its own interpreter, started with the BLAS library directory first on the loader's
path (OpenBLAS, multi-threaded, or the reference BLAS for the older figure), and with
OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset for it alone (OpenBLAS then picks its kernels for
this CPU itself). The benchmark asks it for one round at a time, so rounds still alternate with
quarlo's. The peer builds its data itself from the same seed as the benchmark.

    peer = BlasPeer("openblas", "memory_sqlite", "search_peer", rows=..., dim=...)
    print(peer.blas)              # what threadpoolctl reports: library, version, threads
    seconds, result = peer.run()  # one round; `result` is what the peer function's callable returns
    seconds, result = peer.run(warm=True)  # the same after an untimed call
    seconds, result = peer.run(threads=1)  # one round with the BLAS held to one thread
    peer.close()
"""
import json
import os
import subprocess
import sys

LIBDIRS = {
    "openblas": "/usr/lib/x86_64-linux-gnu/openblas-pthread",
    "reference": "/usr/lib/x86_64-linux-gnu/blas:/usr/lib/x86_64-linux-gnu/lapack",
}


class BlasPeer:
    def __init__(self, blas, module, function, **kwargs):
        env = dict(os.environ)
        for name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
            env.pop(name, None)
        libdir = LIBDIRS[blas]
        env["LD_LIBRARY_PATH"] = libdir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
        here = os.path.dirname(os.path.abspath(__file__))
        env["PYTHONPATH"] = here + (":" + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
        self._proc = subprocess.Popen([sys.executable, "-c", _WORKER], env=env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        self._send({"module": module, "function": function, "kwargs": kwargs})
        self.blas = self._receive()["blas"]

    def run(self, warm=False, threads=None):
        """One round; with `warm`, an untimed call first (the BLAS threads are then still spinning
        from it, as in a run of calls back to back); with `threads`, the BLAS held to that many
        threads for this round (otherwise the peer's own setting; THREAD_COUNTS and best_threads for a
        peer run at each)."""
        self._send({"run": True, "warm": warm, "threads": threads})
        reply = self._receive()
        return reply["seconds"], reply["result"]

    def close(self):
        if self._proc.poll() is None:
            self._proc.stdin.close()
            self._proc.wait()

    def _send(self, message):
        self._proc.stdin.write(json.dumps(message) + "\n")
        self._proc.stdin.flush()

    def _receive(self):
        line = self._proc.stdout.readline()
        if not line:
            raise RuntimeError("the numpy peer stopped")
        return json.loads(line)


# The thread counts a vector peer is run at: which one wins depends on the size of the work and on
# the machine's load at the time, so a benchmark runs both and takes the better.
# One thread, eight (often the fastest on a shared machine) and one per CPU.
THREAD_COUNTS = tuple(sorted({1, min(8, os.cpu_count() or 1), os.cpu_count() or 1}))


def best_threads(times):
    """threads -> list of round seconds: the thread count whose median round is lowest."""
    import statistics

    return min(times, key=lambda t: statistics.median(times[t]))


def describe(blas_info, threads=None):
    """The BLAS a peer runs on; `threads` names the thread count a round was held to."""
    return ", ".join(f"{i.get('internal_api')} {i.get('version')} ({threads or i.get('num_threads')} threads, "
                     f"{os.path.basename(i.get('filepath', ''))})" for i in blas_info) or "the reference BLAS (libblas.so.3)"


_WORKER = r"""
import contextlib, importlib, json, sys, time
import numpy
from threadpoolctl import threadpool_info, threadpool_limits
setup = json.loads(sys.stdin.readline())
run = getattr(importlib.import_module(setup["module"]), setup["function"])(**setup["kwargs"])
blas = [i for i in threadpool_info() if i.get("user_api") == "blas"]
print(json.dumps({"blas": blas}), flush=True)
for line in sys.stdin:
    message = json.loads(line)
    held = message.get("threads")
    with threadpool_limits(held, user_api="blas") if held else contextlib.nullcontext():
        if message.get("warm"):
            run()
        t0 = time.perf_counter()
        result = run()
        seconds = time.perf_counter() - t0
    print(json.dumps({"seconds": seconds, "result": result}), flush=True)
"""
