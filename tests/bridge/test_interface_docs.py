"""The members of abstract interfaces and structural protocols carry the docstrings their bind
functions give them, as help() and editors show them."""
import inspect

import pytest


@pytest.mark.parametrize("module, cls, member, text", [
    # An abstract property (abc.abstractproperty, a property subclass) keeps its text on every
    # Python version, and stays abstract.
    ("quarlo.tools.base", "Tool", "name", "The tool's name, unique in a registry."),
    ("quarlo.runtime.prompt.components.base", "PromptComponent", "priority", "The placement key: lower comes first."),
    # Protocol members: a read-only property, a plain method and an asynchronous one.
    ("quarlo.memory.scoring", "Scorable", "content", "The entry's text"),
    ("quarlo.memory.writer", "PIIDetector", "mask", "`text` with its PII masked."),
    ("quarlo.swarm.interfaces.consensus", "ConsensusStrategy", "decide", "Judges the Vote list"),
])
def test_interface_member_has_its_docstring(module, cls, member, text):
    owner = getattr(__import__(module, fromlist=[cls]), cls)
    raw = vars(owner)[member]
    doc = inspect.getdoc(raw)
    assert doc is not None and text in doc
    if isinstance(raw, property) and "abstract" in type(raw).__name__:
        assert member in owner.__abstractmethods__
