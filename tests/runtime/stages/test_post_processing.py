import pytest

from quarlo.runtime import RuntimeContext, StageResult, StageStatus
from quarlo.runtime.stages.post_processing import PostProcessingStage


def ctx(**extensions):
    c = RuntimeContext(request_id="r", trace_id="t", capability_type="chat")
    c.extensions.update(extensions)
    return c


def returning(result):
    async def next_stage(context):
        return result
    return next_stage


async def test_output_and_stamps():
    r = await PostProcessingStage().execute(ctx(execution_result={"a": 1}), returning(StageResult(StageStatus.CONTINUE)))
    assert r.data == {"a": 1} and r.metadata == {"request_id": "r", "trace_id": "t", "capability_type": "chat"}
    r = await PostProcessingStage().execute(ctx(execution_result="x"),
                                            returning(StageResult(StageStatus.ERROR, data=0, metadata=None)))
    assert r.data == 0 and r.status is StageStatus.ERROR and list(r.metadata) == ["request_id", "trace_id",
                                                                                  "capability_type"]
    c = RuntimeContext(request_id="r", trace_id="t")
    r = await PostProcessingStage().execute(c, returning(StageResult(StageStatus.CONTINUE,
                                                                     metadata={"request_id": "old", "k": 1})))
    assert r.data is None and r.metadata == {"request_id": "r", "k": 1, "trace_id": "t", "capability_type": None}


async def test_continuation_error_passes():
    async def boom(context):
        raise RuntimeError("next failed")

    with pytest.raises(RuntimeError, match="next failed"):
        await PostProcessingStage().execute(ctx(), boom)
    assert (PostProcessingStage().name, PostProcessingStage().priority) == ("post_processing", 80)
