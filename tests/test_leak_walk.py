"""Calls that keep nothing of themselves.

Each row of tests/support/leak_rows.py (a public operation of the package, or one of its refusals:
a bad number, a bad type, an unknown key, another tenant, a missing record, a user's callback or
override that raises, a cancelled call, a time-out) is called a few hundred times to warm up, then
twice over a window of calls under tracemalloc (tests/support/leak_walk.py), in an interpreter of its
own, so that nothing an earlier test left in the process is counted. A row fails where the
traced memory grows by more than a few bytes per call in both windows, or where a watched argument
gains references with the calls. A bounded cache is filled by the warm-up and grows no more: the rows
that fill one say which and what bounds it.
"""
import pytest

import leak_rows
import leak_walk

def _rows():
    for r in leak_rows.ROWS:
        yield pytest.param(r, id=r.id)


@pytest.mark.parametrize("walked", _rows())
def test_repeated_calls_keep_nothing(walked, tmp_path):
    growth = leak_walk.measure_in_child("leak_rows", walked, str(tmp_path))
    assert growth.leaks() == [], f"{walked.id}: " + "; ".join(growth.leaks())


def test_every_row_id_is_its_own():
    ids = [r.id for r in leak_rows.ROWS]
    assert len(ids) == len(set(ids))


def test_the_walk_finds_a_kept_object_and_a_kept_reference(tmp_path):
    kept = []

    def keeps(env):
        argument = object()
        yield leak_walk.Op(lambda: kept.append((argument, [0] * 4)), watch=(argument,))

    growth = leak_walk.measure(leak_walk.Row("keeps", keeps, calls=200, warmup=20), str(tmp_path))
    found = growth.leaks()
    assert len(found) == 2 and "traced bytes per call" in found[0] and "references per call" in found[1]


def test_the_walk_passes_a_cache_filled_in_the_warm_up(tmp_path):
    def fills(env):
        cache = {}

        def call():
            cache[len(cache) % 64] = [0] * 4

        yield leak_walk.Op(call, watch=(cache,))

    growth = leak_walk.measure(leak_walk.Row("fills", fills, calls=200, warmup=100), str(tmp_path))
    assert growth.leaks() == []
