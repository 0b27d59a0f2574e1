import pytest

from quarlo.runtime.prompt.components.base import PromptComponent
from quarlo.runtime.prompt.components.registry import PromptComponentRegistry
from quarlo.runtime.prompt.types import PromptSegment


class Comp(PromptComponent):
    """A test component: renders `text` (None renders nothing), or raises `fail`."""

    def __init__(self, name, priority, text=None, *, required=False, capabilities=None, fail=None, seg_priority=None,
                 estimate=None):
        self._name, self._priority, self.text = name, priority, text
        self._required, self._caps, self.fail = required, capabilities, fail
        self.seg_priority, self.estimate, self.calls = seg_priority, estimate, 0

    name = property(lambda self: self._name)
    priority = property(lambda self: self._priority)
    required = property(lambda self: self._required)
    capability_filter = property(lambda self: self._caps)

    def render(self, context):
        self.calls += 1
        if self.fail is not None:
            raise self.fail
        if self.text is None:
            return None
        return PromptSegment(self._name, self.text,
                             priority=self._priority if self.seg_priority is None else self.seg_priority,
                             token_estimate=self.estimate if self.estimate is not None else len(self.text) // 4)


@pytest.fixture
def registry_of():
    def make(*components):
        r = PromptComponentRegistry()
        for c in components:
            r.register(c)
        return r
    return make


class Obj:
    """A runtime object with the given attributes."""

    def __init__(self, **kw):
        self.__dict__.update(kw)
