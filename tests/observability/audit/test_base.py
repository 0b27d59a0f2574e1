import datetime
import re
import sys

import pytest

import quarlo.observability.audit as audit
from quarlo.observability.audit import base, events

UTC = datetime.timezone.utc


def test_package_publishes_its_two_modules():
    assert audit.__all__ == ["base", "events"]
    assert audit.base is base and audit.events is events


def test_log_with_defaults():
    logger = base.AuditLogger()
    before = datetime.datetime.now(UTC)
    assert logger.log("login") is None
    (e,) = logger.query()
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", e.event_id)
    assert before <= e.timestamp <= datetime.datetime.now(UTC) and e.timestamp.utcoffset() == datetime.timedelta(0)
    assert (e.event_type, e.action, e.actor_id, e.old_value, e.trace_id, e.checksum) == ("login", "execute", None,
                                                                                          None, None, None)
    assert e.metadata == {} and e is logger._events[0]


def test_context_entries_fill_their_fields_and_others_are_dropped():
    logger = base.AuditLogger()
    meta = {"k": 1}
    logger.log("x", "u", "user", "doc", "d1", "edit", 1, 2, trace_id="t", request_id="r", conversation_id="c",
               session_id="s", ip_address="1.2.3.4", user_agent="ua", metadata=meta, stray="dropped")
    logger.log("y")
    first, second = logger._events
    assert (first.trace_id, first.request_id, first.conversation_id, first.session_id, first.ip_address,
            first.user_agent) == ("t", "r", "c", "s", "1.2.3.4", "ua")
    assert first.metadata is meta and second.metadata == {} and second.metadata is not first.metadata
    assert not hasattr(first, "stray")
    second.metadata["a"] = 1
    logger.log("z")
    assert logger._events[2].metadata == {}


def stamp(logger, when, **kw):
    logger.log(kw.pop("event_type", "t"), **kw)
    logger._events[-1].timestamp = when


@pytest.fixture
def filled():
    logger = base.AuditLogger()
    t = datetime.datetime(2024, 1, 1, tzinfo=UTC)
    stamp(logger, t, event_type="a", actor_id="u1", target_type="doc")
    stamp(logger, t + datetime.timedelta(seconds=2), event_type="b", actor_id="", target_type="doc")
    stamp(logger, t + datetime.timedelta(seconds=1), event_type="a", actor_id=None)
    stamp(logger, t + datetime.timedelta(seconds=1), event_type="a", actor_id="u2")
    return logger, t


@pytest.mark.parametrize("kwargs, expected", [
    ({}, ["b", "a@1#0", "a@1#1", "a"]),
    ({"event_type": "a"}, ["a@1#0", "a@1#1", "a"]),
    ({"actor_id": ""}, ["b"]),
    ({"target_type": "doc"}, ["b", "a"]),
    ({"limit": 0}, []),
    ({"limit": None}, ["b", "a@1#0", "a@1#1", "a"]),
    ({"limit": -1}, ["b", "a@1#0", "a@1#1"]),
    ({"limit": -9}, []),
])
def test_query_filters_sorts_and_cuts(filled, kwargs, expected):
    logger, t = filled
    names = []
    for e in logger.query(**kwargs):
        offset = int((e.timestamp - t).total_seconds())
        names.append(e.event_type if offset != 1 else f"a@1#{0 if e.actor_id is None else 1}")
    assert names == expected


def test_time_window_compares_instants(filled):
    logger, t = filled
    one = t + datetime.timedelta(seconds=1)
    same_instant = one.astimezone(datetime.timezone(datetime.timedelta(hours=5)))
    assert len(logger.query(start=same_instant, end=same_instant)) == 2
    assert logger.query(start=t + datetime.timedelta(seconds=3), end=t) == []


def test_default_limit_and_snapshot():
    logger = base.AuditLogger()
    for i in range(150):
        logger.log(f"e{i}")
    newest = logger.query()
    assert len(newest) == 100 and newest[0].event_type in {f"e{i}" for i in range(50, 150)}
    newest.clear()
    assert len(logger.query(limit=None)) == 150
    assert base.AuditLogger().query() == []
