"""Operations, the pipeline registry, requests, results and the instrumented wrapper."""
import asyncio
import inspect
import logging

import pytest

from quarlo.memory.pipeline import (
    DeleteRequest,
    FeedbackRequest,
    MemoryOperation,
    MemoryPipeline,
    PipelineRegistry,
    PipelineResult,
    StoreRequest,
)
from quarlo.memory.pipeline.instrumented import InstrumentedPipeline, MemoryMetrics
from quarlo.memory.pipeline.requests import NavigateRequest, UpdateRequest


class Fixed(MemoryPipeline):
    """A pipeline answering a fixed result, or raising, or waiting forever."""

    def __init__(self, op, result=None, error=None, wait=False):
        self.op, self.result, self.error, self.wait, self.extra = op, result, error, wait, "inner-only"

    @property
    def name(self):
        return self.op

    async def execute(self, request):
        if self.wait:
            await asyncio.Event().wait()
        if self.error:
            raise self.error
        return self.result


class Collector:
    def __init__(self, fail=False):
        self.points, self.fail = [], fail

    def export_metrics(self, points):
        if self.fail:
            raise RuntimeError("exporter down")
        self.points.extend(points)


def test_operations_and_package_surface():
    assert [str(op) for op in MemoryOperation] == [
        "store", "search", "update", "delete", "archive", "restore", "feedback", "consolidate", "navigate"]
    import quarlo.memory.pipeline as pkg

    assert tuple(pkg.__all__) == ("ArchiveRequest", "DeletePipeline", "DeleteRequest", "FeedbackPipeline", "FeedbackRequest",
                           "MemoryOperation", "MemoryPipeline", "PipelineRegistry", "PipelineRequest",
                           "PipelineResult", "RestoreRequest", "SearchRequest", "StoreRequest", "UpdateRequest")
    assert pkg.ArchivePipeline.__name__ == "ArchivePipeline"


def test_registry_order_replacement_and_missing():
    reg = PipelineRegistry()
    assert reg.list() == [] and not reg.has(MemoryOperation.STORE) and reg.get(MemoryOperation.STORE) is None
    a, b = Fixed(MemoryOperation.DELETE), Fixed(MemoryOperation.DELETE)
    reg.register(MemoryOperation.NAVIGATE, Fixed(MemoryOperation.NAVIGATE))
    reg.register(MemoryOperation.DELETE, a)
    reg.register(MemoryOperation.STORE, Fixed(MemoryOperation.STORE))
    reg.register(MemoryOperation.DELETE, b)
    assert reg.get(MemoryOperation.DELETE) is b
    listed = reg.list()
    assert listed == [MemoryOperation.NAVIGATE, MemoryOperation.DELETE, MemoryOperation.STORE]
    listed.clear()
    assert len(reg.list()) == 3
    odd = Fixed(MemoryOperation.STORE)
    reg2 = PipelineRegistry()
    reg2.register(MemoryOperation.SEARCH, odd)
    assert reg2.get(MemoryOperation.SEARCH) is odd and reg2.get(MemoryOperation.STORE) is None
    with pytest.raises(TypeError):
        reg2.register(MemoryOperation.SEARCH)


def test_pipeline_interface_is_abstract():
    class OnlyExecute(MemoryPipeline):
        async def execute(self, request):
            return None

    class OnlyName(MemoryPipeline):
        name = property(lambda self: MemoryOperation.STORE)

    for cls in (OnlyExecute, OnlyName):
        with pytest.raises(TypeError):
            cls()


def test_results():
    ok = PipelineResult.ok(None)
    assert ok.success and ok.data is None and ok.error is None and ok.error_code is None and ok.trace_id == ""
    ok2 = PipelineResult.ok("x", version=3, other="y")
    assert ok2.metadata == {"version": 3, "other": "y"}
    ok.metadata["k"] = 1
    assert PipelineResult.ok(None).metadata == {}
    fail = PipelineResult.fail("boom")
    assert (fail.success, fail.data, fail.error, fail.error_code, fail.trace_id) == (False, None, "boom", "", "")
    assert PipelineResult.fail("boom", "CODE").error_code == "CODE"
    assert PipelineResult(False).error_code is None
    assert PipelineResult.ok(1, version=2) == PipelineResult.ok(1, version=2)
    assert PipelineResult[int] is not None


def test_request_defaults():
    nav, fb = NavigateRequest(), FeedbackRequest()
    assert (nav.trace_id, nav.request_id, nav.timeout_ms, nav.metadata) == ("", "", None, {})
    assert (nav.limit, nav.before, nav.exclude_inferred, nav.context) == (5, None, False, None)
    assert fb.feedback_type == "relevant" and fb.comment == "" and fb.result_id == ""
    assert UpdateRequest().expected_version == 0
    a, b = DeleteRequest(), DeleteRequest()
    a.metadata["k"] = 1
    assert b.metadata == {}
    assert DeleteRequest(memory_id="").memory_id == "" and StoreRequest().record is None
    assert list(inspect.signature(StoreRequest).parameters) == [
        "trace_id", "timeout_ms", "request_id", "metadata", "record", "context", "scope"]
    with pytest.raises(TypeError):
        DeleteRequest(nope=1)
    from quarlo.memory.pipeline import PipelineRequest

    assert isinstance(nav, PipelineRequest) and issubclass(StoreRequest, PipelineRequest)
    assert StoreRequest() == StoreRequest() and StoreRequest() != DeleteRequest()


def test_metrics_histograms_and_stats():
    m = MemoryMetrics()
    assert m.stats() == {}
    h = m.histogram("store")
    assert m.histogram("store") is h and h.name == "memory.store.duration_ms"
    assert list(h._bounds) == [1.0, 2.5, 5.0, 10.0, 25.0, 50.0, 100.0, 250.0, 500.0, 1000.0, 2500.0, 5000.0, 10000.0]
    m.histogram("archive")
    stats = m.stats()
    assert list(stats) == ["store", "archive"]
    assert stats["archive"] == {"count": 0, "avg_ms": 0.0, "p50_ms": 0.0, "p95_ms": 0.0, "p99_ms": 0.0}


async def test_instrumented_ok_failed_and_raising():
    metrics, collector = MemoryMetrics(), Collector()
    good = PipelineResult.ok(None)
    wrapper = InstrumentedPipeline(Fixed(MemoryOperation.DELETE, good), metrics=metrics, collector=collector)
    assert wrapper.name is MemoryOperation.DELETE and wrapper.extra == "inner-only"
    assert await wrapper.execute(DeleteRequest()) is good
    bad = PipelineResult.fail("no")
    assert await InstrumentedPipeline(Fixed(MemoryOperation.DELETE, bad), metrics=metrics,
                                      collector=collector).execute(None) is bad
    err = KeyError("k")
    with pytest.raises(KeyError) as caught:
        await InstrumentedPipeline(Fixed(MemoryOperation.DELETE, error=err), metrics=metrics,
                                   collector=collector).execute(None)
    assert caught.value is err
    assert metrics.stats()["delete"]["count"] == 3
    assert [p.name for p in collector.points] == ["memory.operation.duration_ms"] * 3
    assert [dict(p.labels) for p in collector.points] == [
        {"operation": "delete", "status": s} for s in ("ok", "error", "error")]
    with pytest.raises(AttributeError):
        wrapper.missing_member


async def test_instrumented_records_into_a_metrics_subclass_through_its_own_histogram():
    class Counting(MemoryMetrics):
        asked = []

        def histogram(self, operation):
            Counting.asked.append(operation)
            return super().histogram(operation)

    metrics = Counting()
    await InstrumentedPipeline(Fixed(MemoryOperation.DELETE, PipelineResult.ok(None)), metrics=metrics).execute(None)
    assert Counting.asked == ["delete"] and metrics.stats()["delete"]["count"] == 1


async def test_instrumented_cancellation_is_recorded_and_passes():
    metrics, collector = MemoryMetrics(), Collector()
    wrapper = InstrumentedPipeline(Fixed(MemoryOperation.STORE, wait=True), metrics=metrics, collector=collector)
    task = asyncio.ensure_future(wrapper.execute(None))
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert metrics.stats()["store"]["count"] == 1 and collector.points[0].labels["status"] == "error"


async def test_telemetry_failures_never_change_the_outcome(caplog):
    good = PipelineResult.ok(None)
    wrapper = InstrumentedPipeline(Fixed(MemoryOperation.ARCHIVE, good), collector=Collector(fail=True))
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.pipeline.instrumented"):
        assert await wrapper.execute(None) is good
    assert "InstrumentedPipeline: export_metrics failed for archive" in caplog.text


@pytest.mark.parametrize("bounds, text", [([], "bounds must be non-empty"),
                                          ([5.0, 1.0], "bounds must be strictly increasing")])
@pytest.mark.parametrize("outcome", ["ok", "raises"])
async def test_histogram_errors_reach_the_caller_and_nothing_is_exported(bounds, text, outcome):
    collector = Collector()
    inner = Fixed(MemoryOperation.ARCHIVE, PipelineResult.ok(None)) if outcome == "ok" else \
        Fixed(MemoryOperation.ARCHIVE, error=KeyError("inner"))
    wrapper = InstrumentedPipeline(inner, metrics=MemoryMetrics(bounds), collector=collector)
    with pytest.raises(ValueError, match=text):
        await wrapper.execute(None)
    assert collector.points == []


async def test_bare_wrapper_only_forwards():
    good = PipelineResult.ok(1)
    assert await InstrumentedPipeline(Fixed(MemoryOperation.STORE, good)).execute(None) is good


async def test_wrong_or_uninitialised_self_raises_type_error():
    from quarlo.memory.runtime import MemoryRuntime

    with pytest.raises(TypeError, match="MemoryRuntime. objects does not apply to a .object. object"):
        await MemoryRuntime.get(object(), "x")
    with pytest.raises(TypeError, match="not initialised"):
        await MemoryRuntime.__new__(MemoryRuntime).get("x")
    with pytest.raises(TypeError):
        PipelineRegistry.list(3)
