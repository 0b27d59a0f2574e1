"""Configuration: the validated schema `Config` and the YAML/JSON loader `ConfigLoader`.

- Environment variables QUARLO_<FIELD> name top-level fields only and replace the whole field
  (QUARLO_DEBUG=yes works; QUARLO_LOGGING__LEVEL is ignored; QUARLO_LOGGING=DEBUG replaces the
  logging section with a text and is refused with ConfigValidationError).
- The `providers` and `agents` sections are validated but read by nothing (a warning is logged on
  quarlo.config.honesty): agents, delegation and swarms get their provider in code, e.g.
  AgentRuntime(provider=...); without one an agent's result has status "error" and the output
  "No LLM provider configured for ChatLoop" (or its loop).
- logging.output "file" (with file_path) writes to that file; any other output is standard output.
  The engine's own log lines go there directly, not through Python's logging."""
from quarlo.config.base import (AgentConfig as AgentConfig, Config as Config, Environment as Environment,
                                EventConfig as EventConfig, KnowledgeConfig as KnowledgeConfig,
                                LoggingConfig as LoggingConfig, MemoryConfig as MemoryConfig,
                                MiddlewareConfig as MiddlewareConfig, ProviderConfig as ProviderConfig,
                                ToolConfig as ToolConfig)
from quarlo.config.loader import ConfigLoader as ConfigLoader

__all__ = ["AgentConfig", "Config", "ConfigLoader", "Environment", "EventConfig", "KnowledgeConfig", "LoggingConfig",
           "MemoryConfig", "MiddlewareConfig", "ProviderConfig", "ToolConfig"]
