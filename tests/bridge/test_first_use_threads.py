"""A value made once and kept (an import, an attribute of one, what a call on one gives) is made on its
first use, which eight threads may reach at once: the one making it may hand the GIL over while its
Python code runs, and the others wait for the GIL, never on a guard the maker holds. Each case runs
in a fresh child (nothing made yet), the GIL handed over as often as the interpreter allows, under a
time limit: a hang is a child that never answers."""
import json
import subprocess
import sys
import textwrap

import pytest

# A module whose import, attribute and call all run Python code for a while, so the thread making
# the value is made to hand the GIL over in the middle; Made counts its live instances.
SLOW_MODULE = """
total = 0
for i in range(100000):
    total += i
VALUE = object()


class Made:
    live = 0

    def __init__(self):
        for _ in range(20000):
            pass
        Made.live += 1

    def __del__(self):
        Made.live -= 1


def make():
    return Made()
"""

# A module that reads itself through the bridge while its body runs, then defines a name: a thread
# meeting it half made waits for the import to end, as a plain import would.
HALF_MODULE = """
import quarlo._bridge_testing as bt
bt.first_import("half_made")
STARTED = True
total = 0
for i in range(300000):
    total += i
LATE = "late"
"""

CHILD = """
import gc, json, sys, threading
sys.setswitchinterval(1e-6)
sys.path.insert(0, {path!r})
{setup}
go = threading.Barrier(8)
got = [None] * 8
def run(i):
    go.wait()
    try:
        got[i] = first()
    except Exception as e:
        got[i] = e
threads = [threading.Thread(target=run, args=(i,), daemon=True) for i in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join(30)
gc.collect()
print(json.dumps({{"alive": sum(t.is_alive() for t in threads), "answers": check(got)}}))
"""

CASES = {
    # The bridge's own once-made values, one of each kind of initialiser.
    "an import": (
        "import quarlo._bridge_testing as bt\n"
        "first = lambda: bt.first_import('slow_made')\n"
        "check = lambda got: [g is sys.modules['slow_made'] for g in got]\n"),
    "an attribute of an import": (
        "import quarlo._bridge_testing as bt\n"
        "first = lambda: bt.first_attr('slow_made', 'VALUE')\n"
        "check = lambda got: [g is sys.modules['slow_made'].VALUE for g in got]\n"),
    "a call on an import": (
        "import quarlo._bridge_testing as bt, slow_made\n"
        "first = lambda: bt.first_call(slow_made.make)\n"
        # One instance kept, every thread answered with it: the copies of the threads that lost the
        # race were dropped.
        "check = lambda got: [g is got[0] and slow_made.Made.live == 1 for g in got]\n"),
    "an attribute of a module still being imported": (
        "import quarlo._bridge_testing as bt, time\n"
        "threading.Thread(target=lambda: __import__('half_made'), daemon=True).start()\n"
        "while not getattr(sys.modules.get('half_made'), 'STARTED', False):\n"
        "    time.sleep(0.001)\n"
        "first = lambda: bt.first_attr('half_made', 'LATE')\n"
        "check = lambda got: [g == 'late' for g in got]\n"),
    # The package's: a frozen record's error class, imported with dataclasses on the first assignment.
    "a frozen field's error": (
        "import quarlo.runtime.prediction as p\n"
        "def first():\n"
        "    r = p.UnreadablePrediction(prediction=None, error=None)\n"
        "    try:\n"
        "        r.prediction = 1\n"
        "    except Exception as e:\n"
        "        return e\n"
        "check = lambda got: [type(g).__module__ + '.' + type(g).__name__ == 'dataclasses.FrozenInstanceError'\n"
        "                     and 'prediction' in str(g) for g in got]\n"),
    # The datetime C API, imported with the datetime module on the first timestamp; a finder that
    # works a while before the import goes on makes the importing thread hand the GIL over in it.
    "the datetime C API": (
        "class Slow:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name == 'datetime':\n"
        "            for _ in range(200000):\n"
        "                pass\n"
        "        return None\n"
        "sys.meta_path.insert(0, Slow())\n"
        "from quarlo.observability.utils.time_utils import now_utc\n"
        "assert 'datetime' not in sys.modules\n"
        "first = now_utc\n"
        "check = lambda got: [type(g).__name__ == 'datetime' and g.tzinfo is not None for g in got]\n"),
    # A pattern compiled on first use (re.compile runs Python code).
    "a compiled pattern": (
        "from quarlo.memory.reranker.llm import _parse_score\n"
        "first = lambda: _parse_score('about 0.75, I would say')\n"
        "check = lambda got: [g == 0.75 for g in got]\n"),
}


@pytest.mark.parametrize("setup", CASES.values(), ids=CASES.keys())
def test_first_use_from_eight_threads_at_once(tmp_path, setup):
    (tmp_path / "slow_made.py").write_text(SLOW_MODULE)
    (tmp_path / "half_made.py").write_text(HALF_MODULE)
    code = CHILD.format(path=str(tmp_path), setup=setup)
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=90)
    except subprocess.TimeoutExpired:
        pytest.fail("the child hung on the first use:\n" + textwrap.indent(code, "    "))
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"alive": 0, "answers": [True] * 8}


def test_each_argument_has_a_value_of_its_own():
    import csv
    import json as json_module

    import quarlo._bridge_testing as bt

    assert bt.first_import("json") is json_module and bt.first_import("csv") is csv
    assert bt.first_attr("json", "dumps") is json_module.dumps and bt.first_attr("csv", "reader") is csv.reader
    one, two = object(), object()
    make = lambda: object()  # noqa: E731
    assert bt.first_call(lambda: one) is one and bt.first_call(lambda: two) is two
    assert bt.first_call(make) is bt.first_call(make)
