from quarlo.config.base import (AgentConfig as AgentConfig, Config as Config, Environment as Environment,
                                EventConfig as EventConfig, KnowledgeConfig as KnowledgeConfig,
                                LoggingConfig as LoggingConfig, MemoryConfig as MemoryConfig,
                                MiddlewareConfig as MiddlewareConfig, ProviderConfig as ProviderConfig,
                                ToolConfig as ToolConfig)
from quarlo.config.loader import ConfigLoader as ConfigLoader

__all__ = ["AgentConfig", "Config", "ConfigLoader", "Environment", "EventConfig", "KnowledgeConfig", "LoggingConfig",
           "MemoryConfig", "MiddlewareConfig", "ProviderConfig", "ToolConfig"]
