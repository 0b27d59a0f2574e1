"""The node kinds of the workflow engine and the helpers they rest on."""
from quarlo.runtime.workflow.nodes.common import (MissingKeyError as MissingKeyError, fail as fail,
                                                  resolve as resolve, scope as scope)
from quarlo.runtime.workflow.nodes.agent import AgentNode as AgentNode
from quarlo.runtime.workflow.nodes.decision import DecisionNode as DecisionNode
from quarlo.runtime.workflow.nodes.human_approval import HumanApprovalNode as HumanApprovalNode
from quarlo.runtime.workflow.nodes.knowledge import KnowledgeNode as KnowledgeNode
from quarlo.runtime.workflow.nodes.memory import MemoryNode as MemoryNode
from quarlo.runtime.workflow.nodes.model import ModelNode as ModelNode
from quarlo.runtime.workflow.nodes.prompt import PromptNode as PromptNode
from quarlo.runtime.workflow.nodes.tool import ToolNode as ToolNode

__all__ = ["AgentNode", "ToolNode", "MemoryNode", "KnowledgeNode", "PromptNode", "ModelNode", "DecisionNode", "HumanApprovalNode", "resolve", "fail", "scope"]
