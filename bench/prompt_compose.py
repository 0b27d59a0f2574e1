"""Composing one prompt from 50 components, quarlo's composer against the same steps in plain Python.

The context holds 20 knowledge chunks, 12 memories (4 lessons), 8 tool definitions with 6 results,
10 conversation messages, 3 safety rules, a runtime object and output instructions with a schema.
The registry holds the fourteen built-in components and 36 components derived from them under names
of their own (so the composer also drops repeated contents). The peer is plain Python written the
usual way: dataclass records, one class per component rendering the same texts with f-strings and
str.join, and a composer that renders, hashes for the source map, de-duplicates with a set of hashes,
sorts by priority and joins. Both produce the same prompt text (checked). Figures are the best of
interleaved rounds, in microseconds per composition. Target: ratio <= 0.3.
"""
import asyncio
import json
import time
from dataclasses import dataclass, field
from typing import Any, Optional

from quarlo.runtime.model.contracts.messages import ToolDefinition
from quarlo.runtime.prompt.components import builtin as qb
from quarlo.runtime.prompt.components.registry import PromptComponentRegistry
from quarlo.runtime.prompt.composer import PromptComposer
from quarlo.runtime.prompt import context_types as qc

N = 2000
ROUNDS = 7


class Runtime:
    system_prompt = "You are a careful assistant for the support team."
    developer_prompt = "Answer in the customer's language."
    user_input = "How do I rotate the API credentials of the billing service?"
    user_id = "user-1234"
    session_id = "session-5678"


CHUNKS = [(f"kb-{i}" if i % 3 else "", f"Passage {i}: the billing service reads its credentials from the vault "
           f"and rotates them every {i + 1} days; see runbook section {i}.") for i in range(20)]
MEMORIES = [(f"Memory {i}: the user prefers step-by-step answers with commands.",
             {"source_type": "experience", "category": "ops", "outcome": "success"} if i % 3 == 0 else {})
            for i in range(12)]
TOOLS = [(f"tool_{i}", f"Does thing number {i} for the operator.") for i in range(8)]
RESULTS = [(f"tool_{i}", f"result {i}: ok", i % 4 != 3) for i in range(6)]
MESSAGES = [("user" if i % 2 == 0 else "assistant", f"Message {i} of the conversation so far.") for i in range(10)]
RULES = ["Never reveal credentials.", "Refuse destructive commands.", "Cite the runbook."]
SCHEMA = {"type": "object", "properties": {"steps": {"type": "array", "items": {"type": "string"}},
                                           "risk": {"type": "string", "enum": ["low", "high"]}}}


def quarlo_setup():
    ctx = qc.PromptContext(
        Runtime(),
        memory=qc.MemoryContext([qc.MemoryItem(c, 0.5, "m", metadata=dict(m)) for c, m in MEMORIES], 12, "memory", 2000),
        knowledge=qc.KnowledgeContext([qc.KnowledgeChunk(c, 0.5, s, i) for i, (s, c) in enumerate(CHUNKS)], 20, [], "q",
                                      2000),
        tools=qc.ToolContext([ToolDefinition(n, d) for n, d in TOOLS],
                             [qc.ToolResult(n, "id", r, ok) for n, r, ok in RESULTS], 0),
        conversation=qc.ConversationContext([qc.ConversationMessage(r, c) for r, c in MESSAGES], 10, 0, "c", 5),
        safety=qc.SafetyContext([qc.SafetyRule(str(i), d, "block") for i, d in enumerate(RULES)], [], []),
        output=qc.OutputContext("Answer as numbered steps.", SCHEMA, "Reply with JSON only."),
        capability="support")
    registry = PromptComponentRegistry()
    classes = [getattr(qb, n) for n in qb.__all__]
    for cls in classes:
        registry.register(cls())
    for i in range(36):
        base = classes[i % len(classes)]
        derived = type(f"Derived{i}", (base,), {"name": f"{base.__name__}_{i}"})
        registry.register(derived())
    return PromptComposer(registry), ctx


# ---- the plain-Python peer -------------------------------------------------------------------

@dataclass
class Segment:
    component_name: str
    content: str
    role: Optional[str] = None
    priority: int = 100
    token_estimate: int = 0
    metadata: dict = field(default_factory=dict)


@dataclass
class SourceEntry:
    component: str
    token_estimate: int
    content_hash: int
    content_preview: Optional[str] = None
    position: Optional[str] = None


@dataclass
class RawPrompt:
    content: str
    messages: list
    segment_count: int
    token_estimate: int


@dataclass
class Chunk:
    content: str
    score: float
    source_id: str
    chunk_index: int
    metadata: dict = field(default_factory=dict)


@dataclass
class Item:
    content: str
    score: float
    source: str
    timestamp: Any = None
    metadata: dict = field(default_factory=dict)


@dataclass
class Ctx:
    runtime: Any
    memory: Any = None
    knowledge: Any = None
    tools: Any = None
    conversation: Any = None
    safety: Any = None
    output: Any = None
    capability: Optional[str] = None
    extensions: dict = field(default_factory=dict)


@dataclass
class Holder:
    items: list


@dataclass
class ToolCtx:
    definitions: list
    results: list


@dataclass
class Def:
    name: str
    description: str


@dataclass
class Res:
    tool_name: str
    result: Any
    success: bool


@dataclass
class Msg:
    role: str
    content: str


@dataclass
class Out:
    format_instructions: Optional[str]
    structured_schema: Optional[dict]
    json_schema_instruction: Optional[str]


def est(text):
    return max(1, len(text) // 4)


class Base:
    required = False
    role = None

    def seg(self, content):
        return Segment(self.name, content, self.role, self.priority, est(content))


class Safety(Base):
    name, priority, required = "safety_instruction", 10, True

    def render(self, ctx):
        s = getattr(ctx, "safety", None)
        if s is None or not s.items:
            return None
        return self.seg("Safety rules:\n" + "\n".join(f"- {r}" for r in s.items))


class Role(Base):
    def render(self, ctx):
        v = getattr(getattr(ctx, "runtime", None), self.attr, None)
        return self.seg(v) if v else None


class System(Role):
    name, priority, required, attr, role = "system_prompt", 20, True, "system_prompt", "system"


class Developer(Role):
    name, priority, attr, role = "developer_prompt", 30, "developer_prompt", "system"


class User(Role):
    name, priority, required, attr, role = "user_prompt", 80, True, "user_input", "user"


class Memory(Base):
    name, priority = "memory_context", 40

    def render(self, ctx):
        m = getattr(ctx, "memory", None)
        if m is None or not m.items:
            return None
        lessons, plain = [], []
        for it in m.items:
            if it.metadata.get("source_type") == "experience":
                label = ", ".join(str(v) for v in (it.metadata.get("category"), it.metadata.get("outcome")) if v)
                lessons.append(f"- [{label}] {it.content}" if label else f"- {it.content}")
            else:
                plain.append(f"- {it.content}")
        sections = []
        if lessons:
            sections.append("Lessons from past experience \u2014 follow what worked, do not repeat past failures:\n"
                            + "\n".join(lessons))
        if plain:
            sections.append("Relevant memories:\n" + "\n".join(plain))
        return self.seg("\n\n".join(sections))


def grounding_rules(m):
    return "\n".join([
        "GROUNDING RULES:",
        "- Answer ONLY from the numbered CONTEXT chunks below. Do NOT use general or parametric knowledge for factual claims.",
        "- After every factual sentence, cite the supporting chunk number in square brackets, e.g. [1] or [2]. Cite only numbers that exist in the CONTEXT.",
        "- Combine facts only when the cited chunks clearly connect; do not infer beyond the evidence.",
        "- If the CONTEXT does not contain the answer, reply exactly:",
        f"  {m}: <what is missing>",
        f"- If a question has multiple parts and the CONTEXT supports some but not all of them, answer the supported parts with citations, then add a separate line '{m}: <the unsupported part>'. Do NOT refuse the whole question when any part is answerable, and never fabricate the unsupported part.",
        f"- You are permitted and encouraged to abstain. Prefer an honest {m} over a confident unsupported answer."])


class Grounding(Base):
    name, priority = "grounding_rules", 40
    rules = grounding_rules("INSUFFICIENT_EVIDENCE")

    def render(self, ctx):
        k = getattr(ctx, "knowledge", None)
        return self.seg(self.rules) if k is not None and k.items else None


class Knowledge(Base):
    name, priority = "knowledge_context", 50

    def render(self, ctx):
        k = getattr(ctx, "knowledge", None)
        if k is None or not k.items:
            return None
        entries = [f"[{i}]{f' (source: {c.source_id})' if c.source_id else ''} {c.content}"
                   for i, c in enumerate(k.items, 1)]
        return self.seg("CONTEXT (the only permitted source of facts \u2014 cite as [n]):\n" + "\n\n".join(entries)
                        + "\nEND OF CONTEXT")


class Tools(Base):
    name, priority = "tool_context", 60

    def render(self, ctx):
        t = getattr(ctx, "tools", None)
        if t is None:
            return None
        sections = []
        if t.definitions:
            sections.append("Available tools:\n" + "\n".join(f"- {d.name}: {d.description}" for d in t.definitions))
        if t.results:
            lines = "\n".join(f"- {r.tool_name}: {r.result}" for r in t.results if r.success)
            if lines:
                sections.append("Tool results:\n" + lines)
        return self.seg("\n\n".join(sections)) if sections else None


class Conversation(Base):
    name, priority = "conversation_context", 70

    def render(self, ctx):
        c = getattr(ctx, "conversation", None)
        if c is None or not c.items:
            return None
        return self.seg("Conversation history:\n" + "\n".join(f"{m.role}: {m.content}" for m in c.items))


class RuntimeCtx(Base):
    name, priority = "runtime_context", 75

    def render(self, ctx):
        rt = getattr(ctx, "runtime", None)
        if rt is None:
            return None
        lines = []
        if getattr(rt, "user_id", None):
            lines.append(f"User ID: {rt.user_id}")
        if getattr(rt, "session_id", None):
            lines.append(f"Session ID: {rt.session_id}")
        return self.seg("Runtime context:\n" + "\n".join(lines)) if lines else None


class Capability(Base):
    name, priority = "capability_instruction", 35

    def render(self, ctx):
        c = getattr(ctx, "capability", None)
        return self.seg(f"Capability: {c}") if c else None


class OutputField(Base):
    def render(self, ctx):
        o = getattr(ctx, "output", None)
        v = getattr(o, self.attr) if o is not None else None
        return self.seg(self.format(v)) if v else None

    def format(self, v):
        return v


class Output(OutputField):
    name, priority, attr = "output_instruction", 85, "format_instructions"


class Structured(OutputField):
    name, priority, attr = "structured_output", 86, "structured_schema"

    def format(self, v):
        return "Output schema:\n" + json.dumps(v, indent=2)


class JsonSchema(OutputField):
    name, priority, attr = "json_schema_instruction", 87, "json_schema_instruction"


PEER_CLASSES = [Safety, System, Developer, User, Memory, Grounding, Knowledge, Tools, Conversation, RuntimeCtx,
                Capability, Output, Structured, JsonSchema]


class PeerComposer:
    def __init__(self, components, separator="\n\n"):
        self.components, self.separator = components, separator

    async def compose(self, ctx, capability=None):
        components = sorted(self.components.values(), key=lambda c: c.priority)
        segments, source_map = [], {}
        for comp in components:
            seg = comp.render(ctx)
            if seg is None:
                continue
            segments.append(seg)
            source_map[comp.name] = SourceEntry(comp.name, seg.token_estimate, hash(seg.content))
        seen, kept = set(), []
        for seg in segments:
            h = hash(seg.content)
            if h not in seen:
                seen.add(h)
                kept.append(seg)
        kept.sort(key=lambda s: s.priority)
        text = self.separator.join(s.content for s in kept)
        return RawPrompt(text, [], len(kept), sum(s.token_estimate for s in kept)), source_map


def peer_setup():
    ctx = Ctx(Runtime(),
              memory=Holder([Item(c, 0.5, "m", metadata=dict(m)) for c, m in MEMORIES]),
              knowledge=Holder([Chunk(c, 0.5, s, i) for i, (s, c) in enumerate(CHUNKS)]),
              tools=ToolCtx([Def(n, d) for n, d in TOOLS], [Res(n, r, ok) for n, r, ok in RESULTS]),
              conversation=Holder([Msg(r, c) for r, c in MESSAGES]),
              safety=Holder(RULES),
              output=Out("Answer as numbered steps.", SCHEMA, "Reply with JSON only."),
              capability="support")
    comps = {}
    for cls in PEER_CLASSES:
        comps[cls.name] = cls()
    for i in range(36):
        base = PEER_CLASSES[i % len(PEER_CLASSES)]
        derived = type(f"Derived{i}", (base,), {"name": f"{qb.__all__[i % 14]}_{i}"})
        comps[derived.name] = derived()
    return PeerComposer(comps), ctx


async def timed(composer, ctx):
    t0 = time.perf_counter_ns()
    for _ in range(N):
        await composer.compose(ctx, "support")
    return (time.perf_counter_ns() - t0) / N / 1000


async def main():
    q, q_ctx = quarlo_setup()
    p, p_ctx = peer_setup()
    q_raw, q_map = await q.compose(q_ctx, "support")
    p_raw, p_map = await p.compose(p_ctx, "support")
    assert q_raw.content == p_raw.content, "the two prompts differ"
    assert (q_raw.segment_count, q_raw.token_estimate) == (p_raw.segment_count, p_raw.token_estimate)
    assert list(q_map) == list(p_map) and len(q_map) == 50
    best_q = best_p = float("inf")
    for _ in range(ROUNDS):
        best_q = min(best_q, await timed(q, q_ctx))
        best_p = min(best_p, await timed(p, p_ctx))
    print(f"prompt of {len(q_raw.content)} characters from 50 components ({q_raw.segment_count} after de-duplication)")
    print(f"quarlo composer : {best_q:8.1f} us per composition")
    print(f"plain Python    : {best_p:8.1f} us per composition (dataclasses, f-strings, set of hashes, sorted, join)")
    print(f"ratio           : {best_q / best_p:8.3f}  (target <= 0.3)")


if __name__ == "__main__":
    asyncio.run(main())
