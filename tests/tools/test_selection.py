import math
import re
import types
import uuid

import pytest

from quarlo.core.types import ToolCall
from quarlo.errors.tool import ToolExecutionError, ToolPermissionDeniedError
from quarlo.tools import ToolCategory, ToolDescriptor, ToolProviderRegistry, ToolRuntime, ToolRuntimeResult
from quarlo.tools.selection import ProviderBackedTool, _tokenize, rank_descriptors

from .conftest import FakeProvider


def d(name, description="", tags=()):
    return ToolDescriptor(name, "1", ToolCategory.CUSTOM, "p", description, tags=list(tags))


TOKEN_TABLE = [
    "Get-Weather_now!", "ÄPFEL und Birnen", "İstanbul", "ΣΑΣ ΟΔΟΣ", "Straße", "naïve café", "cafe\u0301",
    "x² ⅠⅡ ٣٤", "日本語のテキスト", "hello\u00a0world", "a\u200bb", "ǅemal", "ﬁne", "Ⓐbc", "tab\tand\nnewline",
    "emoji 🙂 here", "under_score-dash", "ＡＢＣ１２", "",
]


@pytest.mark.parametrize("text", TOKEN_TABLE)
def test_tokenizer_matches_host_rules(text):
    assert _tokenize(text) == re.findall(r"\w+", text.lower())


def test_rank_scores_and_order():
    one = [d("weather")]
    assert rank_descriptors("weather", one) == one
    docs = [d("a", "x"), d("b", "weather now"), d("c", "weather"), d("d", "weather now")]
    assert [x.name for x in rank_descriptors("Weather", docs)] == ["c", "b", "d"]
    assert rank_descriptors("weather", docs, top_k=0) == []
    assert [x.name for x in rank_descriptors("weather", docs, top_k=-1)] == ["c", "b"]
    assert rank_descriptors("weather", docs)[0] is docs[2]
    none_desc = ToolDescriptor("forecast", "1", ToolCategory.CUSTOM, "p", None, tags=["weather", 3])
    assert rank_descriptors("weather", [none_desc]) == [none_desc]
    with pytest.raises(ValueError, match="^selection query is empty$"):
        rank_descriptors("?!", [])
    assert rank_descriptors("weather", []) == []


class RecordingRuntime:
    def __init__(self, result):
        self.result = result
        self.seen = []

    async def execute(self, call, context, provider=None):
        self.seen.append((call, context, provider))
        return self.result


async def test_provider_backed_tool_call_shape():
    desc = ToolDescriptor("calc", "1", ToolCategory.CUSTOM, "p", "Calculator", input_schema={"type": "object"},
                          required_permissions=["a"], required=True)
    rt = RecordingRuntime(ToolRuntimeResult("x", "calc", True, output=None))
    t = ProviderBackedTool(rt, desc)
    assert (t.name, t.description, t.required, t.required_permissions) == ("calc", "Calculator", False, ["a"])
    assert t.input_schema is desc.input_schema and t.output_schema == {"type": "object"}
    assert await t.execute(a=1) is None
    await t.execute()
    (c1, ctx1, prov1), (c2, ctx2, _) = rt.seen
    assert re.fullmatch(r"select_[0-9a-f]{12}", c1.id) and c1.id != c2.id
    assert c1.name == "calc" and c1.arguments == {"a": 1} and prov1 == "p"
    assert ctx1.user_permissions == ["*"] and ctx1.request_id == c1.id and ctx1.cancellation_token.is_cancelled is False
    desc.provider = ""
    await t.execute()
    assert rt.seen[-1][2] is None
    assert ProviderBackedTool(rt, desc, required=True, permissions=("x",)).required is True


@pytest.mark.parametrize("message,code,reason", [("boom", "E", "boom"), (None, "ToolTimeoutError", "ToolTimeoutError"),
                                                  (None, None, "tool failed"), ("", "", "tool failed")])
async def test_provider_backed_failures(message, code, reason):
    desc = ToolDescriptor("calc", "1", ToolCategory.CUSTOM, "p", "d")
    t = ProviderBackedTool(RecordingRuntime(ToolRuntimeResult("x", "calc", False, error_code=code, error_message=message)), desc)
    with pytest.raises(ToolExecutionError) as e:
        await t.execute()
    assert str(e.value) == f"Execution failed for tool 'calc': {reason}"


async def test_provider_backed_through_real_runtime():
    desc = ToolDescriptor("t", "1", ToolCategory.CUSTOM, "fake", "d", required_permissions=["tool:t:run"])
    reg = ToolProviderRegistry()
    reg.register(FakeProvider(tools={"t": lambda **kw: kw}, descriptors={"t": desc}))
    rt = ToolRuntime(reg)
    assert await ProviderBackedTool(rt, desc).execute(n=2) == {"n": 2}
    with pytest.raises(ToolPermissionDeniedError):
        await ProviderBackedTool(rt, desc, permissions=()).execute()
