from typing import Any

class KnowledgeCacheKeys:
    """Static builders of the knowledge cache keys: "kr:query:", "kr:embed:",
    "kr:source:" and "kr:chunk:"."""
    @staticmethod
    def query_result(query: str, sources: list[str] | None, strategy: str, tenant: str | None = None) -> str:
        """staticmethod(function) -> method

        Convert a function to be a static method.

        A static method does not receive an implicit first argument.
        To declare a static method, use this idiom:

             class C:
                 @staticmethod
                 def f(arg1, arg2, argN):
                     ...

        It can be called either on the class (e.g. C.f()) or on an instance
        (e.g. C().f()). Both the class and the instance are ignored, and
        neither is passed implicitly as the first argument to the method.

        Static methods in Python are similar to those found in Java or C++.
        For a more advanced concept, see the classmethod builtin."""
    @staticmethod
    def query_namespace_prefix(tenant: str | None = None) -> str:
        """staticmethod(function) -> method

        Convert a function to be a static method.

        A static method does not receive an implicit first argument.
        To declare a static method, use this idiom:

             class C:
                 @staticmethod
                 def f(arg1, arg2, argN):
                     ...

        It can be called either on the class (e.g. C.f()) or on an instance
        (e.g. C().f()). Both the class and the instance are ignored, and
        neither is passed implicitly as the first argument to the method.

        Static methods in Python are similar to those found in Java or C++.
        For a more advanced concept, see the classmethod builtin."""
    @staticmethod
    def embedding(text: str, model: str) -> str:
        """staticmethod(function) -> method

        Convert a function to be a static method.

        A static method does not receive an implicit first argument.
        To declare a static method, use this idiom:

             class C:
                 @staticmethod
                 def f(arg1, arg2, argN):
                     ...

        It can be called either on the class (e.g. C.f()) or on an instance
        (e.g. C().f()). Both the class and the instance are ignored, and
        neither is passed implicitly as the first argument to the method.

        Static methods in Python are similar to those found in Java or C++.
        For a more advanced concept, see the classmethod builtin."""
    @staticmethod
    def source_metadata(source_id: str, *, tenant: str | None = None) -> str:
        """staticmethod(function) -> method

        Convert a function to be a static method.

        A static method does not receive an implicit first argument.
        To declare a static method, use this idiom:

             class C:
                 @staticmethod
                 def f(arg1, arg2, argN):
                     ...

        It can be called either on the class (e.g. C.f()) or on an instance
        (e.g. C().f()). Both the class and the instance are ignored, and
        neither is passed implicitly as the first argument to the method.

        Static methods in Python are similar to those found in Java or C++.
        For a more advanced concept, see the classmethod builtin."""
    @staticmethod
    def chunk_content(chunk_id: str, *, tenant: str | None = None) -> str:
        """staticmethod(function) -> method

        Convert a function to be a static method.

        A static method does not receive an implicit first argument.
        To declare a static method, use this idiom:

             class C:
                 @staticmethod
                 def f(arg1, arg2, argN):
                     ...

        It can be called either on the class (e.g. C.f()) or on an instance
        (e.g. C().f()). Both the class and the instance are ignored, and
        neither is passed implicitly as the first argument to the method.

        Static methods in Python are similar to those found in Java or C++.
        For a more advanced concept, see the classmethod builtin."""

class KnowledgeCacheInvalidator:
    """Drops cached knowledge after writes: the written source's or chunk's entry, then every
    cached query result of the tenant."""
    def __init__(self, cache_provider: Any) -> None: ...
    @property
    def _cache(self) -> Any: ...
    async def on_ingest(self, source_id: str, *, tenant: str | None = None) -> None:
        """Deletes the source's metadata entry, then the tenant's query results."""
    async def on_reindex(self, source_id: str, *, tenant: str | None = None) -> None:
        """Deletes the source's metadata entry, then the tenant's query results."""
    async def on_update(self, chunk_id: str, *, tenant: str | None = None) -> None:
        """Deletes the chunk's content entry, then the tenant's query results."""
    async def on_delete(self, chunk_id: str, *, tenant: str | None = None) -> None:
        """Deletes the chunk's content entry, then the tenant's query results."""
    async def _drop_namespace_queries(self, tenant: str | None) -> None: ...

__all__ = ["KnowledgeCacheInvalidator", "KnowledgeCacheKeys"]
