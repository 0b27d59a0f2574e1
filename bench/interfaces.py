"""Published interfaces and the agent base.

Import: a fresh interpreter imports `quarlo.interfaces` (which loads `quarlo.interfaces.ai` with its
nine modules, the agents package and the result models), timed from just before the import
statement, after the modules of other subsystems that it re-exports from are loaded (the extension,
the LLM provider and tool interfaces, the core records and registry, the agent errors, the plugins
package). Peer: the same nine abstract-class modules, the agent base and the result records written
in plain Python (abc.ABC classes, dataclasses) and byte-compiled, imported the same way after a
plain-Python module holding the re-exported LLMProvider, Tool and ToolResult. Goal: at most 1.0x
the peer's time.

Calls: 100,000 subclass checks (`issubclass` and `isinstance` against MCPServer and Agent) and
100,000 `create` calls (look-up in an AgentRegistry, `cls(**options)`), against the same steps in
plain Python (abc.ABC classes; a dict registry with the membership test, the look-up and the call).
Goal: at most the plain-Python time.

Rounds alternate; figures are best and median, in milliseconds.
"""
import compileall
import pathlib
import statistics
import subprocess
import sys
import tempfile
import textwrap

from _peers import alternate

ROUNDS = 7
N = 100_000

PEER_MODULES = {
    "__init__": """
        from .ai.llm_provider import LLMProvider
        from .models import (CompletionResult, Document, EmbeddingResult, HealthStatus, IngestResult,
                             RetrievalResult, SearchResult, ToolResult, Vector)
        __all__ = ["LLMProvider", "CompletionResult", "Document", "EmbeddingResult", "HealthStatus",
                   "IngestResult", "RetrievalResult", "SearchResult", "ToolResult", "Vector"]
    """,
    "bases": """
        from abc import ABC, abstractmethod
        from typing import Any
        class Agent(ABC):
            @abstractmethod
            async def run(self, input: str, **kwargs: Any) -> str: ...
            @abstractmethod
            async def stream(self, input: str, **kwargs: Any): ...
    """,
    "../pydeps": """
        from abc import ABC, abstractmethod
        from dataclasses import dataclass
        from typing import Any, Optional
        @dataclass
        class ToolResult:
            call_id: str
            content: Any = None
            error: Optional[str] = None
        class LLMProvider(ABC):
            @abstractmethod
            async def complete(self, prompt: str, **kwargs: Any) -> str: ...
            @abstractmethod
            def stream(self, prompt: str, **kwargs: Any): ...
            @abstractmethod
            async def embed(self, text: str) -> list: ...
        class Tool(ABC):
            @property
            @abstractmethod
            def name(self) -> str: ...
            @property
            @abstractmethod
            def description(self) -> str: ...
            @abstractmethod
            async def execute(self, **kwargs: Any) -> Any: ...
    """,
    "models": """
        import enum
        from dataclasses import dataclass, field
        from typing import Any, Optional
        class HealthStatus(str, enum.Enum):
            UNKNOWN = "unknown"; HEALTHY = "healthy"; DEGRADED = "degraded"; UNHEALTHY = "unhealthy"; ERROR = "error"
        from pydeps import ToolResult
        @dataclass
        class CompletionResult:
            text: str
            model: str = ""
            tokens_input: int = 0
            tokens_output: int = 0
            finish_reason: Optional[str] = None
        @dataclass
        class EmbeddingResult:
            vector: list
            model: str = ""
            tokens: int = 0
        @dataclass
        class SearchResult:
            id: str
            score: float
            metadata: dict = field(default_factory=dict)
        @dataclass
        class Vector:
            id: str
            values: list
            metadata: dict = field(default_factory=dict)
        @dataclass
        class Document:
            id: str
            content: str
            metadata: dict = field(default_factory=dict)
        @dataclass
        class RetrievalResult:
            content: str
            score: float
            document_id: Optional[str] = None
            metadata: dict = field(default_factory=dict)
        @dataclass
        class IngestResult:
            documents_added: int = 0
            documents_failed: int = 0
            errors: list = field(default_factory=list)
    """,
    "ai/__init__": """
        from . import agent, embedding, knowledge, llm_provider, mcp, memory, rag, tool, workflow
        __all__ = ["agent", "embedding", "knowledge", "llm_provider", "mcp", "memory", "rag", "tool", "workflow"]
    """,
    "ai/agent": "from ..bases import Agent\n__all__ = ['Agent']\n",
    "ai/llm_provider": "from pydeps import LLMProvider\n__all__ = ['LLMProvider']\n",
    "ai/tool": "from pydeps import Tool\n__all__ = ['Tool']\n",
    "ai/embedding": """
        from abc import ABC, abstractmethod
        class EmbeddingProvider(ABC):
            @abstractmethod
            async def embed(self, texts: list) -> list: ...
            @abstractmethod
            def dimension(self) -> int: ...
    """,
    "ai/knowledge": """
        from abc import ABC, abstractmethod
        from typing import Any, Optional
        class KnowledgeProvider(ABC):
            @abstractmethod
            async def query(self, question: str, context: Optional[dict] = None) -> Any: ...
    """,
    "ai/mcp": """
        from abc import ABC, abstractmethod
        from typing import Any
        class MCPServer(ABC):
            @abstractmethod
            async def list_tools(self) -> list: ...
            @abstractmethod
            async def call_tool(self, name: str, arguments: dict) -> Any: ...
    """,
    "ai/memory": """
        import warnings
        from abc import ABC, abstractmethod
        from typing import Any, Optional
        class MemoryBackend(ABC):
            def __init_subclass__(cls, **kwargs):
                super().__init_subclass__(**kwargs)
                warnings.warn(f"{cls.__module__}.{cls.__qualname__} subclasses the DEPRECATED ...",
                              DeprecationWarning, stacklevel=2)
            @abstractmethod
            async def store(self, key: str, value: Any, **kwargs: Any) -> None: ...
            @abstractmethod
            async def retrieve(self, key: str) -> Optional[Any]: ...
            @abstractmethod
            async def search(self, query: str, limit: int = 10) -> list: ...
            @abstractmethod
            async def delete(self, key: str) -> bool: ...
    """,
    "ai/rag": """
        from abc import ABC, abstractmethod
        from ..models import Document, IngestResult, RetrievalResult
        class RAGPipeline(ABC):
            @abstractmethod
            async def ingest(self, documents: list) -> IngestResult: ...
            @abstractmethod
            async def retrieve(self, query: str, top_k: int = 5) -> list: ...
            @abstractmethod
            async def generate(self, query: str, context: list) -> str: ...
    """,
    "ai/workflow": """
        from abc import ABC, abstractmethod
        from typing import Any
        class Workflow(ABC):
            @abstractmethod
            async def execute(self, input: Any) -> Any: ...
            @abstractmethod
            def steps(self) -> list: ...
    """,
}

QUARLO_DEPS = ("import quarlo, quarlo.providers.base, quarlo.tools.base, quarlo.core.types, quarlo.core.registry, "
               "quarlo.errors.agent, quarlo.plugins")

PROBE = """
import sys, time
{warm}
t0 = time.perf_counter()
import {target}
print(time.perf_counter() - t0)
"""


def write_peer(root):
    pkg = pathlib.Path(root) / "pyinterfaces"
    for name, text in PEER_MODULES.items():
        path = pkg / (name + ".py")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
    compileall.compile_dir(root, quiet=1)


def import_time(target, warm, path):
    env_path = ":".join(p for p in sys.path if p)
    out = subprocess.run([sys.executable, "-c", PROBE.format(warm=warm, target=target)], capture_output=True,
                         text=True, check=True, cwd=path, env={"PYTHONPATH": env_path})
    return float(out.stdout)


def import_rounds(path):
    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(import_time("quarlo.interfaces", QUARLO_DEPS, path))
        theirs.append(import_time("pyinterfaces", "import abc, dataclasses, enum, typing, warnings, pydeps", path))
    return ours, theirs


def call_cases():
    import quarlo.agents.factory as factory
    from quarlo.agents import Agent, AgentRegistry
    from quarlo.interfaces.ai.mcp import MCPServer

    class Echo(Agent):
        def __init__(self, prefix=">"):
            self.prefix = prefix

        async def run(self, input, **kwargs):
            return input

        async def stream(self, input, **kwargs):
            yield input

    class Server(MCPServer):
        async def list_tools(self):
            return []

        async def call_tool(self, name, arguments):
            return None

    registry = AgentRegistry()
    registry.register("echo", Echo)
    create = factory.create

    import abc

    class PyAgent(abc.ABC):
        @abc.abstractmethod
        async def run(self, input, **kwargs): ...

        @abc.abstractmethod
        async def stream(self, input, **kwargs): ...

    class PyServer(abc.ABC):
        @abc.abstractmethod
        async def list_tools(self): ...

        @abc.abstractmethod
        async def call_tool(self, name, arguments): ...

    class PyEcho(PyAgent):
        def __init__(self, prefix=">"):
            self.prefix = prefix

        async def run(self, input, **kwargs):
            return input

        async def stream(self, input, **kwargs):
            yield input

    class PyImpl(PyServer):
        async def list_tools(self):
            return []

        async def call_tool(self, name, arguments):
            return None

    py_registry = {"echo": PyEcho}

    class NotFound(Exception):
        pass

    def py_create(name, registry=None, **kwargs):
        chosen = registry if registry else py_registry
        if name not in chosen:
            raise NotFound(name)
        agent_class = chosen[name]
        return agent_class(**kwargs)

    echo, py_echo = Echo(), PyEcho()

    def q_checks():
        for _ in range(N):
            issubclass(Server, MCPServer) and isinstance(echo, Agent)

    def p_checks():
        for _ in range(N):
            issubclass(PyImpl, PyServer) and isinstance(py_echo, PyAgent)

    def q_create():
        for _ in range(N):
            create("echo", registry, prefix="$")

    def p_create():
        for _ in range(N):
            py_create("echo", py_registry, prefix="$")

    assert type(create("echo", registry, prefix="$")) is Echo and type(py_create("echo", None, prefix="$")) is PyEcho
    return {"quarlo checks": q_checks, "python checks": p_checks, "quarlo create": q_create,
            "python create": p_create}


def fmt(name, times):
    return f"  {name:16s} best {min(times) * 1e3:8.2f} ms  median {statistics.median(times) * 1e3:8.2f} ms"


def main():
    with tempfile.TemporaryDirectory() as root:
        write_peer(root)
        ours, theirs = import_rounds(root)
    print("Fresh import of the interfaces (after the package itself is loaded)")
    print(fmt("quarlo", ours))
    print(fmt("plain Python", theirs))
    print(f"  ratio (best): {min(ours) / min(theirs):.2f}x   goal <= 1.0x")
    results = alternate(call_cases(), ROUNDS)
    print(f"Subclass checks and create, {N:,} each")
    for name, (best, median) in results.items():
        print(f"  {name:16s} best {best * 1e3:8.2f} ms  median {median * 1e3:8.2f} ms")
    print(f"  checks ratio (best): {results['quarlo checks'][0] / results['python checks'][0]:.2f}x   "
          f"create ratio (best): {results['quarlo create'][0] / results['python create'][0]:.2f}x   goal <= 1.0x")


if __name__ == "__main__":
    main()
