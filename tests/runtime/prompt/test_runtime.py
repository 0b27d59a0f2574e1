import inspect

import pytest

import quarlo.runtime.prompt as prompt_pkg
from quarlo.runtime.prompt import PromptBundle, PromptContext, PromptRuntime
from quarlo.runtime.prompt.bundle import BundleBuilder
from quarlo.runtime.prompt.components.base import PromptComponent
from quarlo.runtime.prompt.components.builtin import RuntimeContextComponent
from quarlo.runtime.prompt.context_types import ToolContext
from quarlo.runtime.prompt.errors import CompositionError
from quarlo.runtime.prompt.optimizers.base import OptimizationResult, PromptOptimizer, QualityImpact
from quarlo.runtime.prompt.transformers import PromptTransformer
from quarlo.runtime.prompt.types import RawPrompt, SourceEntry
from quarlo.runtime.prompt.validators import PromptValidator, ValidationResult

from .conftest import Comp, Obj

DASH = "\u2014"


def test_package_surface():
    assert prompt_pkg.__all__ == ["PromptRuntime", "PromptBundle", "PromptContext"]
    assert isinstance(prompt_pkg.__version__, str) and prompt_pkg.__version__
    assert inspect.iscoroutinefunction(PromptRuntime.execute)
    assert str(inspect.signature(PromptRuntime.execute)) == "(self, runtime_context: 'Any')"


async def test_rag_prompt_end_to_end():
    rt = Obj(user_input="Who wrote it?", api_key="sk-secret",
             knowledge=Obj(documents=[{"chunks": [{"content": "Alice wrote it.", "source_id": "doc-1"}]}]),
             memory=Obj(entries=[Obj(content="User prefers short answers", importance_score=0.9, id="m1")]))
    bundle = await PromptRuntime().execute(rt)
    assert isinstance(bundle, PromptBundle)
    assert bundle.components_used == ["grounding_rules", "memory_context", "knowledge_context", "user_prompt"]
    text = bundle.final_prompt
    assert text.startswith("GROUNDING RULES:\n- Answer ONLY") and text.endswith(
        f"CONTEXT (the only permitted source of facts {DASH} cite as [n]):\n[1] (source: doc-1) Alice wrote it.\n"
        "END OF CONTEXT\n\nWho wrote it?")
    assert "Relevant memories:\n- User prefers short answers\n\nCONTEXT" in text
    assert "sk-secret" not in text
    assert (bundle.validation_passed, bundle.validation_warnings, bundle.transformers_applied) == (True, [], ["normalize"])
    assert bundle.optimizations_applied == [] and bundle.composition_time_ms >= 0.0
    assert bundle.component_count == 4 and bundle.token_estimation.total_tokens == len(text) // 4
    assert bundle.context_summary.memory_items_count == 0 and bundle.optimization_impact is None
    assert set(bundle.source_mapping) == set(bundle.components_used)


async def test_workflow_prompt():
    bundle = await PromptRuntime().execute(Obj(system_prompt="Be brief.", user_input="Hi"))
    assert bundle.final_prompt == "Be brief.\n\nHi"
    assert bundle.components_used == ["system_prompt", "user_prompt"]


async def test_empty_prompt_is_reported_not_raised():
    bundle = await PromptRuntime().execute(object())
    assert (bundle.final_prompt, bundle.validation_passed, bundle.validation_warnings) == ("", False, [])


async def test_over_budget_prompt_keeps_the_question():
    rt = Obj(system_prompt="SYSTEM", user_input="What now?",
             knowledge=Obj(documents=[{"chunks": [{"content": f"fact {i} " * 50} for i in range(200)]}]))
    bundle = await PromptRuntime().execute(rt)
    assert not bundle.validation_passed
    assert bundle.optimizations_applied == ["token_truncation"]
    assert len(bundle.final_prompt) <= 32003 and bundle.token_estimation.total_tokens <= 8000
    assert bundle.final_prompt.startswith("SYSTEM\n\nGROUNDING RULES:") and bundle.final_prompt.endswith("What now?")


async def test_required_failure_reaches_the_caller():
    class Bad:
        @property
        def system_prompt(self):
            raise RuntimeError("unreadable")

    with pytest.raises(CompositionError, match="Required component 'system_prompt' failed: unreadable"):
        await PromptRuntime().execute(Bad())


async def test_registered_plugins():
    runtime, other = PromptRuntime(), PromptRuntime()
    runtime.register_component(RuntimeContextComponent())
    runtime.register_component(Comp("system_prompt", 20, "REPLACED"))

    class Warn(PromptValidator):
        name, severity = "w", "warning"

        def validate(self, prompt, context):
            return ValidationResult(valid=True, error="careful", error_code="warning")

    class Reject(Warn):
        def validate(self, prompt, context):
            return ValidationResult(valid=False, error="nope", error_code="warning")

    class Upper(PromptTransformer):
        name, priority = "upper", 99

        def transform(self, prompt, context):
            return prompt.upper()

    class Tag(PromptOptimizer):
        name, priority = "tag", 50

        def optimize(self, prompt, context, constraints):
            constraints.preserve_components.append("x")
            return OptimizationResult(prompt + "!", 0, 0, 0, ["tagged"], [], [], QualityImpact.NONE)

    runtime.register_validator(Warn())
    runtime.register_validator(Reject())
    runtime.register_transformer(Upper())
    runtime.register_optimizer(Tag())
    rt = Obj(user_input="q", user_id="u1", capability="chat")
    bundle = await runtime.execute(rt)
    assert bundle.final_prompt == "REPLACED\n\nRUNTIME CONTEXT:\nUSER ID: U1\n\nQ!"
    assert bundle.validation_warnings == ["careful"] and bundle.validation_passed
    assert bundle.transformers_applied == ["upper"] and bundle.optimizations_applied == ["tagged"]
    assert (await runtime.execute(rt)).optimizations_applied == ["tagged"]
    assert (await other.execute(rt)).final_prompt == "q"


def test_builtins_installed():
    r = PromptRuntime()
    assert [c.name for c in r._component_registry.all()] == [
        "safety_instruction", "system_prompt", "developer_prompt", "grounding_rules", "memory_context",
        "knowledge_context", "user_prompt"]
    assert [v.name for v in r._validator._validators] == ["empty_prompt", "token_limit"]
    assert [t.name for t in r._transformer_registry.all()] == ["normalize"]
    assert [o.name for o in r._optimizer_engine._optimizers] == ["token_optimizer"]
    assert r._composer._registry is r._component_registry


def test_bundle_builder():
    sm = {"b": SourceEntry("b", 1, 0), "a": SourceEntry("a", 2, 0)}
    names = ["n"]
    bundle = BundleBuilder().build(RawPrompt("text", [], 7, 12), sm, PromptContext(None, tools=ToolContext([1], [], 0)),
                                   names, [])
    assert (bundle.final_prompt, bundle.component_count, bundle.components_used) == ("text", 7, ["b", "a"])
    assert bundle.source_mapping is sm and bundle.transformers_applied is names
    assert bundle.token_estimation.total_tokens == 12 and bundle.token_estimation.user_tokens == 0
    assert (bundle.context_summary.tools_available, bundle.validation_passed, bundle.composition_time_ms) == (0, True, 0.0)
    assert BundleBuilder().build(RawPrompt("", [], 3, 0), {}, None, [], []).components_used == []


def test_components_are_abc_registered():
    assert issubclass(RuntimeContextComponent, PromptComponent)


def test_loading_the_package_loads_every_stage():
    import subprocess
    import sys

    code = ("import sys, quarlo.runtime.prompt; "
            "print(sorted(m for m in sys.modules if m.startswith('quarlo.runtime.prompt.')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    for stage in ("context", "composer", "validators.engine", "transformers.builtin.normalize",
                  "optimizers.builtin.token", "bundle", "errors", "components.builtin.memory"):
        assert f"'quarlo.runtime.prompt.{stage}'" in out
