import enum
from typing import Any, ClassVar, NamedTuple, Optional

from quarlo.observability.config import ObservabilityConfig

class Environment(enum.StrEnum):
    DEVELOPMENT = "development"
    STAGING = "staging"
    PRODUCTION = "production"
    TESTING = "testing"

class ValidationError(ValueError):
    title: str
    errors: list[dict[str, Any]]

class FieldInfo(NamedTuple):
    name: str
    annotation: str
    required: bool
    default: Any

class LoggingConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    level: str
    format: str
    output: str
    file_path: Optional[str]
    def __init__(self, *, level: str = "INFO", format: str = "json", output: str = "stdout", file_path: Optional[str] = None, **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> LoggingConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class ProviderConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    api_key: Optional[str]
    model: str
    timeout: float
    max_retries: int
    def __init__(self, *, api_key: Optional[str] = None, model: str = "gpt-4", timeout: float = 30.0, max_retries: int = 3, **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> ProviderConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class AgentConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    provider: str
    model: str
    temperature: float
    max_tokens: int
    def __init__(self, *, provider: str = "openai", model: str = "gpt-4", temperature: float = 0.7, max_tokens: int = 1000, **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> AgentConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class MemoryConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    backend: Optional[str]
    url: Optional[str]
    options: dict[str, Any]
    def __init__(self, *, backend: Optional[str] = None, url: Optional[str] = None, options: dict[str, Any] = ..., **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> MemoryConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class KnowledgeConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    options: dict[str, Any]
    def __init__(self, *, options: dict[str, Any] = ..., **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> KnowledgeConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class PredictionConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    options: dict[str, Any]
    def __init__(self, *, options: dict[str, Any] = ..., **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> PredictionConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class ToolConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    enabled: bool
    timeout: float
    def __init__(self, *, enabled: bool = True, timeout: float = 30.0, **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> ToolConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class EventConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    enabled: bool
    backend: str
    def __init__(self, *, enabled: bool = True, backend: str = "memory", **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> EventConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class MiddlewareConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    enabled: bool
    def __init__(self, *, enabled: bool = True, **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> MiddlewareConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class VectorDBConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    backend: str
    url: Optional[str]
    collection: str
    distance_metric: str
    index_type: str
    def __init__(self, *, backend: str = "memory", url: Optional[str] = None, collection: str = "quarlo", distance_metric: str = "cosine", index_type: str = "hnsw", **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> VectorDBConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class GraphDBConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    backend: str
    url: Optional[str]
    database: str
    encrypted: bool
    def __init__(self, *, backend: str = "memory", url: Optional[str] = None, database: str = "neo4j", encrypted: bool = False, **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> GraphDBConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class SearchConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    backend: str
    url: Optional[str]
    index_name: str
    analyzers: list[str]
    def __init__(self, *, backend: str = "memory", url: Optional[str] = None, index_name: str = "quarlo", analyzers: list[str] = ..., **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> SearchConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class Config:
    model_fields: ClassVar[dict[str, FieldInfo]]
    app_name: str
    version: str
    environment: Environment
    debug: bool
    host: str
    port: int
    logging: LoggingConfig
    providers: dict[str, ProviderConfig]
    agents: dict[str, AgentConfig]
    memory: MemoryConfig
    knowledge: KnowledgeConfig
    prediction: PredictionConfig
    tools: ToolConfig
    events: EventConfig
    middleware: MiddlewareConfig
    vectordb: VectorDBConfig
    graphdb: GraphDBConfig
    search: SearchConfig
    swarm: dict[str, Any]
    observability: ObservabilityConfig
    def __init__(self, *, app_name: str = "quarlo", version: str = "1.0.0", environment: Environment | str = ..., debug: bool = False, host: str = "0.0.0.0", port: int = 8000, logging: Any = ..., providers: Any = ..., agents: Any = ..., memory: Any = ..., knowledge: Any = ..., prediction: Any = ..., tools: Any = ..., events: Any = ..., middleware: Any = ..., vectordb: Any = ..., graphdb: Any = ..., search: Any = ..., swarm: dict[str, Any] = ..., observability: Any = ...) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> Config: ...
    def model_dump(self) -> dict[str, Any]: ...
