"""Import cost of the package against `import asyncio`, each in a fresh interpreter.

Rounds alternate between the three commands below; each figure is the median over the rounds of
the time from interpreter start to the end of the import, minus the time of a bare interpreter
start (`python -c pass`), in milliseconds.

  import quarlo                     the package itself (goal: at most 1x import asyncio)
  every module of quarlo            pkgutil.walk_packages + importlib.import_module on each
                                    (goal: at most 3x import asyncio)
  import asyncio                    the peer: the standard library's event loop package, which
                                    every user of quarlo imports anyway

The order of the commands is reversed every other round. BASELINE=<directory holding another build
of the extension> adds both quarlo commands for that build to the same rounds, for a before/after
comparison measured side by side.

INSTRUCTIONS=1 counts instructions instead (valgrind's callgrind, one run per command: the count
does not depend on the machine's load), net of the bare start, in millions. Either way the figures
end with the number of modules `import quarlo` loads (all, and those of quarlo) for each build.
"""
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("ROUNDS", "15"))
# QUARLO_BUILD: the directory holding the extension (default: build/python of this tree).
BUILD = pathlib.Path(os.environ.get("QUARLO_BUILD") or
                     pathlib.Path(__file__).resolve().parent.parent / "build" / "python").resolve()

COMMANDS = {
    "bare start": "pass",
    "import asyncio": "import asyncio",
    "import quarlo": "import quarlo",
    "every module of quarlo": (
        "import importlib, pkgutil, quarlo\n"
        "for m in pkgutil.walk_packages(quarlo.__path__, 'quarlo.'):\n"
        "    importlib.import_module(m.name)\n"
    ),
}


def run_once(code, env):
    t0 = time.perf_counter()
    subprocess.run([sys.executable, "-E", "-c", code], check=True, env=env)
    return (time.perf_counter() - t0) * 1000.0


def instructions_once(code, env):
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, "-E", "-c",
                        code], check=True, env=env, capture_output=True)
        summary = re.search(r"^summary:\s+(\d+)", out.read_text(), re.M)
        return int(summary.group(1)) / 1e6


def loaded_by_import(build, env):
    """The modules `import quarlo` adds to sys.modules: all of them, and those of quarlo."""
    code = (f"import sys; sys.path.insert(0, {str(build)!r}); before = set(sys.modules)\n"
            "import quarlo\n"
            "new = set(sys.modules) - before\n"
            "print(len(new), sum(m == 'quarlo' or m.startswith('quarlo.') for m in new))\n")
    out = subprocess.run([sys.executable, "-E", "-c", code], check=True, env=env, capture_output=True, text=True)
    total, own = out.stdout.split()
    return f"{total} ({own} of quarlo)"


def main():
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    builds = {"": BUILD}
    if os.environ.get("BASELINE"):
        builds[" (baseline)"] = pathlib.Path(os.environ["BASELINE"]).resolve()
    runs = {}
    for suffix, build in builds.items():
        # -E ignores PYTHONPATH; pass the build directory through sys.path instead.
        prefix = f"import sys; sys.path.insert(0, {str(build)!r})\n"
        for name, code in COMMANDS.items():
            if suffix and "quarlo" not in name:
                continue
            runs[name + suffix] = prefix + code
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    if os.environ.get("INSTRUCTIONS"):
        med = {name: instructions_once(code, env) for name, code in runs.items()}
        unit, how = "M instructions", "callgrind, one run each"
    else:
        times = {name: [] for name in runs}
        for code in runs.values():  # warm the file cache
            run_once(code, env)
        order = list(runs.items())
        for r in range(ROUNDS):
            for name, code in (order if r % 2 == 0 else order[::-1]):
                times[name].append(run_once(code, env))
        med = {name: statistics.median(v) for name, v in times.items()}
        unit, how = "ms", f"median of {ROUNDS} alternating rounds"
    base = med["bare start"]
    net = {name: max(med[name] - base, 0.0) for name in runs if name != "bare start"}
    print(f"python {sys.version.split()[0]}; {how}; bare start {base:.1f} {unit}; load average {load}")
    print("peer: `import asyncio` (the standard library's event loop package) in a fresh interpreter")
    for name, value in net.items():
        print(f"  {name:35s} {value:7.1f} {unit}")
    for suffix, build in builds.items():
        print(f"  modules `import quarlo` loads{suffix}: {loaded_by_import(build, env)}")
    a = net["import asyncio"]
    for suffix in builds:
        for name, goal in (("import quarlo", 1.0), ("every module of quarlo", 3.0)):
            label = f"{name}{suffix} / import asyncio:"
            print(f"{label:48s} {net[name + suffix] / a:.2f} (goal <= {goal})")

if __name__ == "__main__":
    main()
