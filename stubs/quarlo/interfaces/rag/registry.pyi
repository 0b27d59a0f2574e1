"""The RAG retrieval registry: RetrievalRegistry."""
from quarlo.interfaces.rag.adapter import RetrievalProvider

class RetrievalRegistry:
    """Retrieval providers by provider id, in first-registration order."""
    def __init__(self) -> None: ...
    def register(self, provider: RetrievalProvider) -> None:
        """Files the provider under its provider_id (read now), replacing one of the same id in place."""
    def unregister(self, provider_id: str) -> None:
        """Removes the provider; KeyError "Provider not found: <id>" when there is none."""
    def resolve(self, provider_id: str) -> RetrievalProvider:
        """The provider filed under the id; KeyError "Provider not found: <id>" when there is none."""
    def all(self) -> list[RetrievalProvider]:
        """A new list of every provider, in the order of their ids."""
    def has(self, provider_id: str) -> bool:
        """True when a provider is filed under the id."""
