"""Plugin packaging: dependency validation and load order, and manifest file parsing.

Ordering: 5,000 manifests with 20,000 dependencies (each on an earlier plugin, constraints in the
caret, tilde, operator-list and exact forms, a few unmet) are validated and ordered by quarlo's
DependencyGraph (validate, then topological_sort) and by the same steps in plain Python: the
constraint rules, the three-colour cycle search and Kahn's ordering with a stable re-sort of the
waiting queue by priority before every take. networkx's lexicographical_topological_sort keyed by
priority is timed for reference (its ties fall by key, then by node, so its order differs where
priorities tie). Both graphs are built from the same PluginManifest objects; the errors and the
order are checked equal once. Goal: >= 50x the Python steps, faster than networkx.

Parsing: 10,000 manifest files (5,000 YAML, 5,000 pyproject.toml) are read by quarlo's parsers and
by python3-yaml's C safe loader and tomllib followed by the same validation in plain Python (types,
required fields, the name, version and entry-point rules, enumerations). Goal: >= 3x.

Rounds alternate; figures are best and median, in milliseconds.
"""
import os
import random
import re
import tempfile
import tomllib

import networkx
import yaml

from _peers import alternate
from quarlo.plugins import DependencyGraph, PluginManifest
from quarlo.plugins.parser import parse_pyproject_manifest, parse_yaml_manifest

PRIORITIES = [0, 10, 50, 90, 99]


# ---- the same steps in plain Python ------------------------------------------------------------

def py_semver(version):
    parts = version.split(".")
    if len(parts) == 2:
        parts.append("0")
    if len(parts) != 3:
        raise ValueError(f"Invalid semver: {version}")
    return int(parts[0]), int(parts[1]), int(parts[2])


_OP = re.compile(r"^(>=|<=|==|>|<)\s*(.+)$")


def py_check(version, constraint):
    if constraint in ("*", ""):
        return True
    v = py_semver(version)
    if "," in constraint:
        return all(py_check(version, p.strip()) for p in constraint.split(","))
    if constraint.startswith("~"):
        pieces = constraint[1:].split(".")
        x = int(pieces[0])
        y = int(pieces[1]) if len(pieces) > 1 else 0
        return (x, y, 0) <= v < (x, y + 1, 0)
    if constraint.startswith("^"):
        x = int(constraint[1:].split(".")[0])
        return (x, 0, 0) <= v < (x + 1, 0, 0)
    m = _OP.match(constraint)
    if m:
        op, t = m.group(1), py_semver(m.group(2))
        return {">=": v >= t, "<=": v <= t, "==": v == t, ">": v > t, "<": v < t}[op]
    return version == constraint


def py_validate(plugins):
    errors = []
    for name, m in plugins.items():
        for dep, constraint in m.dependencies.items():
            if dep not in plugins:
                errors.append(f"Plugin '{name}' requires missing '{dep}'")
            elif not py_check(plugins[dep].version, constraint):
                errors.append(f"Plugin '{name}' requires '{dep}' {constraint}, but found {plugins[dep].version}")
    return errors


def py_cycles(plugins):
    colour = dict.fromkeys(plugins, 0)
    path = []

    def visit(p):
        colour[p] = 1
        path.append(p)
        for d in plugins[p].dependencies:
            if d not in plugins:
                continue
            if colour[d] == 1:
                return path[path.index(d):] + [d]
            if colour[d] == 0:
                c = visit(d)
                if c:
                    return c
        path.pop()
        colour[p] = 2
        return None

    for p in plugins:
        if colour[p] == 0:
            c = visit(p)
            if c:
                return c
    return None


def py_order(plugins):
    if py_cycles(plugins):
        raise RuntimeError("cycle")
    indegree = dict.fromkeys(plugins, 0)
    dependents = {p: [] for p in plugins}
    for n, m in plugins.items():
        for d in m.dependencies:
            if d in plugins:
                dependents[d].append(n)
                indegree[n] += 1
    queue = [p for p in plugins if indegree[p] == 0]
    result = []
    while queue:
        queue.sort(key=lambda p: int(plugins[p].priority))
        p = queue.pop(0)
        result.append(p)
        for d in dependents[p]:
            indegree[d] -= 1
            if indegree[d] == 0:
                queue.append(d)
    return result


# ---- data ----------------------------------------------------------------------------------------

def manifests(n=5000, edges=20000):
    rng = random.Random(7)
    versions = [f"{rng.randint(0, 3)}.{rng.randint(0, 9)}.{rng.randint(0, 9)}" for _ in range(n)]
    deps = [dict() for _ in range(n)]
    placed = 0
    while placed < edges:
        i = rng.randint(1, n - 1)
        j = rng.randint(0, i - 1)
        name = f"plugin_{j:05d}"
        if name in deps[i]:
            continue
        major = versions[j].split(".")[0]
        form = rng.random()
        if form < 0.3:
            c = f"^{major}.0.0"
        elif form < 0.5:
            c = "~" + ".".join(versions[j].split(".")[:2])
        elif form < 0.8:
            c = f">={major}.0.0, <{int(major) + 1}.0.0"
        elif form < 0.95:
            c = "*"
        else:
            c = ">=9.0.0"  # unmet
        deps[i][name] = c
        placed += 1
    out = []
    for i in range(n):
        out.append(PluginManifest(name=f"plugin_{i:05d}", version=versions[i], entry_point=f"p{i}:P", author="a",
                                  description="d", min_version="1.0.0", capabilities=["tool"], permissions={},
                                  dependencies=deps[i], priority=rng.choice(PRIORITIES)))
    return out


def bench_ordering(rounds=3):
    ms = manifests()

    def quarlo_run():
        g = DependencyGraph()
        for m in ms:
            g.add_plugin(m)
        return g.validate().errors, g.topological_sort()

    def python_run():
        plugins = {m.name: m for m in ms}
        return py_validate(plugins), py_order(plugins)

    def networkx_run():
        plugins = {m.name: m for m in ms}
        py_validate(plugins)
        g = networkx.DiGraph()
        g.add_nodes_from(plugins)
        g.add_edges_from((d, n) for n, m in plugins.items() for d in m.dependencies if d in plugins)
        return list(networkx.lexicographical_topological_sort(g, key=lambda p: int(plugins[p].priority)))

    q, p = quarlo_run(), python_run()
    assert q == p, "quarlo and the Python steps disagree"
    times = alternate({"quarlo": quarlo_run, "python": python_run, "networkx": networkx_run}, rounds)
    report("validate + order 5,000 manifests / 20,000 dependencies", times, ["python", "networkx"])


YAML_TEXT = """\
name: {name}
version: 1.{i}.0
entry_point: "pkg_{i}.plugin:Plugin"
author: Ann
description: Plugin number {i}
min_version: 1.0.0
max_version: 9.0.0
tags: [alpha, beta]
capabilities: [tool, agent]
dependencies:
  base_plugin: ">=1.0.0"
  other_plugin: "^2.0.0"
permissions:
  network: true
  network_hosts: [api.example.com]
  filesystem: read
priority: 10
config_defaults:
  retries: 3
  model: small
"""

TOML_TEXT = """\
[project]
name = "pkg-{i}"
version = "1.{i}.0"

[tool.quarlo.plugin]
name = "{name}"
version = "1.{i}.0"
entry_point = "pkg_{i}.plugin:Plugin"
author = "Ann"
description = "Plugin number {i}"
min_version = "1.0.0"
tags = ["alpha", "beta"]
capabilities = ["tool", "agent"]
priority = 10

[tool.quarlo.plugin.dependencies]
base_plugin = ">=1.0.0"

[tool.quarlo.plugin.permissions]
network = true
network_hosts = ["api.example.com"]
filesystem = "read"
"""

_NAME = re.compile(r"[a-z][a-z0-9_]{2,63}")
_CAPS = {"llm_provider", "embedding_provider", "memory_provider", "knowledge_provider", "rag_pipeline", "vector_store",
         "search_engine", "storage", "cache", "logger", "event_hook", "middleware", "tool", "agent", "workflow",
         "mcp_server", "dashboard_widget", "scheduler", "queue", "monitoring"}
_REQUIRED = ("name", "version", "entry_point", "author", "description", "min_version", "capabilities", "permissions")


def py_manifest(data):
    """The manifest model's validation in plain Python: the peer's half of the parsing work."""
    errors = []
    for key in _REQUIRED:
        if key not in data:
            errors.append((key, "Field required"))
    for key in ("name", "version", "entry_point", "author", "description", "min_version"):
        if key in data and not isinstance(data[key], str):
            errors.append((key, "Input should be a valid string"))
    name = data.get("name")
    if isinstance(name, str) and (not _NAME.fullmatch(name) or name in ("engine", "core", "system")):
        errors.append(("name", "bad name"))
    version = data.get("version")
    if isinstance(version, str):
        parts = version.split(".")
        if len(parts) != 3:
            errors.append(("version", "bad version"))
        else:
            for part in parts:
                try:
                    int(part)
                except ValueError:
                    errors.append(("version", "bad version"))
                    break
    if ":" not in data.get("entry_point", ":"):
        errors.append(("entry_point", "bad entry point"))
    caps = data.get("capabilities", [])
    if not isinstance(caps, list) or not caps or any(c not in _CAPS for c in caps):
        errors.append(("capabilities", "bad capabilities"))
    for key in ("tags", "optional_dependencies"):
        if not all(isinstance(x, str) for x in data.get(key, [])):
            errors.append((key, "bad list"))
    deps = data.get("dependencies", {})
    if not isinstance(deps, dict) or not all(isinstance(k, str) and isinstance(v, str) for k, v in deps.items()):
        errors.append(("dependencies", "bad map"))
    if data.get("priority", 50) not in (0, 10, 50, 90, 99):
        errors.append(("priority", "bad priority"))
    perms = data.get("permissions", {})
    if not isinstance(perms, dict):
        errors.append(("permissions", "bad permissions"))
    else:
        for key in ("network", "subprocess"):
            if not isinstance(perms.get(key, False), bool):
                errors.append((key, "bad bool"))
        if perms.get("filesystem", "none") not in ("none", "read", "read_write"):
            errors.append(("filesystem", "bad filesystem"))
    if errors:
        raise ValueError(errors)
    return data


def py_yaml(path):
    with open(path, encoding="utf-8") as f:
        data = yaml.load(f.read(), Loader=yaml.CSafeLoader)
    if not isinstance(data, dict):
        raise ValueError(path)
    return py_manifest(data)


def py_toml(path):
    with open(path, "rb") as f:
        data = tomllib.load(f)
    return py_manifest(data.get("tool", {}).get("quarlo", {}).get("plugin"))


def bench_parsing(rounds=3):
    with tempfile.TemporaryDirectory() as root:
        yaml_paths, toml_paths = [], []
        for i in range(5000):
            p = os.path.join(root, f"m{i}.yaml")
            with open(p, "w") as f:
                f.write(YAML_TEXT.format(i=i, name=f"plugin_{i:05d}"))
            yaml_paths.append(p)
            p = os.path.join(root, f"p{i}.toml")
            with open(p, "w") as f:
                f.write(TOML_TEXT.format(i=i, name=f"plugin_{i:05d}"))
            toml_paths.append(p)

        def quarlo_run():
            return ([parse_yaml_manifest(p) for p in yaml_paths], [parse_pyproject_manifest(p) for p in toml_paths])

        def python_run():
            return [py_yaml(p) for p in yaml_paths], [py_toml(p) for p in toml_paths]

        (qy, qt), (py_, pt) = quarlo_run(), python_run()
        for q, p in zip(qy + qt, py_ + pt):
            assert (q.name, q.version, q.dependencies, int(q.priority)) == (
                p["name"], p["version"], p.get("dependencies", {}), p.get("priority", 50))
        times = alternate({"quarlo": quarlo_run, "python": python_run}, rounds)
        report("parse 5,000 YAML + 5,000 TOML manifest files", times, ["python"])


def report(title, times, peers):
    qb, qm = times["quarlo"]
    print(f"{title}")
    print(f"  quarlo   best {qb * 1e3:9.1f} ms  median {qm * 1e3:9.1f} ms")
    for peer in peers:
        pb, pm = times[peer]
        print(f"  {peer:8} best {pb * 1e3:9.1f} ms  median {pm * 1e3:9.1f} ms  ratio {pb / qb:6.1f}x (best)")


if __name__ == "__main__":
    bench_ordering()
    bench_parsing()
