from quarlo.runtime.agent import ConversationManager, InMemoryConversationManager


async def test_history_limits_and_order():
    m = InMemoryConversationManager()
    assert isinstance(m, ConversationManager)
    assert await m.get_history("nobody") == [] and await m.reset("nobody") is None
    msgs = [{"role": "user", "content": f"m{i}"} for i in range(1, 4)]
    for msg in msgs:
        await m.add_message("c", msg)
    assert await m.get_history("c") == msgs
    assert await m.get_history("c", 2) == msgs[1:]
    assert await m.get_history("c", limit=5) == msgs
    assert await m.get_history("c", 0) == msgs
    assert await m.get_history("c", -1) == msgs[1:]
    assert await m.get_history("c", -5) == []


async def test_default_limit_is_the_newest_fifty():
    m = InMemoryConversationManager()
    for i in range(60):
        await m.add_message("c", {"content": i})
    assert [x["content"] for x in await m.get_history("c")] == list(range(10, 60))


async def test_isolation_reset_and_shared_messages():
    m = InMemoryConversationManager()
    await m.add_message("a", {"content": "a1"})
    await m.add_message("", {})
    await m.add_message("b", {"content": "b1"})
    await m.reset("a")
    assert await m.get_history("a") == [] and await m.get_history("b") == [{"content": "b1"}]
    assert await m.get_history("") == [{}]
    await m.add_message("a", {"content": "fresh"})
    got = await m.get_history("a")
    assert got == [{"content": "fresh"}]
    got.clear()
    assert len(await m.get_history("a")) == 1
    (await m.get_history("a"))[0]["content"] = "changed"
    assert (await m.get_history("a"))[0]["content"] == "changed"
