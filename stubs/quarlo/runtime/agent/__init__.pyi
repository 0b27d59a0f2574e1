"""Agents: records, interfaces, the conversation store, the loops and the agent runtime."""
from quarlo.errors.agent import (AgentCancellationError as AgentCancellationError,
                                 AgentExecutionError as AgentExecutionError,
                                 AgentMaxIterationsError as AgentMaxIterationsError,
                                 AgentTimeoutError as AgentTimeoutError)
from quarlo.runtime.agent.contracts import (AgentChunk as AgentChunk, AgentContext as AgentContext,
                                            AgentDescriptor as AgentDescriptor, AgentRequest as AgentRequest,
                                            AgentResult as AgentResult, AgentStatus as AgentStatus,
                                            AgentType as AgentType, AgentUsage as AgentUsage,
                                            ToolCallRecord as ToolCallRecord)
from quarlo.runtime.agent.conversation import InMemoryConversationManager as InMemoryConversationManager
from quarlo.runtime.agent.interfaces import (AgentEvaluator as AgentEvaluator, AgentLoop as AgentLoop,
                                             AgentPlanner as AgentPlanner, AgentReflector as AgentReflector,
                                             AgentRuntimeInterface as AgentRuntimeInterface,
                                             ConversationManager as ConversationManager,
                                             SwarmCoordinator as SwarmCoordinator)
from quarlo.runtime.agent.loops import ChatLoop as ChatLoop, ReActLoop as ReActLoop, ToolCallingLoop as ToolCallingLoop
from quarlo.runtime.agent.observability import AgentObservability as AgentObservability
from quarlo.runtime.agent.runtime import AgentRuntime as AgentRuntime

__all__ = [
    "AgentChunk",
    "AgentContext",
    "AgentDescriptor",
    "AgentRequest",
    "AgentResult",
    "AgentStatus",
    "AgentType",
    "AgentUsage",
    "ToolCallRecord",
    "AgentCancellationError",
    "AgentExecutionError",
    "AgentMaxIterationsError",
    "AgentTimeoutError",
    "AgentEvaluator",
    "AgentLoop",
    "AgentPlanner",
    "AgentReflector",
    "AgentRuntimeInterface",
    "ConversationManager",
    "SwarmCoordinator",
    "InMemoryConversationManager",
    "ChatLoop",
    "ReActLoop",
    "ToolCallingLoop",
    "AgentRuntime",
    "AgentObservability",
]
