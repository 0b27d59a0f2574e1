import pytest

from quarlo.runtime.reflection.types import models
from quarlo.runtime.reflection.types.enums import ReflectionType


@pytest.fixture
def full_context():
    """A context holding all five sub-contexts and some metadata."""
    return models.ReflectionContext(
        execution_id="run-1",
        reflection_type=ReflectionType.SELF,
        goal_context=models.GoalContext(goal_id="g"),
        agent_context=models.AgentContext(agent_id="a"),
        tool_context=models.ToolContext(),
        knowledge_context=models.KnowledgeContext(),
        memory_context=models.MemoryContext(),
        metadata={"k": 1},
    )
