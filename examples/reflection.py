"""Reflecting on a finished agent run with quarlo's reflection runtime.

Nothing inside quarlo builds the reflection runtime: an application constructs one (optionally
with its own registries, history and policy manager) and awaits `reflect` once a run is over. The
result carries the issues the analyzers found, improvement proposals, a confidence adjustment and
a one-line summary; the runtime keeps it in memory, listed per execution.

    PYTHONPATH=build/python python3 examples/reflection.py
"""
import asyncio

from quarlo.runtime.reflection import (ExecutionResult, InMemoryStrategyRegistry, ReflectionContext,
                                       ReflectionRequest, ReflectionRuntime, ReflectionType, ToolContext)
from quarlo.runtime.reflection.strategies import AIAssistedStrategy


async def main() -> None:
    # The runtime registers the single-pass strategy itself; others take part once registered in the
    # strategy registry the application hands it, and a request names them.
    strategies = InMemoryStrategyRegistry()
    strategies.register("labelled", AIAssistedStrategy())
    runtime = ReflectionRuntime(strategy_registry=strategies)

    # What the application knows about the run it just finished.
    run = ExecutionResult(output={"answer": "42"}, success=True)
    tools = ToolContext(tool_calls=[{"name": "search"}, {"name": "fetch"}],
                        tool_results=[{"success": True}, {"success": False}])
    request = ReflectionRequest(execution_id="run-1", execution_result=run, reflection_type=ReflectionType.TOOL,
                                context=ReflectionContext(tool_context=tools), strategy="labelled")

    result = await runtime.reflect(request)
    print(result.status.value, "-", result.summary)
    for issue in result.issues:
        print(f"  issue [{issue.severity.value}] {issue.description}")
    for proposal in result.improvements:
        print(f"  proposal [{proposal.priority.value}] {proposal.description}")
    print("history of run-1:", [r.reflection_id for r in runtime.list_reflections("run-1")])
    print("counters:", runtime.get_observability_metrics())


if __name__ == "__main__":
    asyncio.run(main())
