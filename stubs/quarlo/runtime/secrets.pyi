import abc

class SecretStore(abc.ABC):
    @abc.abstractmethod
    async def get(self, source: str, name: str) -> str: ...

class SecretRef:
    name: str
    source: str
    def __init__(self, name: str, source: str) -> None: ...
    async def resolve(self, store: SecretStore) -> str: ...
