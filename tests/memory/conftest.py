"""Fixtures of the memory tests.

`local_now`: the package's wall clock, held still by the suite's `clock` fixture, as the naive local
time that a record's expiry test and the default stamps of entries and feedback read.
"""
import datetime as dt

import pytest


@pytest.fixture
def local_now(clock):
    seconds, micros = divmod(round(clock.wall() * 1e6), 10**6)
    return dt.datetime.fromtimestamp(seconds).replace(microsecond=micros)
