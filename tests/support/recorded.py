"""Outputs recorded from a build, for tests that a change to a kernel's inner workings leaves its
results as they were. A test module defines `outputs()` (plain JSON values: floats keep every bit
through JSON) and compares it with `load(__file__)`; run as a script with a build on PYTHONPATH it
records them with `write(__file__, outputs())`. The file sits in recorded/ beside the module."""
import json
import pathlib


def _path(module_file):
    module = pathlib.Path(module_file)
    return module.with_name("recorded") / f"{module.stem}.json"


def load(module_file):
    with open(_path(module_file), encoding="utf-8") as f:
        return json.load(f)


def write(module_file, data):
    path = _path(module_file)
    path.parent.mkdir(exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=True, sort_keys=True, separators=(",", ":"))
        f.write("\n")
