from quarlo.organization.observability import ORGANIZATION_EVENTS, ORGANIZATION_METRICS, OrganizationTracing


def test_catalogues():
    assert len(ORGANIZATION_EVENTS) == 15 and len(ORGANIZATION_METRICS) == 10
    assert list(ORGANIZATION_EVENTS)[0] == "organization.agent.registered"
    assert list(ORGANIZATION_EVENTS)[-1] == "organization.agents.composed"
    assert ORGANIZATION_EVENTS["organization.delegation.failed"] == {"description": "Delegation failed",
                                                                       "payload": ["delegation_id", "error"]}
    assert list(ORGANIZATION_EVENTS["organization.team.created"]) == ["description", "payload"]
    assert "organization.delegation.escalated" not in ORGANIZATION_EVENTS
    assert list(ORGANIZATION_METRICS)[3] == "organization.routing.latency"
    assert ORGANIZATION_METRICS["organization.routing.latency"] == {"type": "histogram",
                                                                   "description": "Routing latency ms"}
    assert list(ORGANIZATION_METRICS["organization.conflicts.total"]) == ["type", "description"]


def test_spans():
    t = OrganizationTracing()
    assert t.get_spans() == []
    attrs = {"k": 1}
    a = t.start_span("route", attrs)
    b = t.start_span("route")
    assert (a, b) == ("span_0", "span_1")
    before = t.get_spans()
    assert [s["status"] for s in before] == ["started", "started"]
    assert before[0]["attributes"] is attrs
    assert list(before[0]) == ["id", "name", "attributes", "status"]
    t.start_span("x", {})
    assert t.get_spans()[2]["attributes"] == {}
    t.end_span("span_0")
    assert before[0]["status"] == "ok" and len(before) == 2
    t.end_span("span_0", "error")
    t.end_span("span_9")
    assert [s["status"] for s in t.get_spans()] == ["error", "started", "started"]
    before.clear()
    assert len(t.get_spans()) == 3
    assert OrganizationTracing().start_span("") == "span_0"
