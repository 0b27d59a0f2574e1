"""Plugin runtime against the same in plain Python, as ratios measured in one run.

(a) 1,000,000 access checks (half network hosts, half secret names), each against a manifest and a
    policy of 200 patterns / names: check_network_host and check_secret_access vs the same steps in
    plain Python with fnmatch.fnmatchcase (which caches its compiled patterns) and list membership;
    the peer is given hosts already normalised (lower case, no port or dot) so both decide alike,
    and the decisions are compared one by one.
(b) one register_all pass over 1,000 plugins of 10 registrations each, against a stand-in container:
    PluginManager (with its store and registrar) vs the same three written as plain Python classes.
Each figure is the best of several interleaved rounds. Goals: (a) >= 20x faster; (b) <= 0.5x.
"""
import asyncio
import os
import fnmatch
import random
import time
from dataclasses import dataclass
from typing import Any

from _peers import alternate

from quarlo.plugins.base import Plugin
from quarlo.plugins.manager import PluginManager
from quarlo.plugins.manifest import PluginPermissions
from quarlo.plugins.permission import PermissionPolicy, check_network_host, check_secret_access
from quarlo.plugins.registration import Lifetime

CHECKS = int(os.environ.get("BENCH_CHECKS", "1000000"))
PATTERNS = 200
ROUNDS = 3


def py_match(pattern, host):
    if pattern == "*":
        return True
    if pattern.startswith("*"):
        suffix = pattern[1:]
        return host.endswith(suffix) or (suffix.startswith(".") and host == suffix[1:])
    return fnmatch.fnmatchcase(host, pattern) or host == pattern


def py_network(perms, policy, host):
    if not perms.network:
        return (False, "network access not declared")
    if not policy.allow_network:
        return (False, "network not allowed by policy")
    if perms.network_hosts and not any(py_match(p, host) for p in perms.network_hosts):
        return (False, f"host '{host}' not in plugin manifest")
    if policy.allowed_hosts and not any(py_match(p, host) for p in policy.allowed_hosts):
        return (False, f"host '{host}' not allowed by engine policy")
    return (True, "")


def py_secret(perms, policy, name):
    if name not in perms.secrets:
        return (False, f"secret '{name}' not in plugin manifest")
    if policy.allowed_secrets and name not in policy.allowed_secrets:
        return (False, f"secret '{name}' not allowed by engine policy")
    return (True, "")


def access_case():
    rng = random.Random(1)
    hosts = [f"*.svc{i}.example.com" if i % 3 else f"api{i}-?.corp[0-9].net" for i in range(PATTERNS)]
    secrets = [f"SECRET_{i}" for i in range(PATTERNS)]
    perms = PluginPermissions(network=True, network_hosts=hosts, secrets=secrets)
    policy = PermissionPolicy(allowed_hosts=hosts[::-1], allowed_secrets=secrets[::2])
    queries = []
    for i in range(CHECKS // 2):
        k = rng.randrange(PATTERNS * 2)
        host = f"h{i % 7}.svc{k}.example.com" if k % 2 else f"api{k}-x.corp{k % 10}.net"
        queries.append((host, f"SECRET_{rng.randrange(PATTERNS * 2)}"))
    return perms, policy, queries


def bench_access():
    perms, policy, queries = access_case()
    out = {}

    def quarlo_run():
        out["quarlo"] = [
            (d.allowed, d.reason)
            for host, name in queries
            for d in (check_network_host(perms, policy, host), check_secret_access(perms, policy, name))
        ]

    def python_run():
        out["python"] = [
            r for host, name in queries for r in (py_network(perms, policy, host), py_secret(perms, policy, name))
        ]

    times = alternate({"quarlo": quarlo_run, "python": python_run}, ROUNDS)
    assert out["quarlo"] == out["python"], "the decisions differ"
    allowed = sum(1 for a, _ in out["quarlo"] if a)
    return times, allowed


class Svc:
    pass


def make_plugins(n, regs):
    plugins = []
    for i in range(n):
        ifaces = [type(f"S{i}_{j}", (), {}) for j in range(regs // 2)]

        class P(Plugin):
            name = f"p{i}"
            version = "1.0.0"

            async def register(self, r, _ifaces=ifaces):
                for iface in _ifaces:
                    r.service(iface, iface)
                for j in range(regs - len(_ifaces)):
                    r.event_handler(f"e{j}", print)

        plugins.append(P())
    return plugins


class Container:
    def __init__(self):
        self.services = {}
        self.handlers = []
        self.mw = []

    def register(self, interface, implementation, lifetime="singleton"):
        self.services[interface.__name__] = (implementation, lifetime)

    def register_factory(self, interface, factory, lifetime="singleton"):
        self.services[interface.__name__] = (factory, lifetime)

    def unregister(self, interface):
        self.services.pop(interface.__name__, None)

    def event_emitter(self):
        return self

    def middleware_pipeline(self):
        return self

    def on(self, event, handler):
        self.handlers.append((event, handler))

    def add(self, mw):
        self.mw.append(mw)


@dataclass
class PyService:
    plugin_name: str
    interface: Any
    implementation: Any
    lifetime: Lifetime = Lifetime.SINGLETON
    name: Any = None


@dataclass
class PyHandler:
    plugin_name: str
    event_name: str
    handler: Any
    priority: int = 0


class PyStore:
    def __init__(self):
        self._services, self._event_handlers, self._middleware = [], [], []

    def add_service(self, plugin, interface, implementation, lifetime=Lifetime.SINGLETON, name=None):
        self._services.append(PyService(plugin, interface, implementation, lifetime, name))

    def add_event_handler(self, plugin, event_name, handler, priority=0):
        self._event_handlers.append(PyHandler(plugin, event_name, handler, priority))

    def get_services(self, plugin_name):
        return [r for r in self._services if r.plugin_name == plugin_name]

    def get_event_handlers(self, plugin_name):
        return [r for r in self._event_handlers if r.plugin_name == plugin_name]

    def get_middleware(self, plugin_name):
        return [r for r in self._middleware if r.plugin_name == plugin_name]


class PyRegistrar:
    def __init__(self, plugin_name, store):
        self._plugin_name, self._store = plugin_name, store

    def service(self, interface, implementation, lifetime=Lifetime.SINGLETON, name=None):
        self._store.add_service(self._plugin_name, interface, implementation, lifetime, name)

    def event_handler(self, event_name, handler, priority=0):
        self._store.add_event_handler(self._plugin_name, event_name, handler, priority)


class PyManager:
    """The manager's pass, its store and registrar written as plain Python."""

    def __init__(self):
        self._plugins, self._configs, self._applied = {}, {}, {}
        self._store = PyStore()
        self._container = None

    def load(self, plugin, config=None):
        self._plugins[plugin.name] = plugin
        self._configs[plugin.name] = dict(config or {})

    async def register_all(self, container):
        self._container = container
        for name, plugin in self._plugins.items():
            if name in self._applied:
                continue
            await plugin.register(PyRegistrar(name, self._store))
            applied = []
            for reg in self._store.get_services(name):
                op = container.register if isinstance(reg.implementation, type) else container.register_factory
                op(reg.interface, reg.implementation, lifetime=reg.lifetime.value)
                applied.append(reg.interface)
            emitter = container.event_emitter()
            for reg in self._store.get_event_handlers(name):
                emitter.on(reg.event_name, reg.handler)
            pipeline = container.middleware_pipeline()
            for reg in self._store.get_middleware(name):
                pipeline.add(reg.middleware)
            self._applied[name] = applied


def bench_pass():
    plugins = make_plugins(1000, 10)
    results = {}

    def run(cls, key):
        def go():
            m = cls()
            for p in plugins:
                m.load(p)
            c = Container()
            asyncio.run(m.register_all(c))
            results[key] = (len(c.services), len(c.handlers))

        return go

    times = alternate({"quarlo": run(PluginManager, "quarlo"), "python": run(PyManager, "python")}, ROUNDS + 2)
    assert results["quarlo"] == results["python"] == (5000, 5000), results
    return times


def main():
    t0 = time.perf_counter()
    times, allowed = bench_access()
    q, p = times["quarlo"][0], times["python"][0]
    print(f"access checks: {CHECKS:,} against {PATTERNS} patterns/names, {allowed:,} allowed")
    print(f"  quarlo {q:.3f}s  python {p:.3f}s  -> quarlo is {p / q:.1f}x faster (goal >= 20x)")
    times = bench_pass()
    q, p = times["quarlo"][0], times["python"][0]
    print("register_all: 1,000 plugins x 10 registrations")
    print(f"  quarlo {q * 1000:.1f} ms  python {p * 1000:.1f} ms  -> ratio {q / p:.2f} (goal <= 0.5)")
    print(f"total {time.perf_counter() - t0:.1f}s")


if __name__ == "__main__":
    main()
