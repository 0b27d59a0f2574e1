"""Descriptors, implementation entries, results, events, errors and contracts."""
import datetime

import pytest

from quarlo.capabilities import (CapabilityCategory, CapabilityContract, CapabilityDescriptor, CapabilityDisabledError,
                                 CapabilityEnabledEvent, CapabilityError, CapabilityEvent, CapabilityNotFoundError,
                                 CapabilityRegisteredEvent, ContractField, ContractValidationError, HealthStatus,
                                 ImplementationEntry, NoImplementationError, StrategyError, ValidationResult)
from quarlo.capabilities.events import CapabilityDisabledEvent
from quarlo.errors import QuarloError


def test_category():
    assert len(CapabilityCategory) == 10
    assert CapabilityCategory("vision") is CapabilityCategory.VISION and CapabilityCategory.TOOL == "tool"


def test_descriptor_defaults_and_toggles():
    a = CapabilityDescriptor("a", "1", CapabilityCategory.TOOL, "o", "d")
    b = CapabilityDescriptor("b", "1", "tool", "o", "d")
    assert a.tags is not b.tags and a.before_hooks is not b.before_hooks and a.after_hooks is not a.before_hooks
    assert a.created_at.tzinfo is datetime.timezone.utc and a.updated_at >= a.created_at
    created = a.created_at
    a.disable()
    first = a.updated_at
    a.disable()
    assert a.disabled and a.updated_at >= first and a.created_at == created
    a.enable()
    assert not a.disabled
    with pytest.raises(TypeError):
        CapabilityDescriptor("a", "1", "tool", "o")


def test_entry_defaults_and_usage():
    a = ImplementationEntry("a", "p", None)
    b = ImplementationEntry("b", "p", None)
    assert (a.priority, a.enabled, a.config, a.secrets, a.cost_per_token, a.avg_latency_ms, a.usage_count,
            a.success_rate) == (50, True, {}, [], 0.0, 0.0, 0, 1.0)
    assert a.health == HealthStatus() and a.health is not b.health and a.config is not b.config
    steps = [(False, 120.0, 1, 0.0, 120.0), (True, 80.0, 2, 0.5, 116.0), (True, 100.0, 3, 0.6666666666666666, 114.4)]
    for success, latency, count, rate, avg in steps:
        a.record_usage(success, latency)
        assert (a.usage_count, a.success_rate) == (count, rate) and a.avg_latency_ms == pytest.approx(avg)
    z = ImplementationEntry("z", "p", None)
    z.record_usage(True, 0.0)
    z.record_usage(True, 50.0)
    assert z.avg_latency_ms == 50.0
    a.disable()
    assert not a.enabled and a.usage_count == 3
    a.enable()
    assert a.enabled


def test_errors():
    cases = [
        (CapabilityError("m"), "m", "CAPABILITY_ERROR"),
        (CapabilityNotFoundError("x"), "Capability 'x' not found", "CAPABILITY_NOT_FOUND"),
        (NoImplementationError("x", ["a"]), "No implementation available for capability 'x'", "NO_IMPLEMENTATION"),
        (CapabilityDisabledError("x"), "Capability 'x' is disabled", "CAPABILITY_DISABLED"),
        (StrategyError("s", "why"), "Strategy 's' failed: why", "STRATEGY_ERROR"),
        (ContractValidationError("x", ["a", "b"]), "Contract validation failed for 'x': a, b",
         "CONTRACT_VALIDATION_ERROR"),
    ]
    for err, message, code in cases:
        assert isinstance(err, CapabilityError) and isinstance(err, QuarloError)
        assert str(err) == err.message == message and err.code == code == type(err).code and err.details == {}
    for attempted in (None, [], ):
        assert NoImplementationError("x", attempted).attempted == []
    assert NoImplementationError("x").attempted == []
    errs = ["e"]
    assert ContractValidationError("x", errs).errors is errs
    assert str(ContractValidationError("x", [])) == "Contract validation failed for 'x': "
    assert not hasattr(StrategyError("s", "r"), "reason")

    class Custom(CapabilityNotFoundError):
        code = "MINE"

    assert Custom("x").code == "MINE"
    with pytest.raises(TypeError):
        ContractValidationError("x", [1])


def test_event_records():
    e = CapabilityRegisteredEvent()
    assert e.event_type == "capability.registered" and e.priority == 50 and e.capability_name == ""
    assert e.timestamp.tzinfo is datetime.timezone.utc and CapabilityEvent().event_type == ""
    assert isinstance(e, CapabilityEvent)
    assert CapabilityRegisteredEvent("custom").event_type == "custom"
    ts = datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc)
    p = CapabilityRegisteredEvent("t", ts, "cap", "impl", "plug", 7)
    assert (p.timestamp, p.capability_name, p.priority) == (ts, "cap", 7)
    d = CapabilityDisabledEvent("x", ts, "cap")
    en = CapabilityEnabledEvent("x", ts, "cap")
    assert d != en and d == CapabilityDisabledEvent("x", ts, "cap")


def test_contract_validation():
    c = CapabilityContract([
        ContractField("q", str),
        ContractField("n", int, required=False, validator=lambda v: v > 0),
        ContractField("opt", str, required=False, validator=lambda v: False),
    ])
    ok = c.validate({"q": "hi", "extra": 1})
    assert isinstance(ok, ValidationResult) and ok.valid and ok.error is None
    assert c.validate({}).error == "Missing required field: q"
    bad = c.validate({"q": 1, "n": -1})
    assert not bad.valid and bad.error == "Invalid type for q: expected str, got int; Validation failed for n"
    assert c.validate({"q": "x", "n": "1"}).error == "Invalid type for n: expected int, got str"
    assert c.validate({"q": None}).error == "Invalid type for q: expected str, got NoneType"
    assert CapabilityContract([]).validate({"a": 1}).valid
    dup = CapabilityContract([ContractField("a", int), ContractField("a", str)])
    assert dup.get_field("a").type is str and dup.has_field("a") and dup.get_field("b") is None
    assert dup.validate({"a": 1}).error == "Invalid type for a: expected str, got int"

    def raising(v):
        raise RuntimeError("validator")

    with pytest.raises(RuntimeError):
        CapabilityContract([ContractField("a", int, validator=raising)]).validate({"a": 1})
