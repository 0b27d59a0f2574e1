"""The embedding contract of the knowledge base: EmbeddingContract, EmbeddingResult, EmbeddingRegistry."""
import abc

class EmbeddingResult:
    """The vectors one embed call produced (immutable)."""
    @property
    def vectors(self) -> list[list[float]]:
        """The vectors one embed call produced, each a list of floats."""
    @property
    def model(self) -> str:
        """The name of the model that produced them."""
    @property
    def dimensions(self) -> int:
        """The length of each vector."""
    @property
    def tokens_used(self) -> int:
        """The tokens the provider consumed for the call; 0 when it reports none."""
    def __init__(self, vectors: list[list[float]], model: str, dimensions: int, tokens_used: int = 0) -> None: ...
    def __hash__(self) -> int: ...

class EmbeddingContract(abc.ABC):
    """An embedding provider: turns texts into vectors. Every member is abstract."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The provider's name; the registry files it under this name."""
    @property
    @abc.abstractmethod
    def dimensions(self) -> int:
        """The length of the vectors the provider produces."""
    @abc.abstractmethod
    async def embed(self, texts: list[str]) -> EmbeddingResult:
        """The vectors of `texts`, as an EmbeddingResult."""
    @abc.abstractmethod
    async def embed_single(self, text: str) -> list[float]:
        """The vector of one text."""

class EmbeddingRegistry:
    """Embedding providers by name, in first-registration order; the default is the provider under the earliest name."""
    def __init__(self) -> None: ...
    def register(self, provider: EmbeddingContract) -> None:
        """Files `provider` under its `name` (read now), replacing one of the same name in place."""
    def get(self, name: str) -> EmbeddingContract:
        """The provider filed under `name`; KeyError when there is none."""
    def all(self) -> dict[str, EmbeddingContract]:
        """A new dict of name to provider, in registration order."""
    def default(self) -> EmbeddingContract | None:
        """The provider under the earliest registered name, or None when the registry is empty."""
    @property
    def _providers(self) -> dict[str, EmbeddingContract]: ...

__all__ = ["EmbeddingContract", "EmbeddingRegistry", "EmbeddingResult"]
