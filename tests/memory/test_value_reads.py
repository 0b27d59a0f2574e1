"""Errors raised by the objects the memory package reads by shape reach the caller.

Only a missing attribute (AttributeError) counts as "absent"; an attribute or a truth test that
raises anything else (a broken property, an interrupt, a cancellation) is never taken for a default.
"""
import pytest

from quarlo.memory.pii import PIIDetector, mask_record_text
from quarlo.memory.pipeline.feedback import FeedbackPipeline
from quarlo.memory.tenant import MemoryAccessPolicy, TenantContext
from quarlo.memory.trust import gate_is_armed, report_supplied_stamp


class Boom(Exception):
    pass


class BadBool:
    def __bool__(self):
        raise Boom("truth")


class Broken:
    """An object whose `broken` attribute raises Boom; every other name is plain data."""

    def __init__(self, broken, **fields):
        self.__dict__.update(fields)
        self._broken = broken

    def __getattr__(self, name):
        if name == self._broken:
            raise Boom(name)
        raise AttributeError(name)


def record(broken, **fields):
    base = dict(content="plain text", metadata={}, tenant="t", id="m", user_id="u")
    base.update(fields)
    base.pop(broken, None)
    return Broken(broken, **base)


@pytest.mark.parametrize("call", [
    pytest.param(lambda: gate_is_armed(BadBool()), id="gate_is_armed truth"),
    pytest.param(lambda: report_supplied_stamp(record("metadata"), True, None), id="report_supplied_stamp metadata"),
    pytest.param(lambda: mask_record_text(record("tags"), PIIDetector()), id="mask_record_text tags"),
    pytest.param(lambda: mask_record_text(record("category"), PIIDetector()), id="mask_record_text category"),
    pytest.param(lambda: FeedbackPipeline(feedback_store=Broken("put")), id="FeedbackPipeline store.put"),
    pytest.param(lambda: MemoryAccessPolicy().check("search", record("tenant"), TenantContext(tenant_id="t")),
                 id="MemoryAccessPolicy record.tenant"),
])
def test_errors_of_shape_reads_reach_the_caller(call):
    with pytest.raises(Boom):
        call()


def test_missing_attributes_still_take_their_defaults():
    plain = record("nothing")  # no tags, no category: AttributeError, so the defaults apply
    masked = mask_record_text(plain, PIIDetector())
    assert masked.content == "plain text"
    store = Broken("nothing")
    assert FeedbackPipeline(feedback_store=store)._store is store
