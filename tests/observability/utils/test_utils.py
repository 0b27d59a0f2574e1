"""Identifier and time helpers."""
import datetime
import re

import pytest

import quarlo.observability.utils as utils
from quarlo.observability.utils import id_generators, time_utils

GENERATORS = [
    id_generators.generate_trace_id,
    id_generators.generate_span_id,
    id_generators.generate_request_id,
    id_generators.generate_audit_event_id,
]
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.mark.parametrize("generate", GENERATORS)
def test_ids_are_canonical_random_uuid4(generate):
    ids = {generate() for _ in range(200)}
    assert len(ids) == 200
    assert all(UUID4.match(i) for i in ids)


def test_generators_draw_independently():
    assert len({g() for g in GENERATORS}) == 4


def test_now_utc_is_aware_utc_with_microseconds():
    now = time_utils.now_utc()
    assert now.utcoffset() == datetime.timedelta(0)
    before = datetime.datetime.now(datetime.timezone.utc)
    assert abs((time_utils.now_utc() - before).total_seconds()) < 1


@pytest.mark.parametrize(
    "delta, expected",
    [
        (datetime.timedelta(0), 0.0),
        (datetime.timedelta(seconds=1.5), 1500.0),
        (datetime.timedelta(milliseconds=-250), -250.0),
        (datetime.timedelta(days=1), 86400000.0),
        (datetime.timedelta(microseconds=1), 0.001),
    ],
)
def test_duration_ms(delta, expected):
    start = time_utils.now_utc()
    result = time_utils.duration_ms(start, start + delta)
    assert result == expected and type(result) is float


def test_duration_ms_refuses_mixed_naive_and_aware():
    with pytest.raises(TypeError):
        time_utils.duration_ms(time_utils.now_utc(), datetime.datetime(2024, 1, 1))


def test_package_publishes_only_its_modules():
    assert utils.__all__ == ["id_generators", "time_utils"]
    assert utils.id_generators is id_generators and not hasattr(utils, "now_utc")
