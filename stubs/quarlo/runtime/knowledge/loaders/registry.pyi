"""The loader registry: which loader reads a document spec (by file extension, or the web loader for a URL)."""
from typing import Any

from quarlo.runtime.knowledge.loaders.base import LoadedDocument

class LoaderRegistry:
    """Loaders by file extension (lower case, without leading dots) and one web loader for http(s) URLs. A path whose suffix has no loader fails with "No loader for extension ...": register_extension("debian", TextLoader()) adds one, and KnowledgeRuntime(loader_registry=...) uses the registry."""
    def __init__(self) -> None: ...
    @property
    def _by_extension(self) -> dict[str, Any]: ...
    @property
    def _web(self) -> Any: ...
    def register_extension(self, extension: str, loader: Any) -> None:
        """Files `loader` under the extension (".TXT", "txt" and "..txt" all give "txt"), replacing an earlier one."""
    def register_web(self, loader: Any) -> None:
        """Makes `loader` the loader of url specs, replacing an earlier one."""
    def resolve(self, spec: dict[str, Any]) -> tuple[Any, str]:
        """(loader, source) for a spec: the web loader and the url for a non-empty http(s) "url", else the loader of
        the "path" extension and the path text (a str, or bytes or an os.PathLike read as os.fsdecode(os.fspath(p))
        reads it; TypeError for another type). ValueError for another scheme, a missing web loader, a spec with
        neither, or an extension without a loader. A path may name any readable file: pass only paths you trust."""
    async def load_spec(self, spec: dict[str, Any]) -> LoadedDocument:
        """Awaits the chosen loader's load(source) and returns its LoadedDocument."""

def default_loader_registry() -> LoaderRegistry:
    """A new registry with new instances of the system's loaders: text (txt, md, markdown), HTML (html,
    htm), PDF, CSV, JSON, DOCX, XLSX and the web loader with a default WebFetcher."""

__all__ = ["LoaderRegistry", "default_loader_registry"]
