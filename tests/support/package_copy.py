"""A copy of the installed extension in a directory of its own, with its helper libraries
(quarlo.libs) chosen by the test, and a runner for child interpreters that import that copy; and
the shared objects a process has mapped."""
import pathlib
import shutil
import subprocess
import sys

import quarlo

EXTENSION = pathlib.Path(quarlo.__file__)
HELPERS = EXTENSION.parent / "quarlo.libs"


def package_copy(root, helpers):
    """Copies the extension into `root`; `helpers` maps each file name in quarlo.libs to the file
    of the built package whose bytes it gets (None: the file is left out)."""
    root = pathlib.Path(root)
    (root / "quarlo.libs").mkdir(parents=True)
    shutil.copy2(EXTENSION, root / EXTENSION.name)
    for name, source in helpers.items():
        if source is not None:
            shutil.copy2(HELPERS / source, root / "quarlo.libs" / name)
    return root


def run_child(code, *args, path=None):
    """Runs `code` in a fresh interpreter (importing quarlo from `path` when given); its stdout."""
    prefix = f"import sys; sys.path.insert(0, {str(path)!r})\n" if path is not None else ""
    out = subprocess.run([sys.executable, "-c", prefix + code, *map(str, args)], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout


# Child code: the base names of the shared objects this process has mapped.
MAPPED = """
def mapped():
    with open('/proc/self/maps') as f:
        return {line.split()[-1].rsplit('/', 1)[-1] for line in f if '/' in line}
"""
