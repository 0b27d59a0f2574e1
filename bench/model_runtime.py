"""Per-request overhead of the model runtime facade against the same steps in plain Python, in one run.

(a) one `ModelRuntime.execute` with a provider whose `chat` answers at once (10 registered models, a
    cost calculator registered), against a plain-Python peer doing the same steps: resolve the
    capability through the enum, list the registry's candidates (dict of dicts, deprecated and
    capability filters), select by the default rules (context-window and output filters, score from
    price and latency), refuse a missing provider, build the chat options and await the provider,
    map its answer (tool calls, usage, finish reason) into a slotted-dataclass response, stamp a
    uuid4-based response id, capability and time.monotonic latency, price it through a calculator
    looked up by provider and record it, and fold the latency into the model's average.
(b) selection over a registry of 500 models: listing the candidates for a capability and choosing
    one with the default selector, against the same two steps in plain Python over slotted dataclasses.
Rounds alternate between quarlo and the peer; each figure is the best round, in microseconds per
operation. Goals: (a) ratio <= 0.5, (b) quarlo <= 20 us.
"""
import asyncio
import enum
import time
import uuid
from dataclasses import dataclass, field

from quarlo.providers.contracts import ProviderResponse, ProviderUsage
from quarlo.runtime.model import (ChatMessage, MessageRole, ModelCapability, ModelInfo, ModelPricing, ModelRequest,
                                  ModelRuntime, ModelRuntimeRegistrar)
from quarlo.runtime.model.cost.calculator import CostCalculator, CostEstimate

N_EXEC = 20_000
N_SELECT = 5_000
ROUNDS = 5


# --- quarlo ---------------------------------------------------------------------------------------

class Calc(CostCalculator):
    provider_name = "p"

    def estimate_cost(self, model, input_tokens, output_tokens):
        return CostEstimate(0.0)

    def calculate_actual_cost(self, model, usage):
        return usage.total_tokens * 0.001


class Provider:
    def __init__(self, response):
        self.response = response

    async def chat(self, messages, **kw):
        return self.response


def quarlo_setup(n_models):
    rt = ModelRuntime()
    reg = ModelRuntimeRegistrar(rt)
    reg.register_cost_calculator(Calc())
    reg.register_model_metadata([
        ModelInfo(f"m{i}", provider="p", provider_model_id=f"id{i}", capabilities=[ModelCapability.CHAT],
                  pricing=ModelPricing(f"m{i}", prompt_rate=0.1 * (i % 7), completion_rate=0.2),
                  avg_latency_ms=100.0 + i, deprecated=(i % 10 == 9))
        for i in range(n_models)])
    request = ModelRequest("req", messages=[ChatMessage(MessageRole.USER, "hello there")], temperature=0.2,
                           max_tokens=200)
    provider = Provider(ProviderResponse("hi", None, ProviderUsage(10, 5, 15), "stop"))
    return rt, request, provider


async def quarlo_execute(rt, request, provider):
    t0 = time.perf_counter_ns()
    for _ in range(N_EXEC):
        await rt.execute(request, provider=provider)
    return (time.perf_counter_ns() - t0) / N_EXEC / 1000


async def quarlo_select(rt, request):
    selector, registry, chat = rt._selector, rt._metadata_registry, ModelCapability.CHAT
    t0 = time.perf_counter_ns()
    for _ in range(N_SELECT):
        await selector.select(chat, registry.list_models(chat), request)
    return (time.perf_counter_ns() - t0) / N_SELECT / 1000


# --- the plain-Python peer ------------------------------------------------------------------------

class Cap(str, enum.Enum):
    CHAT = "chat"
    VISION = "vision"


class Finish(str, enum.Enum):
    STOP = "stop"
    LENGTH = "length"
    UNKNOWN = "unknown"


@dataclass(slots=True)
class PInfo:
    name: str
    provider: str
    provider_model_id: str
    capabilities: list
    prompt_rate: float | None
    completion_rate: float
    avg_latency_ms: float | None
    deprecated: bool = False
    context_window: int = 4096
    max_output_tokens: int = 4096
    display_name: str = ""


@dataclass(slots=True)
class PMessage:
    role: str
    content: str


@dataclass(slots=True)
class PRequest:
    request_id: str
    messages: list
    capability: str = ""
    temperature: float | None = None
    max_tokens: int | None = None
    top_p: float | None = None
    top_k: int | None = None
    stop: list | None = None
    seed: int | None = None
    frequency_penalty: float | None = None
    presence_penalty: float | None = None
    tools: list | None = None
    tool_choice: object = None
    response_format: object = None
    images: list | None = None
    cost_budget: float | None = None
    latency_target_ms: float | None = None
    user_preference: str | None = None


@dataclass(slots=True)
class PUsage:
    prompt_tokens: int = 0
    completion_tokens: int = 0
    total_tokens: int = 0


@dataclass(slots=True)
class PCost:
    currency: str = "USD"
    total_cost: float = 0.0


@dataclass(slots=True)
class PResponse:
    request_id: str
    response_id: str
    content: str | None
    tool_calls: list | None
    model: str
    provider: str
    capability: str
    finish_reason: Finish
    usage: PUsage
    cost: PCost = field(default_factory=PCost)
    latency_ms: float = 0.0


@dataclass(slots=True)
class PRawUsage:
    input_tokens: int
    output_tokens: int
    total_tokens: int


@dataclass(slots=True)
class PRaw:
    text: str | None
    tool_calls: list | None
    usage: PRawUsage
    finish_reason: str = "stop"


OPTIONS = ("temperature", "max_tokens", "top_p", "top_k", "stop", "seed", "frequency_penalty", "presence_penalty")


class PeerCalc:
    def calculate_actual_cost(self, model, usage):
        return usage.total_tokens * 0.001


class PeerRuntime:
    def __init__(self, models):
        self.models = {}
        for m in models:
            self.models.setdefault(m.provider, {})[m.name] = m
        self.calculators = {"p": PeerCalc()}
        self.records = []
        self.total = 0.0

    def list_models(self, capability):
        return [m for bucket in self.models.values() for m in bucket.values()
                if not m.deprecated and capability in m.capabilities]

    @staticmethod
    def select(capability, candidates, request):
        estimate = sum(len(m.content) // 4 for m in request.messages) if request.messages else 0
        filtered = [m for m in candidates
                    if not m.deprecated and capability in m.capabilities
                    and not (request.messages and estimate > m.context_window)
                    and not (request.max_tokens and request.max_tokens > m.max_output_tokens)]
        if not filtered:
            raise LookupError(capability)
        if request.user_preference:
            for m in filtered:
                if request.user_preference in (m.name, m.display_name):
                    return m, 100.0
        best, best_score = None, None
        for m in filtered:
            score = 100.0
            if m.prompt_rate is not None:
                score += max(0.0, 30 - 10 * m.prompt_rate)
            if m.avg_latency_ms:
                score += max(0.0, 20 - m.avg_latency_ms / 100)
            if request.cost_budget and m.prompt_rate is not None:
                out = request.max_tokens or 500
                if estimate / 1000 * m.prompt_rate + out / 1000 * m.completion_rate > request.cost_budget:
                    score -= 50
            if request.latency_target_ms and m.avg_latency_ms and m.avg_latency_ms > request.latency_target_ms:
                score -= 30
            if best_score is None or score > best_score:
                best, best_score = m, score
        return best, best_score

    async def execute(self, request, provider):
        start = time.monotonic()
        try:
            capability = Cap(request.capability)
        except ValueError:
            capability = Cap.CHAT
        candidates = self.list_models(capability)
        model, _ = self.select(capability, candidates, request)
        if provider is None:
            raise ValueError("No provider provided")
        options = {}
        for name in OPTIONS:
            value = getattr(request, name)
            if value is not None:
                options[name] = value
        raw = await provider.chat(messages=request.messages or [], tools=request.tools,
                                  tool_choice=request.tool_choice, response_format=request.response_format,
                                  images=request.images, model=model.provider_model_id, **options)
        tool_calls = [(c.id, c.name, c.arguments) for c in raw.tool_calls] if raw.tool_calls else None
        u = raw.usage
        usage = PUsage(u.input_tokens, u.output_tokens, u.total_tokens or u.input_tokens + u.output_tokens)
        try:
            finish = Finish(raw.finish_reason)
        except ValueError:
            finish = Finish.UNKNOWN
        response = PResponse("", "", raw.text, tool_calls, model.name, model.provider, "", finish, usage)
        response.request_id = request.request_id
        response.response_id = "resp_" + uuid.uuid4().hex[:12]
        response.capability = capability.value
        response.latency_ms = (time.monotonic() - start) * 1000
        calculator = self.calculators.get(model.provider)
        if calculator is not None:
            cost = calculator.calculate_actual_cost(model.name, usage)
            self.records.append((model.name, model.provider, cost))
            self.total += cost
        m = self.models.get(model.provider, {}).get(model.name)
        if m is not None:
            m.avg_latency_ms = response.latency_ms if m.avg_latency_ms is None else (m.avg_latency_ms + response.latency_ms) / 2
        return response


def peer_setup(n_models):
    rt = PeerRuntime([PInfo(f"m{i}", "p", f"id{i}", [Cap.CHAT], 0.1 * (i % 7), 0.2, 100.0 + i, deprecated=(i % 10 == 9))
                      for i in range(n_models)])
    request = PRequest("req", [PMessage("user", "hello there")], temperature=0.2, max_tokens=200)
    provider = Provider(PRaw("hi", None, PRawUsage(10, 5, 15), "stop"))
    return rt, request, provider


async def peer_execute(rt, request, provider):
    t0 = time.perf_counter_ns()
    for _ in range(N_EXEC):
        await rt.execute(request, provider)
    return (time.perf_counter_ns() - t0) / N_EXEC / 1000


async def peer_select(rt, request):
    t0 = time.perf_counter_ns()
    for _ in range(N_SELECT):
        rt.select(Cap.CHAT, rt.list_models(Cap.CHAT), request)
    return (time.perf_counter_ns() - t0) / N_SELECT / 1000


async def main():
    q_exec, p_exec = quarlo_setup(10), peer_setup(10)
    q_sel, p_sel = quarlo_setup(500), peer_setup(500)
    best = {}

    def record(key, value):
        best[key] = min(best.get(key, float("inf")), value)

    for _ in range(ROUNDS):
        record("exec_q", await quarlo_execute(*q_exec))
        record("exec_p", await peer_execute(*p_exec))
        record("sel_q", await quarlo_select(*q_sel[:2]))
        record("sel_p", await peer_select(*p_sel[:2]))
    print(__doc__.strip().splitlines()[0])
    print("peer: plain Python over slotted dataclasses, str enums, uuid4 and time.monotonic (see the module docstring)")
    print(f"(a) execute, 10 models:        quarlo {best['exec_q']:7.2f} us   peer {best['exec_p']:7.2f} us   "
          f"ratio {best['exec_q'] / best['exec_p']:.2f}  (goal <= 0.5)")
    print(f"(b) list + select, 500 models: quarlo {best['sel_q']:7.2f} us   peer {best['sel_p']:7.2f} us   "
          f"ratio {best['sel_q'] / best['sel_p']:.2f}  (goal: quarlo <= 20 us)")


if __name__ == "__main__":
    asyncio.run(main())
