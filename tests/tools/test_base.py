import pytest

from quarlo.tools import Tool


class Minimal(Tool):
    @property
    def name(self):
        return "minimal"

    @property
    def description(self):
        return "Minimal tool"

    async def execute(self, **kwargs):
        return kwargs


async def test_defaults_are_fresh():
    t = Minimal()
    assert t.input_schema == {"type": "object", "properties": {}}
    assert t.output_schema == {"type": "object"}
    assert t.annotations == {} and t.required is False and t.required_permissions == []
    t.input_schema["properties"]["x"] = {}
    t.required_permissions.append("p")
    assert t.input_schema == {"type": "object", "properties": {}} and t.required_permissions == []
    assert await t.execute(a=1) == {"a": 1}


def test_abstract_members_must_be_defined():
    with pytest.raises(TypeError):
        Tool()

    class NoExecute(Tool):
        @property
        def name(self):
            return "n"

        @property
        def description(self):
            return "d"

    with pytest.raises(TypeError):
        NoExecute()
