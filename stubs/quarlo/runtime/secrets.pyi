"""Secret references (SecretRef) and the application-supplied store that resolves them (SecretStore)."""
import abc

class SecretStore(abc.ABC):
    """Where an application keeps its secrets. Implement `get`; the system ships no store."""
    @abc.abstractmethod
    async def get(self, source: str, name: str) -> str:
        """The value of secret `name` held by `source`."""

class SecretRef:
    """Names a secret by its `name` inside a `source` of a SecretStore. It holds no secret value, so its
    text form shows nothing secret; `resolve` asks the store for the value on every call."""
    name: str
    source: str
    def __init__(self, name: str, source: str) -> None: ...
    async def resolve(self, store: SecretStore) -> str:
        """Awaits store.get(source, name) and returns its value unchanged; nothing is cached."""
