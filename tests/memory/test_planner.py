import asyncio
import json

import pytest

from quarlo.memory.planner import LLMPlanner


class _Recorder:
    """A provider that records the prompt and answers with text that is no plan."""

    def __init__(self):
        self.prompts = []

    async def complete(self, prompt, **kwargs):
        self.prompts.append(prompt)
        return "no plan here"


# The context goes into the prompt as json.dumps writes it.
@pytest.mark.parametrize("context", [
    {"customer_name": "Zo\u00eb \u65e5\u672c \U0001f600", "score": 0.1 + 0.2, "big": 1e16, "small": 1.5e-05},
    {"filters": {"a": [1, 2.5, None, True, ("t", "u")]}, 3: "int key", "quote": "\"\\\n\x00"},
    {"nan": float("nan"), "inf": float("inf")},
])
def test_llm_planner_prompt_holds_the_context_as_json_dumps_writes_it(context):
    provider = _Recorder()
    asyncio.run(LLMPlanner(provider).plan("who?", context))
    assert provider.prompts[0].endswith(json.dumps(context) + "\n\nwho?")


def test_llm_planner_context_json_cannot_write_reaches_the_caller():
    with pytest.raises(TypeError, match="^Object of type object is not JSON serializable$"):
        asyncio.run(LLMPlanner(_Recorder()).plan("who?", {"x": object()}))
