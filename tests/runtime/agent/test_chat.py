import pytest

from agent_scripted import Scripted, reply
from quarlo.runtime.agent import AgentContext, AgentRequest, AgentStatus, ChatLoop, InMemoryConversationManager


class Spy(InMemoryConversationManager):
    def __init__(self):
        super().__init__()
        self.log = []

    async def get_history(self, conversation_id, limit=50):
        self.log.append("get")
        return await super().get_history(conversation_id, limit)

    async def add_message(self, conversation_id, message):
        self.log.append(message["role"])
        await super().add_message(conversation_id, message)


CTX = AgentContext("c")


async def test_without_provider():
    spy = Spy()
    loop = ChatLoop(conversation=spy)
    r = await loop.execute(AgentRequest("chat", "x"), CTX)
    assert (r.status, r.output, r.type) == (AgentStatus.ERROR, "No LLM provider configured for ChatLoop", "chat")
    chunks = [c async for c in loop.stream(AgentRequest("chat", "x"), CTX)]
    assert len(chunks) == 1 and (chunks[0].iteration, chunks[0].finish_reason, chunks[0].cost) == (0, "error", 0.0)
    assert spy.log == []


async def test_execute_sends_instructions_history_and_input_and_stores_the_turn():
    spy = Spy()
    await spy.add_message("c", {"role": "user", "content": "Hi"})
    spy.log.clear()
    p = Scripted("Hello there")
    r = await ChatLoop(p, spy).execute(
        AgentRequest("weather", "Weather?", metadata={"instructions": "Be brief", "temperature": 0.1, "x": 1}), CTX)
    assert [(m.role, m.content) for m in p.calls[0]["messages"]] == [
        ("system", "Be brief"), ("user", "Hi"), ("user", "Weather?")]
    assert p.calls[0]["temperature"] == 0.1 and "x" not in p.calls[0]
    assert (r.output, r.name, r.type, r.iterations, r.calls, r.status) == (
        "Hello there", "weather", "chat", 1, [], AgentStatus.COMPLETED)
    assert r.usage.llm_duration_ms == r.usage.total_duration_ms > 0 and r.usage.total_tokens == 0
    assert spy.log == ["get", "user", "assistant"]


@pytest.mark.parametrize("text, output", [("Hello", "Hello"), (None, "")])
async def test_execute_reports_the_tokens_of_the_providers_chat_response(text, output):
    spy = Spy()
    p = Scripted(reply(text, usage=(4, 5, 9)))
    r = await ChatLoop(p, spy).execute(AgentRequest("chat", "Hi", metadata={"temperature": 0.3}), CTX)
    assert (r.status, r.output, p.calls[0]["tools"], p.calls[0]["temperature"]) == (
        AgentStatus.COMPLETED, output, None, 0.3)
    assert (r.usage.total_input_tokens, r.usage.total_output_tokens, r.usage.total_tokens) == (4, 5, 9)
    assert (await spy.get_history("c"))[-1] == {"role": "assistant", "content": output}


@pytest.mark.parametrize("error, output", [(RuntimeError("boom"), "boom"), (RuntimeError(), "")])
async def test_provider_failure(error, output):
    spy = Spy()
    r = await ChatLoop(Scripted(error), spy).execute(AgentRequest("chat", "x"), CTX)
    assert (r.status, r.output, r.metadata) == (AgentStatus.ERROR, output, {"error": output})
    assert spy.log == ["get"]


async def test_stream_prompt_pieces_and_turn():
    spy = Spy()
    await spy.add_message("c", {"role": "user", "content": "Hi"})
    await spy.add_message("c", {"role": "assistant", "content": "Hello"})
    p = Scripted(pieces=[["Hel", "lo"], []])
    loop = ChatLoop(p, spy)
    chunks = [c async for c in loop.stream(AgentRequest("chat", "Weather?", metadata={"instructions": "Be brief"}), CTX)]
    assert p.calls[0]["prompt"] == "system: Be brief\nuser: Hi\nassistant: Hello\nuser: Weather?"
    assert [(c.delta, c.iteration, c.finish_reason) for c in chunks] == [("Hel", 1, None), ("lo", 1, None), ("", 1, "stop")]
    assert (await spy.get_history("c"))[-1] == {"role": "assistant", "content": "Hello"}
    empty = [c async for c in ChatLoop(p).stream(AgentRequest("chat", "bare"), CTX)]
    assert p.calls[1]["prompt"] == "bare" and [c.finish_reason for c in empty] == ["stop"]


@pytest.mark.parametrize("pieces", [["a", "b", "c", ValueError("cut")], [ValueError("cut")]])
async def test_stream_failure_reaches_the_consumer_as_the_error(pieces):
    # The pieces before the failure stay delivered; the error itself follows, never as reply text.
    spy = Spy()
    error = pieces[-1]
    chunks = []
    with pytest.raises(ValueError) as info:
        async for c in ChatLoop(Scripted(pieces=[pieces]), spy).stream(AgentRequest("chat", "x"), CTX):
            chunks.append(c)
    assert info.value is error
    assert [c.delta for c in chunks] == pieces[:-1]
    assert all(c.finish_reason is None for c in chunks) and spy.log == ["get"]


async def test_stream_that_cannot_start_raises():
    class NoStream(Scripted):
        def stream(self, prompt, **kwargs):
            raise ConnectionError("refused")

    with pytest.raises(ConnectionError, match="refused"):
        [c async for c in ChatLoop(NoStream(pieces=[[]])).stream(AgentRequest("chat", "x"), CTX)]


async def test_stream_is_lazy_and_closing_early_stores_nothing():
    spy = Spy()
    p = Scripted(pieces=[["a", "b"]])
    stream = ChatLoop(p, spy).stream(AgentRequest("chat", "x"), CTX)
    assert p.calls == [] and spy.log == []
    first = await stream.__anext__()
    assert first.delta == "a"
    await stream.aclose()
    assert spy.log == ["get"]
