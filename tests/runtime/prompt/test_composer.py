import logging

import pytest

from quarlo.runtime.prompt.components.builtin import OutputInstructionComponent, JSONSchemaInstructionComponent
from quarlo.runtime.prompt.composer import CompositionConfig, MergeStrategy, PromptComposer
from quarlo.runtime.prompt.context_types import OutputContext, PromptContext
from quarlo.runtime.prompt.errors import CompositionError
from quarlo.runtime.prompt.types import PromptSegment, RawPrompt

from .conftest import Comp

CTX = PromptContext(runtime=None)


async def compose(registry, capability=None, **config):
    return await PromptComposer(registry, CompositionConfig(**config) if config else None).compose(CTX, capability)


def test_config_defaults_and_strategy():
    c = CompositionConfig()
    assert (c.merge_strategy, c.separator, c.max_components, c.enable_deduplication, c.conflict_resolution) == (
        MergeStrategy.CONCATENATE, "\n\n", 20, True, "priority")
    assert MergeStrategy.OVERRIDE == "override" and MergeStrategy("interleave") is MergeStrategy.INTERLEAVE


async def test_empty_registry(registry_of):
    raw, sm = await compose(registry_of())
    assert (raw.content, raw.messages, raw.segment_count, raw.token_estimate, sm) == ("", [], 0, 0, {})


async def test_empty_capability_renders_everything(registry_of):
    r = registry_of(Comp("a", 1, "A", capabilities=["rag"]), Comp("b", 2, "B"))
    assert (await compose(r, ""))[0].content == "A\n\nB"
    assert (await compose(r, "chat"))[0].content == "B"


async def test_dedup_counts_and_source_map(registry_of):
    r = registry_of(Comp("a", 1, "same", estimate=3), Comp("b", 2, "other", estimate=5), Comp("c", 3, "same", estimate=3))
    raw, sm = await compose(r)
    assert (raw.content, raw.segment_count, raw.token_estimate) == ("same\n\nother", 2, 8)
    assert list(sm) == ["a", "b", "c"] and sm["c"].content_hash == sm["a"].content_hash
    assert sm["b"].token_estimate == 5 and sm["a"].component == "a"
    assert sm["a"].content_preview is None and sm["a"].position is None


async def test_near_duplicates_stay_and_dedup_off(registry_of):
    r = registry_of(Comp("a", 1, "x"), Comp("b", 2, "x "), Comp("c", 3, "X"))
    assert (await compose(r))[0].segment_count == 3
    r = registry_of(Comp("a", 1, "x"), Comp("b", 2, "x"))
    raw, _ = await compose(r, enable_deduplication=False)
    assert (raw.content, raw.segment_count) == ("x\n\nx", 2)


async def test_equal_hashes_with_different_contents_are_both_kept(registry_of):
    class Text(str):
        __hash__ = lambda self: 42  # every text collides

    r = registry_of(Comp("a", 1, Text("first")), Comp("b", 2, Text("second")), Comp("c", 3, Text("first")))
    raw, sm = await compose(r)
    assert raw.content == "first\n\nsecond" and raw.segment_count == 2
    assert sm["a"].content_hash == sm["b"].content_hash == 42


async def test_ordering_by_segment_priority(registry_of):
    r = registry_of(Comp("a", 10, "A", seg_priority=90), Comp("b", 20, "B"), Comp("c", 20, "C"))
    assert (await compose(r))[0].content == "B\n\nC\n\nA"


async def test_nothing_rendered_and_empty_content(registry_of):
    r = registry_of(Comp("none", 1), Comp("empty", 2, ""), Comp("b", 3, "B"))
    raw, sm = await compose(r)
    assert raw.content == "\n\nB" and list(sm) == ["empty", "b"]


@pytest.mark.parametrize("strategy", list(MergeStrategy))
async def test_strategy_and_max_components_change_nothing(registry_of, strategy):
    r = registry_of(Comp("a", 1, "A"), Comp("b", 2, "B"), Comp("c", 3, "C"))
    raw, _ = await compose(r, merge_strategy=strategy, max_components=1)
    assert (raw.content, raw.segment_count) == ("A\n\nB\n\nC", 3)


async def test_required_failure(registry_of):
    after = Comp("after", 9, "Z")
    r = registry_of(Comp("ok", 1, "A"), Comp("bad", 2, required=True, fail=ValueError("boom")), after)
    with pytest.raises(CompositionError) as info:
        await compose(r)
    err = info.value
    assert str(err) == "Required component 'bad' failed: boom"
    assert (err.code, err.details, err.component) == ("COMPOSITION_ERROR", {"component": "bad"}, "bad")
    assert isinstance(err.__context__, ValueError) and after.calls == 0
    # An error text holding a lone surrogate still makes the message, the surrogate escaped.
    r = registry_of(Comp("bad", 2, required=True, fail=ValueError("bo\udc80om")))
    with pytest.raises(CompositionError, match=r"failed: bo\\udc80om"):
        await compose(r)


async def test_required_rendering_nothing_is_fine(registry_of):
    raw, _ = await compose(registry_of(Comp("r", 1, None, required=True)))
    assert raw.segment_count == 0


async def test_optional_failure_logs_and_continues(registry_of, caplog):
    r = registry_of(Comp("bad", 1, fail=RuntimeError("nope")), Comp("b", 2, "B"))
    with caplog.at_level(logging.WARNING, logger="quarlo.runtime.prompt.composer"):
        raw, sm = await compose(r)
    assert raw.content == "B" and list(sm) == ["b"]
    assert [rec.getMessage() for rec in caplog.records] == ["Non-required component 'bad' failed: nope"]
    assert caplog.records[0].exc_info is None


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
async def test_interrupts_pass_through(registry_of, exc):
    with pytest.raises(exc):
        await compose(registry_of(Comp("x", 1, fail=exc())))


async def test_helpers_on_segment_lists(registry_of):
    composer = PromptComposer(registry_of())
    a, b, c = PromptSegment("a", "x", priority=5), PromptSegment("b", "y", priority=1), PromptSegment("c", "x")
    assert composer._deduplicate([a, b, c]) == [a, b]
    assert composer._merge_segments([a, c]) == [a]
    assert composer._order_content([a, b]) == "y\n\nx"
    assert isinstance(composer._config, CompositionConfig)


async def test_output_components_dedup_by_priority(registry_of):
    r = registry_of(JSONSchemaInstructionComponent(), OutputInstructionComponent())
    ctx = PromptContext(None, output=OutputContext(format_instructions="Same", json_schema_instruction="Same"))
    raw, sm = await PromptComposer(r).compose(ctx)
    assert raw.content == "Same" and list(sm) == ["output_instruction", "json_schema_instruction"]
