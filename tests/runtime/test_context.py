import asyncio
import datetime
import logging

import pytest

from quarlo.runtime.context import PipelineError as ErrorRecord, RuntimeContext
from quarlo.runtime.errors import SecretNotFoundError, SecretStoreNotConfiguredError, StageExecutionError
from quarlo.runtime.secrets import SecretRef, SecretStore


class DictStore(SecretStore):
    def __init__(self, values):
        self.values = values
        self.calls = []

    async def get(self, source, name):
        self.calls.append((source, name))
        return self.values[(source, name)]


def test_defaults():
    before = datetime.datetime.now(datetime.timezone.utc)
    c = RuntimeContext(request_id="r", trace_id="t")
    assert (c.conversation_id, c.session_id, c.user_id, c.current_stage, c.pipeline_id, c.capability_type,
            c.provider_name, c.model_name, c.agent_name, c.cancellation_token, c.budget) == (None,) * 11
    assert (c.stage_index, c.tokens_input, c.tokens_output, c.retry_count, c.total_cost, c.latency_ms) == (
        0, 0, 0, 0, 0.0, 0.0)
    assert (c.user_roles, c.user_permissions, c.user_metadata, c.extensions, c.errors) == ([], [], {}, {}, [])
    assert c._secret_refs == {} and c._secret_store is None and c._request is None
    assert c.started_at.tzinfo is datetime.timezone.utc and c.started_at >= before
    with pytest.raises(TypeError):
        RuntimeContext(request_id="r")


def test_containers_are_not_shared():
    a, b = RuntimeContext(request_id="a", trace_id="t"), RuntimeContext(request_id="b", trace_id="t")
    a.user_permissions.append("x")
    a.errors.append(1)
    a.extensions["k"] = 1
    assert (b.user_permissions, b.errors, b.extensions) == ([], [], {})


@pytest.mark.parametrize("perms, asked, granted", [
    (["*"], "anything", True),
    (["*"], "*", True),
    (["tool:*"], "tool:run", False),
    (["tool:*"], "tool:*", True),
    (["a"], "A", False),
    ([], "a", False),
])
def test_has_permission(perms, asked, granted):
    c = RuntimeContext(request_id="r", trace_id="t", user_permissions=perms, user_roles=["admin"])
    assert c.has_permission(asked) is granted


def test_has_permissions():
    c = RuntimeContext(request_id="r", trace_id="t")
    assert c.has_permissions([]) is True
    c.user_permissions = ["a", "b"]
    assert c.has_permissions(["a", "b"]) and not c.has_permissions(["a", "c", "b"])


def test_record_error():
    c = RuntimeContext(request_id="r", trace_id="t")
    err = StageExecutionError("execution", "boom")
    c.record_error("execution", err)
    c.record_error("other", ValueError("plain"), retryable=True)
    assert c.errors == [
        ErrorRecord("execution", "StageExecutionError", "STAGE_EXECUTION_ERROR", "Stage 'execution' failed: boom", False),
        ErrorRecord("other", "ValueError", "UNKNOWN", "plain", True)]


async def test_secrets_resolve_on_every_use():
    c = RuntimeContext(request_id="r", trace_id="t")
    with pytest.raises(SecretNotFoundError):
        await c.get_secret("api")
    c.register_secret("api", SecretRef(name="key", source="vault"))
    with pytest.raises(SecretStoreNotConfiguredError):
        await c.get_secret("api")
    store = DictStore({("vault", "key"): "v1", ("env", "other"): "v2"})
    c.set_secret_store(store)
    assert await c.get_secret("api") == "v1"
    store.values[("vault", "key")] = "rotated"
    assert await c.get_secret("api") == "rotated"
    assert store.calls == [("vault", "key"), ("vault", "key")]
    c.register_secret("api", SecretRef("other", "env"))
    assert await c.get_secret("api") == "v2"
    second = DictStore({("env", "other"): "from-second"})
    c.set_secret_store(second)
    assert await c.get_secret("api") == "from-second"


async def test_store_failure_passes_through_and_context_unchanged():
    class Failing(SecretStore):
        async def get(self, source, name):
            raise KeyError(name)

    c = RuntimeContext(request_id="r", trace_id="t")
    c.register_secret("k", SecretRef("n", "s"))
    c.set_secret_store(Failing())
    with pytest.raises(KeyError):
        await c.get_secret("k")
    assert c.errors == []


async def test_secret_values_never_appear_in_text_forms(caplog):
    c = RuntimeContext(request_id="r", trace_id="t")
    c.register_secret("api", SecretRef("key", "vault"))
    c.set_secret_store(DictStore({("vault", "key"): "s3cr3t-value"}))
    with caplog.at_level(logging.DEBUG):
        value = await c.get_secret("api")
    assert value == "s3cr3t-value"
    text = repr(c) + str(c)
    assert "s3cr3t" not in text and "SecretRef" not in text and "DictStore" not in text
    assert "s3cr3t" not in caplog.text


async def test_concurrent_contexts_do_not_share_state():
    async def run(i):
        c = RuntimeContext(request_id=f"r{i}", trace_id="t")
        c.extensions["i"] = i
        await asyncio.sleep(0)
        c.user_permissions.append(f"p{i}")
        await asyncio.sleep(0)
        return c

    contexts = await asyncio.gather(*(run(i) for i in range(20)))
    assert [c.extensions for c in contexts] == [{"i": i} for i in range(20)]
    assert [c.user_permissions for c in contexts] == [[f"p{i}"] for i in range(20)]
