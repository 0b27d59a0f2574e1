"""Memory operation statistics: the operation log and the measure guard."""
import logging

import pytest

from quarlo.memory import MemoryObservability, MemoryOperationResult
from quarlo.memory.observability import MemoryOperationRecord, measure
from quarlo.memory.pipeline.instrumented import MemoryMetrics


class Collector:
    def __init__(self, fail=False):
        self.points, self.fail = [], fail

    def export_metrics(self, points):
        if self.fail:
            raise RuntimeError("down")
        self.points.extend(points)


def test_operation_log_counts():
    log = MemoryObservability()
    assert log.operations == [] and log.get_stats() == {"total": 0, "success": 0, "failure": 0}
    log.record_operation("store", MemoryOperationResult(True, "m1"))
    log.record_operation("delete", MemoryOperationResult(False, "m2", "gone", metadata={"x": 1}))
    first = log.operations[0]
    assert (first.memory_id, first.error, first.duration_ms) == ("m1", None, None)
    assert log.get_stats() == {"total": 2, "success": 1, "failure": 1} == log.get_stats("")
    assert log.get_stats("store") == {"total": 1, "success": 1, "failure": 0}
    assert log.get_stats("Store")["total"] == 0 and log.get_stats(operation="search")["total"] == 0
    log.operations.append(MemoryOperationRecord("store", False, duration_ms=3.5))
    assert log.get_stats("store") == {"total": 2, "success": 1, "failure": 1}
    assert repr(first) == "MemoryOperationRecord(operation='store', success=True, memory_id='m1', error=None, duration_ms=None)"


async def test_measure_records_and_exports():
    metrics, collector = MemoryMetrics(), Collector()
    async with measure("reindex", metrics=metrics, collector=collector):
        pass
    with pytest.raises(KeyError):
        async with measure("reindex", metrics=metrics, collector=collector):
            raise KeyError("x")
    assert metrics.stats()["reindex"]["count"] == 2
    assert [p.labels for p in collector.points] == [{"operation": "reindex", "status": "ok"},
                                                    {"operation": "reindex", "status": "error"}]
    assert collector.points[0].name == "memory.operation.duration_ms"
    async with measure("bare"):
        pass


async def test_measure_export_failure_is_logged(caplog):
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.observability"):
        async with measure("sweep", collector=Collector(fail=True), metrics=MemoryMetrics()):
            done = True
    assert done and "measure: export_metrics failed for sweep" in caplog.text


@pytest.mark.parametrize("block_raises", [False, True])
async def test_measure_histogram_error_reaches_the_caller_and_nothing_is_exported(block_raises):
    collector = Collector()
    with pytest.raises(ValueError, match="bounds must be non-empty"):
        async with measure("sweep", collector=collector, metrics=MemoryMetrics([])):
            if block_raises:
                raise KeyError("block")
    assert collector.points == []
