from quarlo.runtime import RuntimeContext, StageResult, StageStatus
from quarlo.runtime.stages.context_creation import ContextCreationStage


async def continuation(context):
    return StageResult(StageStatus.CONTINUE, data=context.pipeline_id)


async def test_fills_only_what_is_missing():
    c = RuntimeContext(request_id="", trace_id="")
    result = await ContextCreationStage().execute(c, continuation)
    assert len(c.request_id) == 36 and len(c.trace_id) == 36 and c.request_id != c.trace_id
    assert c.pipeline_id == "pipe-" + c.request_id and result.data == c.pipeline_id
    c = RuntimeContext(request_id="r", trace_id="t")
    await ContextCreationStage().execute(c, continuation)
    assert (c.request_id, c.trace_id, c.pipeline_id) == ("r", "t", "pipe-r")
    c = RuntimeContext(request_id="r", trace_id="", pipeline_id="")
    await ContextCreationStage().execute(c, continuation)
    assert c.request_id == "r" and len(c.trace_id) == 36 and c.pipeline_id == ""
    c = RuntimeContext(request_id="r", trace_id="t", pipeline_id="mine")
    await ContextCreationStage().execute(c, continuation)
    assert c.pipeline_id == "mine"
    assert (ContextCreationStage().name, ContextCreationStage().priority) == ("context_creation", 20)
