import pytest

from quarlo.core.types import Request
from quarlo.runtime import RuntimeContext, StageResult, StageStatus, ValidationError
from quarlo.runtime.stages.capability import CapabilityResolutionStage, CapabilityType


async def continuation(context):
    return StageResult(StageStatus.CONTINUE, data="from next")


def ctx(request_metadata=None, extensions=None, attach=True):
    c = RuntimeContext(request_id="r", trace_id="t", provider_name="keep", model_name="keep", agent_name="keep")
    if extensions is not None:
        c.extensions = extensions
    if attach:
        c._request = Request("r", None, request_metadata)
    return c


@pytest.mark.parametrize("context, expected", [
    (ctx({}), ("chat", "keep", "keep", "keep")),
    (ctx(attach=False), ("chat", "keep", "keep", "keep")),
    (ctx(None), ("chat", "keep", "keep", "keep")),
    (ctx({"capability_hints": None}), ("chat", "keep", "keep", "keep")),
    (ctx({"capability_hints": {"type": "search", "provider": "p"}}, {"capability_hints": {"type": "embed"}}),
     ("embed", "keep", "keep", "keep")),
    (ctx({"capability_hints": {"type": "search", "provider": "p"}}, {"capability_hints": {}}),
     ("search", "p", "keep", "keep")),
    (ctx({"capability_hints": {"type": None, "provider": None, "model": "m", "agent": "a", "x": 1}}),
     ("chat", None, "m", "a")),
    (ctx({"capability_hints": {"type": "Chat"}}), ("Chat", "keep", "keep", "keep")),
    (ctx({"capability_hints": {"type": "unheard-of"}}), ("unheard-of", "keep", "keep", "keep")),
])
async def test_hints_reach_the_context(context, expected):
    result = await CapabilityResolutionStage().execute(context, continuation)
    assert result.data == "from next"
    assert (context.capability_type, context.provider_name, context.model_name, context.agent_name) == expected


@pytest.mark.parametrize("metadata", [{"capability_hints": "chat"}, {"capability_hints": ["type"]}])
async def test_hints_that_are_no_mapping_are_refused_naming_the_value(metadata):
    with pytest.raises(ValidationError, match="capability_hints.*expected a mapping"):
        await CapabilityResolutionStage().execute(ctx(metadata), continuation)


def test_constants_and_contract():
    assert (CapabilityType.CHAT, CapabilityType.COMPLETE, CapabilityType.EMBED, CapabilityType.SEARCH,
            CapabilityType.TOOL, CapabilityType.WORKFLOW) == ("chat", "complete", "embed", "search", "tool", "workflow")
    s = CapabilityResolutionStage()
    assert (s.name, s.priority) == ("capability_resolution", 30)
