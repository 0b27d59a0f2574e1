"""The configuration schema: the root record `Config`, its section records and the `Environment` enumeration. Records validate their input on construction (keywords, or a mapping through `model_validate`) and raise `ValidationError`, a ValueError, listing every offending field."""
import enum
from typing import Any, ClassVar, NamedTuple, Optional, Self

from quarlo.observability.config import ObservabilityConfig

class Environment(enum.StrEnum):
    """The deployment stage; a member equals its value text."""
    DEVELOPMENT = "development"
    STAGING = "staging"
    PRODUCTION = "production"
    TESTING = "testing"

class ValidationError(ValueError):
    """A configuration record refused its input. The text lists every offending field with its dotted location and what would be accepted; `errors` holds them as dicts with 'loc', 'msg' and 'input', and `title` names the record."""
    title: str
    errors: list[dict[str, Any]]

class FieldInfo(NamedTuple):
    """One entry of a configuration record's field table."""
    name: str
    annotation: str
    required: bool
    default: Any

class LoggingConfig:
    """The `logging` section: level name (any letter case), format, output and optional file path. `output` is "stdout" or "file" (any other value is refused); "file" needs a file_path."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    level: str
    format: str
    output: str
    file_path: Optional[str]
    def __init__(self, *, level: str = "INFO", format: str = "json", output: str = "stdout", file_path: Optional[str] = None) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class ProviderConfig:
    """One entry of the `providers` section. Its `api_key` never shows in repr or exports. Nothing reads the section: providers are passed in code."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    api_key: Optional[str]
    model: str
    timeout: float
    max_retries: int
    def __init__(self, *, api_key: Optional[str] = None, model: str = "gpt-4", timeout: float = 30.0, max_retries: int = 3) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class AgentConfig:
    """One entry of the `agents` section. Nothing reads the section: an agent's provider and model are passed in code."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    provider: str
    model: str
    temperature: float
    max_tokens: int
    def __init__(self, *, provider: str = "openai", model: str = "gpt-4", temperature: float = 0.7, max_tokens: int = 1000) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class MemoryConfig:
    """The `memory` section: backend name, URL and options. `Engine.start` refuses an option key that neither the memory pipelines nor the backend's constructor read (a constructor taking **kwargs takes any) and a number they cannot use."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    backend: Optional[str]
    url: Optional[str]
    options: dict[str, Any]
    def __init__(self, *, backend: Optional[str] = None, url: Optional[str] = None, options: dict[str, Any] = ...) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class KnowledgeConfig:
    """The `knowledge` section: the options of the knowledge runtime and its graph and community stores. `Engine.start` refuses a key they do not read and a number they cannot use."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    options: dict[str, Any]
    def __init__(self, *, options: dict[str, Any] = ...) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class PredictionConfig:
    """The `prediction` section: the options of the prediction runtime and its store. `Engine.start` refuses a key it neither reads nor knows (the loader notes the keys it knows and does not act on), and a due_default_limit, calibration_min_n or lesson_min_support that is not a positive int or None."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    options: dict[str, Any]
    def __init__(self, *, options: dict[str, Any] = ...) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class ToolConfig:
    """The `tools` section, which nothing reads; its `timeout` takes a positive finite number of seconds."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    enabled: bool
    timeout: float
    def __init__(self, *, enabled: bool = True, timeout: float = 30.0) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class EventConfig:
    """The `events` section."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    enabled: bool
    backend: str
    def __init__(self, *, enabled: bool = True, backend: str = "memory") -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class MiddlewareConfig:
    """The `middleware` section."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    enabled: bool
    def __init__(self, *, enabled: bool = True) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class VectorDBConfig:
    """The `vectordb` section."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    backend: str
    url: Optional[str]
    collection: str
    distance_metric: str
    index_type: str
    def __init__(self, *, backend: str = "memory", url: Optional[str] = None, collection: str = "quarlo", distance_metric: str = "cosine", index_type: str = "hnsw") -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class GraphDBConfig:
    """The `graphdb` section."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    backend: str
    url: Optional[str]
    database: str
    encrypted: bool
    def __init__(self, *, backend: str = "memory", url: Optional[str] = None, database: str = "neo4j", encrypted: bool = False) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class SearchConfig:
    """The `search` section."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    backend: str
    url: Optional[str]
    index_name: str
    analyzers: list[str]
    def __init__(self, *, backend: str = "memory", url: Optional[str] = None, index_name: str = "quarlo", analyzers: list[str] = ...) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class Config:
    """The validated configuration. Unknown keys are refused, at the top level and inside every section. The option maps (the `options` of memory, knowledge and prediction, the `swarm` section, an exporter entry's `options`) take any key here; `Engine.start` refuses one that nothing reads, except in the maps that are the application's own: swarm.metadata and the exporter entries other than "otel"."""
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
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""
