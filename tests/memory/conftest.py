"""Fixtures of the memory tests.

`local_now`: the package's wall clock, held still by the suite's `clock` fixture, as the naive local
time that a record's expiry test and the default stamps of entries and feedback read.
`host_zone`: the process's local time zone set (through TZ) to the POSIX zone the test is
parametrised with (`indirect=True`), and put back afterwards.
"""
import datetime as dt
import os
import time

import pytest


@pytest.fixture
def local_now(clock):
    seconds, micros = divmod(round(clock.wall() * 1e6), 10**6)
    return dt.datetime.fromtimestamp(seconds).replace(microsecond=micros)


@pytest.fixture
def host_zone(request):
    before = os.environ.get("TZ")
    os.environ["TZ"] = request.param
    time.tzset()
    try:
        yield request.param
    finally:
        if before is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = before
        time.tzset()
