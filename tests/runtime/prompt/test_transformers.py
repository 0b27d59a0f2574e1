import logging

import pytest

from quarlo.runtime.prompt.transformers import PromptTransformer, PromptTransformerPipeline, PromptTransformerRegistry
from quarlo.runtime.prompt.transformers.builtin import NormalizeTransformer

from .conftest import Obj


class Tr(PromptTransformer):
    def __init__(self, name, priority=0, fn=lambda p: p + "!", caps=None):
        self._name, self._priority, self.fn, self._caps = name, priority, fn, caps

    name = property(lambda self: self._name)
    priority = property(lambda self: self._priority)
    applicable_capabilities = property(lambda self: self._caps)

    def transform(self, prompt, context):
        return self.fn(prompt)


async def run(*transformers, capability=None, context=None, prompt="p"):
    reg = PromptTransformerRegistry()
    for t in transformers:
        reg.register(t)
    return await PromptTransformerPipeline(reg).transform(prompt, context if context is not None else Obj(),
                                                          capability)


async def test_empty_registry_and_unchanged_output():
    assert await run() == ("p", [])
    assert await run(Tr("same", fn=lambda p: p)) == ("p", [])


async def test_chain_and_order():
    text, names = await run(Tr("b", 5, lambda p: p + "b"), Tr("a", 1, lambda p: p + "a"), Tr("c", 5, lambda p: p + "c"))
    assert (text, names) == ("pabc", ["a", "b", "c"])


def test_registry_replacement_keeps_place():
    reg = PromptTransformerRegistry()
    x, y = Tr("x", 1), Tr("y", 1)
    reg.register(x)
    reg.register(y)
    x2 = Tr("x", 1)
    reg.register(x2)
    assert reg.all() == [x2, y]
    reg.unregister("x")
    reg.unregister("never")
    reg.register(x2)
    assert reg.all() == [y, x2]


async def test_failing_transformer_is_skipped_and_logged_at_debug_only(caplog):
    def leak(p):
        raise ValueError(f"cannot rewrite {p!r}")

    with caplog.at_level(logging.DEBUG, logger="quarlo.runtime.prompt.transformers.pipeline"):
        text, names = await run(Tr("bad", 1, leak), Tr("good", 2, lambda p: p + "g"), prompt="secret")
    assert (text, names) == ("secretg", ["good"])
    # the error text may quote the prompt: nothing above DEBUG
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.DEBUG, "Transformer bad failed: cannot rewrite 'secret'")]


@pytest.mark.parametrize("caps, capability, context_cap, runs", [
    ([], "chat", None, False),
    ([], None, None, True),
    ([], "", None, True),
    (["A"], "A", "B", False),
    (["A"], "A", None, False),
    (["A"], None, "A", True),
    (None, "x", None, True),
])
async def test_capability_filters(caps, capability, context_cap, runs):
    text, _ = await run(Tr("t", caps=caps), capability=capability, context=Obj(capability=context_cap))
    assert (text == "p!") is runs


async def test_context_without_capability():
    assert (await run(Tr("lim", caps=["A"]), Tr("all"), context=object()))[1] == ["all"]


@pytest.mark.parametrize("before, after", [
    ("a\n\n\n\nb", "a\n\nb"),
    ("a\n\nb", "a\n\nb"),
    ("a\r\n\r\n\r\n\r\nb", "a\r\n\r\n\r\n\r\nb"),
    ("a     b", "a b"),
    ("a\t\tb", "a\t\tb"),
    ("a \t b", "a \t b"),
    ("x\n    indented", "x\n indented"),
    ("x\n  \n\n\ny", "x\n \n\ny"),
    ("end \n\n\nnext", "end \n\nnext"),
    (" \t\n\u3000 ", ""),
    ("\u00a0a\u00a0b\u00a0", "a\u00a0b"),
    ("caf\u00e9  \U0001F600\n\n\n", "caf\u00e9 \U0001F600"),
    ("\ud800  x", "\ud800 x"),
])
def test_normalize(before, after):
    assert NormalizeTransformer().transform(before, None) == after


async def test_normalize_contract_members():
    n = NormalizeTransformer()
    assert (n.name, n.priority, n.applicable_capabilities, n.should_apply(None)) == ("normalize", 60, None, True)
    assert isinstance(n, PromptTransformer)
    assert await run(n, prompt="already normal") == ("already normal", [])
    with pytest.raises(TypeError):
        PromptTransformer()
