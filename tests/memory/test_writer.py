"""The deprecated memory writer: its warning, checks, PII policies, events and debug records."""
import sys
import warnings

import pytest

from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.entry import MemoryEntry
from quarlo.memory.pii import PIIDetector, PIIPolicy
from quarlo.memory.types import MemoryType
from quarlo.memory.writer import MemoryWriter, PIIDetector as DetectorInterface, _validate

TEXT = "write to a@b.com please"


class Backend:
    def __init__(self, fail=None):
        self.entries, self.fail = [], fail

    async def put(self, entry):
        if self.fail:
            raise self.fail
        self.entries.append(entry)


def entry(id="e1", content=TEXT, tenant="t1", **kw):
    return MemoryEntry(id=id, type=MemoryType.FACT, content=content, tenant=tenant, **kw)


def make(backend, *args, **kw):
    with pytest.warns(DeprecationWarning) as caught:
        writer = MemoryWriter(backend, *args, **kw)
    assert [str(w.message) for w in caught] == [
        "MemoryWriter is deprecated. Use quarlo.memory.pipeline.store.StorePipeline instead."]
    assert caught[0].filename == __file__
    seen = []
    for name in ("memory_write_started", "memory_write_completed", "memory_write_failed"):
        writer.events().on(name, lambda event, name=name: seen.append((name, dict(event.data))))
    return writer, seen


def test_deprecation_warning_names_the_line_that_builds_the_writer():
    def build():
        return MemoryWriter(Backend()), sys._getframe().f_lineno

    with pytest.warns(DeprecationWarning) as caught:
        _, line = build()
    assert (caught[0].category, caught[0].filename, caught[0].lineno) == (DeprecationWarning, __file__, line)
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match="^MemoryWriter is deprecated"):
            build()


def test_validate_runs_every_check():
    result = _validate(entry(id="", content="", tenant=""))
    assert result.valid is False and result.errors == [
        "entry.id is required", "entry.content is required", "entry.tenant is required"]
    assert _validate(entry(tenant=" ")).valid


async def test_defaults_store_unchanged_and_return_the_same_entry():
    backend = Backend()
    writer, seen = make(backend)
    e = entry()
    assert await writer.write(e) is e
    assert backend.entries == [e] and e.content == TEXT and "pii_detected" not in e.metadata
    assert [name for name, _ in seen] == ["memory_write_started", "memory_write_completed"]
    assert isinstance(PIIDetector(), DetectorInterface)


@pytest.mark.parametrize("policy, content, audited", [
    (PIIPolicy.MASK, "write to [REDACTED] please", False),
    ("mask", "write to [REDACTED] please", False),
    (PIIPolicy.AUDIT, TEXT, True),
    (PIIPolicy.ALLOW, TEXT, False),
])
async def test_pii_policies(policy, content, audited):
    backend = Backend()
    writer, _ = make(backend, PIIDetector(), policy)
    e = entry(metadata={"pii_detected": "old"} if audited else {})
    await writer.write(e)
    assert e.content == content
    if audited:
        assert [str(m["type"]) for m in e.metadata["pii_detected"]] == ["email"] or \
            [m["type"].value for m in e.metadata["pii_detected"]] == ["email"]
    else:
        assert "pii_detected" not in e.metadata


async def test_refusals_announce_failure_and_store_nothing():
    backend = Backend()
    writer, seen = make(backend, PIIDetector(), PIIPolicy.REJECT)
    with pytest.raises(ValueError, match=r"^Entry rejected: PII detected \(1 matches\)$"):
        await writer.write(entry())
    with pytest.raises(ValueError, match="^Invalid entry: entry.id is required; entry.content is required"):
        await writer.write(entry(id="", content=""))
    assert backend.entries == []
    assert seen[1] == ("memory_write_failed", {"entry_id": "e1", "error": "Entry rejected: PII detected (1 matches)",
                                               "error_type": "ValueError"})


async def test_backend_failure_and_completed_handler_failure():
    err = OSError("disk full")
    writer, seen = make(Backend(fail=err))
    with pytest.raises(OSError) as caught:
        await writer.write(entry())
    assert caught.value is err and seen[-1][1]["error_type"] == "OSError"

    backend = Backend()
    writer, seen = make(backend)

    def explode(event):
        raise RuntimeError("handler")

    writer.events().on("memory_write_completed", explode)
    with pytest.raises(RuntimeError):
        await writer.write(entry())
    assert len(backend.entries) == 1 and seen[-1][0] == "memory_write_failed"


async def test_on_a_real_store():
    backend = InMemoryBackend()
    writer, _ = make(backend, PIIDetector(), PIIPolicy.MASK)
    await writer.write(entry())
    stored = await backend.get("e1", tenant="t1")
    assert stored is not None and "a@b.com" not in stored.content
