"""Service container against the same registry written in plain Python, as ratios measured in one run.

(a) resolve of a class with a four-deep constructor chain (singleton leaf, transients above it),
    100,000 times: Container.resolve vs a Python registry (a dict of records and an inspect.signature
    cached per class, injecting by declared type exactly as the container does);
(b) `import quarlo.core.container` in a fresh interpreter vs `import asyncio` in a fresh interpreter.
Each figure is the best of several interleaved rounds, with the load average beside it. Targets:
(a) <= 0.3, (b) <= 1.2. Beside (a) stands the floor: the same four objects built directly, with the
same keyword arguments, which any registry pays on top of its own bookkeeping.
"""
import inspect
import os
import subprocess
import sys
import time

from quarlo.core.container import Container

N = 100_000
ROUNDS = 9


class Config:
    pass


class Store:
    def __init__(self, config: Config) -> None:
        self.config = config


class Repo:
    def __init__(self, store: Store, name="repo") -> None:
        self.store = store
        self.name = name


class Service:
    def __init__(self, repo: Repo, retries: int = 3) -> None:
        self.repo = repo
        self.retries = retries


class Handler:
    def __init__(self, service: Service, label=None) -> None:
        self.service = service
        self.label = label


class NotFound(Exception):
    pass


class PyRegistry:
    """The peer: dict records, signatures cached per class, resolution by declared type."""

    def __init__(self):
        self._services = {}
        self._signatures = {}

    def register(self, service_type, implementation, lifetime="singleton"):
        self._services[service_type.__name__] = {"implementation": implementation, "lifetime": lifetime, "instance": None}

    def _params(self, cls):
        params = self._signatures.get(cls)
        if params is None:
            params = [
                (p.name, p.annotation, p.default is not p.empty)
                for p in inspect.signature(cls).parameters.values()
                if p.name != "self" and p.annotation is not p.empty
            ]
            self._signatures[cls] = params
        return params

    def resolve(self, service_type, _stack=None):
        if _stack is None:
            _stack = set()
        key = service_type if isinstance(service_type, str) else service_type.__name__
        record = self._services.get(key)
        if record is None:
            raise NotFound(key)
        if record["lifetime"] == "singleton" and record["instance"] is not None:
            return record["instance"]
        if key in _stack:
            raise RuntimeError("cycle")
        _stack.add(key)
        try:
            kwargs = {}
            for name, annotation, has_default in self._params(record["implementation"]):
                try:
                    kwargs[name] = self.resolve(annotation, _stack)
                except NotFound:
                    if not has_default:
                        raise
            instance = record["implementation"](**kwargs)
        finally:
            _stack.discard(key)
        if record["lifetime"] == "singleton":
            record["instance"] = instance
        return instance


def fill(registry):
    registry.register(Config, Config, "singleton")
    registry.register(Store, Store, "transient")
    registry.register(Repo, Repo, "transient")
    registry.register(Service, Service, "transient")
    registry.register(Handler, Handler, "transient")
    return registry


def shape(handler):
    return (type(handler).__name__, handler.label, handler.service.retries, handler.service.repo.name,
            type(handler.service.repo.store.config).__name__)


def time_resolve(registry):
    resolve = registry.resolve
    start = time.perf_counter()
    for _ in range(N):
        resolve(Handler)
    return time.perf_counter() - start


def time_floor(_registry):
    config = Config()
    start = time.perf_counter()
    for _ in range(N):
        Handler(service=Service(repo=Repo(store=Store(config=config))))
    return time.perf_counter() - start


def time_import(module):
    code = f"import time; t = time.perf_counter(); import {module}; print(time.perf_counter() - t)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(out.stdout)


def main():
    ours, peer = fill(Container()), fill(PyRegistry())
    assert shape(ours.resolve(Handler)) == shape(peer.resolve(Handler))
    assert ours.resolve(Config) is ours.resolve(Handler).service.repo.store.config
    best_ours = best_peer = best_floor = float("inf")
    for _ in range(ROUNDS):
        best_ours = min(best_ours, time_resolve(ours))
        best_peer = min(best_peer, time_resolve(peer))
        best_floor = min(best_floor, time_floor(None))
    ratio = best_ours / best_peer
    print(f"(a) resolve, four-deep chain x {N}: quarlo {best_ours * 1e9 / N:.0f} ns, "
          f"python {best_peer * 1e9 / N:.0f} ns, ratio {ratio:.2f} ({'met' if ratio <= 0.3 else 'not met'}, target <= 0.3; "
          f"load {os.getloadavg()[0]:.1f})")
    print(f"    floor: the four objects built directly {best_floor * 1e9 / N:.0f} ns, "
          f"{best_floor / best_peer:.2f} of the peer's time")
    best_ours = best_peer = float("inf")
    for _ in range(ROUNDS):
        best_ours = min(best_ours, time_import("quarlo.core.container"))
        best_peer = min(best_peer, time_import("asyncio"))
    ratio = best_ours / best_peer
    print(f"(b) fresh import: quarlo.core.container {best_ours * 1e3:.1f} ms, asyncio {best_peer * 1e3:.1f} ms, "
          f"ratio {ratio:.2f} ({'met' if ratio <= 1.2 else 'not met'}, target <= 1.2; load {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
