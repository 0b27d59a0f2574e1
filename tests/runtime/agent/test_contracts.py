import pytest

from quarlo.runtime.agent.contracts import (AgentChunk, AgentContext, AgentDescriptor, AgentRequest, AgentResult,
                                            AgentStatus, AgentType, AgentUsage, ToolCallRecord)


def test_request_defaults_and_values_are_stored_unchanged():
    r = AgentRequest("chat", "hi")
    assert (r.conversation_id, r.user_id, r.session_id, r.max_iterations, r.timeout, r.stream, r.metadata) == \
        (None, None, None, 10, 120.0, False, None)
    odd = AgentRequest(name="", input="x", max_iterations=-3, timeout=0, metadata={"a": 1})
    assert (odd.name, odd.max_iterations, odd.timeout) == ("", -3, 0)
    assert "AgentRequest(name='chat', input='hi'" in repr(r)


@pytest.mark.parametrize("make, message", [
    (lambda: AgentResult("o", "n", "t", 1, [], AgentUsage(), 0.0, AgentStatus.COMPLETED), "metadata"),
    (lambda: AgentRequest("chat"), "input"),
    (lambda: AgentRequest("chat", "x", bogus=1), "bogus"),
    (lambda: ToolCallRecord("a", "{}", 1, True, 0.0, 9), "positional"),
])
def test_construction_errors_name_the_problem(make, message):
    with pytest.raises(TypeError, match=message):
        make()


def test_fresh_defaults_equality_and_no_hash():
    a, b = AgentContext("c"), AgentContext("c")
    a.metadata["k"] = 1
    assert b.metadata == {} and a != b
    assert ToolCallRecord("t", "{}", 1, True) == ToolCallRecord("t", "{}", 1, True)
    with pytest.raises(TypeError):
        {ToolCallRecord("t", "{}", 1, True)}
    u = AgentUsage()
    assert [getattr(u, f) for f in ("total_input_tokens", "total_output_tokens", "total_tokens", "chat_tokens",
                                    "embedding_tokens", "tool_calls_count")] == [0] * 6
    assert (u.tool_calls_duration_ms, u.total_duration_ms, u.llm_duration_ms) == (0.0, 0.0, 0.0)
    c = AgentChunk("d")
    assert (c.tool_call_delta, c.name, c.iteration, c.finish_reason, c.usage, c.cost) == (None, None, 0, None, None, None)
    assert AgentDescriptor("n", "t", "d", [], {}).enabled is True
    u.total_tokens = "anything"
    assert u.total_tokens == "anything"


def test_enums_are_text_valued():
    assert AgentStatus.UNGROUNDED == "ungrounded" and str(AgentStatus.UNGROUNDED) == "ungrounded"
    assert AgentStatus("max_iterations") is AgentStatus.MAX_ITERATIONS
    with pytest.raises(ValueError):
        AgentStatus("finished")
    assert [m.value for m in AgentStatus] == ["completed", "error", "timeout", "max_iterations", "cancelled",
                                              "ungrounded"]
    assert [m.value for m in AgentType] == ["chat", "react", "tool", "multi_modal", "custom"]
