"""Instructions to make one record from Python, counted by valgrind's callgrind, against slotted
dataclasses of the same fields and defaults.

Each side runs in a process of its own under callgrind twice, making the record SHORT and LONG times
after a warm-up; the figure is the difference of the two totals over the difference of the counts, so
the process start, the imports and the warm-up cancel out and every loop step counts, the collections
that run meanwhile included. The records made are dropped at once, as a caller that builds and hands
on one would drop it.

- NodeOutput("a", True): two fields given, five defaults (two of them fresh dicts). The peer: a
  slotted dataclass with the same fields, `field(default_factory=dict)` for the dicts.
- ToolDescriptor("search", "1.0", ToolCategory.CUSTOM, "p", "Search", input_schema=SCHEMA): five
  fields given and the input schema, seventeen defaults (fresh lists and dicts, a fresh default
  capability record of fifteen flags and numbers, two timestamps read from the clock). The peer: slotted
  dataclasses of the same fields (a frozen one for the capability), the timestamps made by
  `datetime.now(timezone.utc)` as default factories.

Both sides' records are checked equal, field by field (the timestamps by type), before counting.
Goals: at most the figures the records cost before the collector bookkeeping grew (NodeOutput 2,430,
ToolDescriptor 7,032 instructions on the reference machine).
"""
import datetime
import pathlib
import sys
from dataclasses import dataclass, field, fields
from typing import Any

from _peers import PyNodeOutput, instructions_per_step

HERE = pathlib.Path(__file__).resolve()
SCHEMA = {"type": "object", "properties": {"q": {"type": "string"}}}
WARM = 2_000
SHORT, LONG = 2_000, 12_000


def now():
    return datetime.datetime.now(datetime.timezone.utc)


@dataclass(slots=True, frozen=True)
class PyToolCapability:
    read_only: bool = True
    destructive: bool = False
    network_access: bool = False
    file_access: bool = False
    database_access: bool = False
    shell_access: bool = False
    deterministic: bool = True
    idempotent: bool = True
    supports_streaming: bool = False
    supports_cancellation: bool = True
    requires_confirmation: bool = False
    estimated_duration_ms: float = 0.0
    max_concurrent: int = 1
    cost_per_invocation: float = 0.0
    cost_per_token: float = 0.0


@dataclass(slots=True)
class PyToolDescriptor:
    name: str
    version: str
    category: Any
    provider: str
    description: str
    input_schema: dict = field(default_factory=dict)
    output_schema: dict = field(default_factory=dict)
    capabilities: PyToolCapability = field(default_factory=PyToolCapability)
    required_permissions: list = field(default_factory=list)
    tags: list = field(default_factory=list)
    author: str = ""
    created_at: datetime.datetime = field(default_factory=now)
    updated_at: datetime.datetime = field(default_factory=now)
    enabled: bool = True
    deprecated: bool = False
    avg_latency_ms: float = 0.0
    is_deterministic: bool = True
    supports_streaming: bool = False
    supports_cancellation: bool = True
    cost_per_invocation: float = 0.0
    cost_per_token: float = 0.0
    secrets: list = field(default_factory=list)
    required: bool = False


def makers(side):
    from quarlo.runtime.workflow import NodeOutput
    from quarlo.tools import ToolCategory, ToolDescriptor
    node_cls, tool_cls = (NodeOutput, ToolDescriptor) if side == "quarlo" else (PyNodeOutput, PyToolDescriptor)
    custom = ToolCategory.CUSTOM
    return {
        "NodeOutput": lambda: node_cls("a", True),
        "ToolDescriptor": lambda: tool_cls("search", "1.0", custom, "p", "Search", input_schema=SCHEMA),
    }


def plain(value, names):
    out = {}
    for name in names:
        v = getattr(value, name)
        if isinstance(v, datetime.datetime):
            v = type(v)
        elif hasattr(v, "__dataclass_fields__") or type(v).__name__ == "ToolCapability":
            v = plain(v, [f.name for f in fields(PyToolCapability)])
        out[name] = v
    return out


def check():
    ours, peer = makers("quarlo"), makers("peer")
    for label, cls in (("NodeOutput", PyNodeOutput), ("ToolDescriptor", PyToolDescriptor)):
        names = [f.name for f in fields(cls)]
        a, b = plain(ours[label](), names), plain(peer[label](), names)
        assert a == b, (label, a, b)


# The loops counted: the call itself in a loop of its own, no function around it.
LOOPS = {
    "NodeOutput": "for _ in range(n):\n    node_cls('a', True)\n",
    "ToolDescriptor": "for _ in range(n):\n    tool_cls('search', '1.0', custom, 'p', 'Search', input_schema=SCHEMA)\n",
}


def run(side, label, n):
    from quarlo.runtime.workflow import NodeOutput
    from quarlo.tools import ToolCategory, ToolDescriptor
    names = {"node_cls": NodeOutput if side == "quarlo" else PyNodeOutput,
             "tool_cls": ToolDescriptor if side == "quarlo" else PyToolDescriptor,
             "custom": ToolCategory.CUSTOM, "SCHEMA": SCHEMA}
    code = compile(LOOPS[label], "<loop>", "exec")
    exec(code, dict(names, n=WARM))
    exec(code, dict(names, n=n))


def per_record(side, label):
    return instructions_per_step(HERE, ["run", side, label], SHORT, LONG)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    check()
    goals = {"NodeOutput": 2_430, "ToolDescriptor": 7_032}
    print(f"instructions per record (callgrind; difference of {LONG} and {SHORT} makings after {WARM}):")
    for label in ("NodeOutput", "ToolDescriptor"):
        ours, peer = per_record("quarlo", label), per_record("peer", label)
        print(f"  {label:<15} quarlo {ours:8.0f}  slotted dataclass {peer:8.0f}  ratio {ours / peer:.2f}  "
              f"(goal <= {goals[label]}: {'met' if ours <= goals[label] else 'NOT met'})")


if __name__ == "__main__":
    main()
