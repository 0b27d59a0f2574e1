"""Context collection, management and scoping."""
import pytest

from quarlo.runtime.reflection.context import ContextCollector, ContextScope, InMemoryReflectionContextManager
from quarlo.runtime.reflection.types.enums import ReflectionType as T
from quarlo.runtime.reflection.types.models import (ExecutionResult, GoalContext, MemoryContext, ReflectionContext,
                                                    ReflectionRequest, ToolContext)

SUBS = ["goal_context", "agent_context", "tool_context", "knowledge_context", "memory_context"]


def kept(ctx):
    return [name for name in SUBS if getattr(ctx, name) is not None]


async def test_collect_without_and_with_context(full_context):
    manager = InMemoryReflectionContextManager()
    er = ExecutionResult(success=False)
    ctx = await manager.collect(ReflectionRequest(execution_id="e", execution_result=er, reflection_type=T.TOOL))
    assert (ctx.execution_id, ctx.execution_result, ctx.reflection_type, kept(ctx), ctx.metadata) == (
        "e", er, T.TOOL, [], {})
    assert ctx.execution_result is er
    ctx = await manager.collect(ReflectionRequest(execution_id="e", reflection_type=T.MEMORY, context=full_context))
    assert (ctx.execution_id, ctx.reflection_type, kept(ctx)) == ("e", T.MEMORY, SUBS)
    assert ctx.tool_context is full_context.tool_context
    ctx.metadata["new"] = 2
    assert full_context.metadata["new"] == 2


SCOPE = {T.SELF: ["agent_context"], T.INTERMEDIATE: ["goal_context"], T.FINAL: ["goal_context"], T.ERROR: [],
         T.TOOL: ["tool_context"], T.KNOWLEDGE: ["knowledge_context"], T.MEMORY: ["memory_context"],
         T.CHAIN: ["agent_context"], T.MULTI_STEP: ["tool_context", "knowledge_context", "memory_context"]}


@pytest.mark.parametrize("rtype", list(T))
async def test_scope_by_manager_and_table_agree(full_context, rtype):
    before = repr(full_context)
    a = await InMemoryReflectionContextManager().scope(full_context, rtype)
    b = ContextScope().scope(full_context, rtype)
    assert a == b and kept(a) == SCOPE[rtype]
    assert a.metadata == {"k": 1, "scoped_for": rtype.value} and type(a.metadata["scoped_for"]) is str
    assert a.reflection_type is rtype and repr(full_context) == before


async def test_scope_chain_keeps_key_place_and_accepts_text(full_context):
    manager = InMemoryReflectionContextManager()
    tool = await manager.scope(full_context, "tool")
    assert tool.reflection_type is T.TOOL
    again = await manager.scope(tool, T.SELF)
    assert kept(again) == [] and list(again.metadata.items()) == [("k", 1), ("scoped_for", "self")]
    with pytest.raises(ValueError):
        await manager.scope(full_context, "Tool")


@pytest.mark.parametrize("call", ["scope", "filter_focus", "table"])
async def test_non_dict_metadata_is_refused(call):
    ctx = ReflectionContext(metadata=["x"])
    with pytest.raises(TypeError, match="metadata must be a dict"):
        if call == "scope":
            await InMemoryReflectionContextManager().scope(ctx, T.TOOL)
        elif call == "filter_focus":
            await InMemoryReflectionContextManager().filter_focus(ctx, ["tool"])
        else:
            ContextScope().scope(ctx, T.TOOL)


@pytest.mark.parametrize("areas,expected", [([], []), (["tools", "Tool"], []), (["goal", "goal"], ["goal_context"]),
                                            (["memory", "agent", "x"], ["agent_context", "memory_context"])])
async def test_filter_focus(full_context, areas, expected):
    ctx = await InMemoryReflectionContextManager().filter_focus(full_context, areas)
    assert kept(ctx) == expected and ctx.metadata["focus_areas"] is areas
    assert ctx.reflection_type is full_context.reflection_type and "focus_areas" not in full_context.metadata


async def test_filter_focus_after_scope_keeps_only_what_scope_kept(full_context):
    manager = InMemoryReflectionContextManager()
    scoped = await manager.scope(full_context, T.MULTI_STEP)
    ctx = await manager.filter_focus(scoped, ["goal", "tool"])
    assert kept(ctx) == ["tool_context"] and ctx.reflection_type is T.MULTI_STEP
    assert ctx.metadata["scoped_for"] == "multi_step"


def test_context_scope_table_is_replaceable(full_context):
    scope = ContextScope()
    scope.TYPE_SCOPE_MAP = {T.TOOL: ["goal_context"]}
    ctx = scope.scope(full_context, T.TOOL)
    assert kept(ctx) == ["goal_context"]
    ctx = scope.scope(full_context, T.SELF)
    assert kept(ctx) == [] and ctx.metadata["scoped_for"] == "self"

    class Wide(ContextScope):
        TYPE_SCOPE_MAP = {T.ERROR: SUBS}

    assert kept(Wide().scope(full_context, T.ERROR)) == SUBS
    assert kept(ContextScope().scope(full_context, T.ERROR)) == []


async def test_collector():
    collector = ContextCollector()
    er = ExecutionResult()
    ctx = await collector.extract("e", er, T.CHAIN)
    assert (ctx.execution_id, ctx.reflection_type, kept(ctx), ctx.metadata) == ("e", T.CHAIN, [], {})
    assert ctx.execution_result is er
    same = await collector.enrich(ctx)
    assert same is ctx and kept(ctx) == []
    goal = GoalContext()
    holder = [ctx]
    await collector.enrich(ctx, goal=goal)
    tools, memory = ToolContext(), MemoryContext()
    out = await collector.enrich(ctx, tools=tools, memory=memory)
    assert out is ctx and holder[0].memory_context is memory and ctx.goal_context is goal
    assert ctx.tool_context is tools and kept(ctx) == ["goal_context", "tool_context", "memory_context"]
