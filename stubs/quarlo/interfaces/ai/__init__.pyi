"""Interfaces of AI services, one module per service: agent, embedding, knowledge, llm_provider, mcp, memory, rag, tool, workflow."""
from . import (agent as agent, embedding as embedding, knowledge as knowledge, llm_provider as llm_provider,
               mcp as mcp, memory as memory, rag as rag, tool as tool, workflow as workflow)

__all__ = ["agent", "embedding", "knowledge", "llm_provider", "mcp", "memory", "rag", "tool", "workflow"]
