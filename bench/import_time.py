"""Import cost of the package against `import asyncio`, each in a fresh interpreter.

Rounds alternate between the three commands below; each figure is the median over the rounds of
the time from interpreter start to the end of the import, minus the time of a bare interpreter
start (`python -c pass`), in milliseconds.

  import quarlo                     the package itself (goal: at most 1.5x import asyncio)
  every module of quarlo            pkgutil.walk_packages + importlib.import_module on each
                                    (goal: at most 3x import asyncio)
  import asyncio                    the peer: the standard library's event loop package, which
                                    every user of quarlo imports anyway
"""
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROUNDS = int(os.environ.get("ROUNDS", "15"))
BUILD = pathlib.Path(__file__).resolve().parent.parent / "build" / "python"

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


def main():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(BUILD), env.get("PYTHONPATH", "")]))
    # -E ignores PYTHONPATH; pass the build directory through sys.path instead.
    prefix = f"import sys; sys.path.insert(0, {str(BUILD)!r})\n"
    times = {name: [] for name in COMMANDS}
    for name, code in COMMANDS.items():  # warm the file cache
        run_once(prefix + code, env)
    for _ in range(ROUNDS):
        for name, code in COMMANDS.items():
            times[name].append(run_once(prefix + code, env))
    med = {name: statistics.median(v) for name, v in times.items()}
    base = med["bare start"]
    net = {name: max(med[name] - base, 0.0) for name in COMMANDS if name != "bare start"}
    print(f"python {sys.version.split()[0]}; median of {ROUNDS} alternating rounds; bare start {base:.1f} ms")
    print("peer: `import asyncio` (the standard library's event loop package) in a fresh interpreter")
    for name, ms in net.items():
        print(f"  {name:24s} {ms:7.1f} ms")
    a = net["import asyncio"]
    print(f"import quarlo / import asyncio:            {net['import quarlo'] / a:.2f} (goal <= 1.5)")
    print(f"every module of quarlo / import asyncio:   {net['every module of quarlo'] / a:.2f} (goal <= 3)")


if __name__ == "__main__":
    main()
