import importlib

import quarlo.runtime.agent as agent

PUBLISHED = [
    ("AgentChunk", "contracts"), ("AgentContext", "contracts"), ("AgentDescriptor", "contracts"),
    ("AgentRequest", "contracts"), ("AgentResult", "contracts"), ("AgentStatus", "contracts"),
    ("AgentType", "contracts"), ("AgentUsage", "contracts"), ("ToolCallRecord", "contracts"),
    ("AgentCancellationError", None), ("AgentExecutionError", None), ("AgentMaxIterationsError", None),
    ("AgentTimeoutError", None), ("AgentEvaluator", "interfaces"), ("AgentLoop", "interfaces"),
    ("AgentPlanner", "interfaces"), ("AgentReflector", "interfaces"), ("AgentRuntimeInterface", "interfaces"),
    ("ConversationManager", "interfaces"), ("SwarmCoordinator", "interfaces"),
    ("InMemoryConversationManager", "conversation"), ("ChatLoop", "loops"), ("ReActLoop", "loops"),
    ("ToolCallingLoop", "loops"), ("AgentRuntime", "runtime"), ("AgentObservability", "observability"),
]


def test_the_26_names_in_order_are_the_defining_objects():
    assert agent.__all__ == [n for n, _ in PUBLISHED]
    for name, mod in PUBLISHED:
        source = importlib.import_module("quarlo.errors.agent" if mod is None else "quarlo.runtime.agent." + mod)
        assert getattr(agent, name) is getattr(source, name)
    assert "SwarmLoop" not in agent.__all__ and "AgentExecutionRecord" not in agent.__all__
    assert agent.AgentTimeoutError("slow").code == "UNKNOWN_ERROR"


def test_loop_packages():
    loops = importlib.import_module("quarlo.runtime.agent.loops")
    calling = importlib.import_module("quarlo.runtime.agent.loops.calling")
    assert loops.__all__ == ["ChatLoop", "ReActLoop", "ToolCallingLoop"]
    assert calling.__all__ == ["ToolCallingLoop"] and calling.ToolCallingLoop is loops.ToolCallingLoop
    common = importlib.import_module("quarlo.runtime.agent.loops.common")
    for helper in ("_error_result", "_instructions", "_load_history", "_options", "_record_turn"):
        assert getattr(loops, helper) is getattr(common, helper)
    for loop in (loops.ChatLoop(), loops.ReActLoop(), loops.ToolCallingLoop()):
        assert isinstance(loop, agent.AgentLoop)
