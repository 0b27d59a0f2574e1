"""Every name a number reader of the package refuses by is driven from Python.

The sources say where numbers are read (tests/support/reader_uses.py: each call of the readers'
family and each number field of the record kit, with the name it refuses by). Each name is driven:

- by the walks of the number tables (tests/support/limits_walk.py), which drive every parameter
  they find with values of no kind: a parameter of that name in the package the source belongs to
  (or, for a name that gives its owner, "MemorySearchQuery limit", of that class or record), a kit
  record's field ("ProviderPlan.top_k"), or a configuration key;
- or by a row of CALLS, driven here with True (no count, time, rate or score), which is refused
  naming the parameter and the value;
- or, where no call from Python reaches the read with a value of no kind, by a row of UNDRIVEN with
  the reason.

A read added anywhere in the sources is in the list at once: the test fails naming each name that
nothing drives, and each row here whose name the sources no longer read.
"""
import asyncio

import pytest

import limits_walk
import reader_uses

USES = reader_uses.uses()


# ---- what the walks drive ----

def _classes(param):
    """The class names a walked parameter belongs to: its owner's, and a request field's record's."""
    names = {part for part in param.owner.split(".") if part[:1].isupper()}
    record = getattr(param, "record", None)
    if record is not None:
        names.add(record.__name__)
    return names


def _module(param):
    cls = param.target[0] if isinstance(param.target, tuple) else param.target
    return cls.__module__


def _walked():
    params = limits_walk.reading_parameters() + limits_walk.field_number_parameters()
    params += [p for p in limits_walk.number_parameters() if hasattr(p.target, "__field_types__")]
    walked = {}
    for param in params:
        walked.setdefault(param.name, []).append((_module(param), _classes(param), param))
    return walked


def _near(source_package, module):
    """Whether a source file's package and a walked module are the same part of the package: the
    same first three names (quarlo.memory.backend), or all of a shorter package's."""
    a, b = source_package.split("."), module.split(".")
    shared = 0
    while shared < min(len(a), len(b)) and a[shared] == b[shared]:
        shared += 1
    return shared >= min(3, len(a))


def _driven_by_walk(use, walked, keys):
    owner, name = reader_uses.parse_name(use.name)
    if use.reader.startswith("Record."):
        return any(param.kind == "constructor" and param.target.__name__ == owner
                   for _, _, param in walked.get(name, ()))
    found = walked.get(name, ())
    if owner is not None:
        return any(owner in classes for _, classes, _ in found)
    if any(_near(use.module_path, module) for module, _, _ in found):
        return True
    return use.module_path.startswith(("quarlo.core", "quarlo.config")) and name in keys


# ---- names driven here, by a call that reaches the read ----

def _gated(value):
    # A plan's score threshold, as the search's own planner would hand it on (the gates read it).
    from quarlo.memory.contracts import MemorySearchQuery
    from quarlo.memory.pipeline.search import _apply_gates
    from quarlo.memory.plan import MemoryPlan, StrategyType

    return _apply_gates([], MemoryPlan(StrategyType.KEYWORD, "q", min_score=value), MemorySearchQuery())


def _costed(field):
    def call(value):
        from quarlo.runtime.model.contracts import TokenUsage
        from quarlo.runtime.model.cost.default import DefaultCostCalculator

        return DefaultCostCalculator().calculate_actual_cost("gpt-4", TokenUsage(**{field: value}))
    return call


def _budgeted(value):
    # A caller's estimator answering no count for a chunk.
    from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk
    from quarlo.runtime.knowledge.packaging import TokenBudgetManager

    class Estimator:
        def estimate(self, text):
            return value

    return TokenBudgetManager(Estimator()).apply_budget([KnowledgeChunk("c", "text", "s", "t", 0, score=1.0)], 10)


def _mean(value):
    from quarlo.runtime.prediction.reporting import _mean

    return _mean([1.0, value])


def _expanded(value):
    # The search's graph expansion, as the pipeline hands it its plan.
    from quarlo.memory.pipeline.search import SearchPipeline
    from quarlo.memory.plan import MemoryPlan, StrategyType

    pipeline = SearchPipeline(read_repo=object())
    return asyncio.run(pipeline._expand_associative([], MemoryPlan(StrategyType.KEYWORD, "q", graph_depth=value), "t"))


def _history_page(value):
    from quarlo.runtime.evaluation.history import InMemoryEvaluationHistoryManager

    return InMemoryEvaluationHistoryManager().list_by_execution("E", None, value)


def _children(value):
    from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk
    from quarlo.runtime.knowledge.parent_document import split_into_children

    return split_into_children([KnowledgeChunk("c", "text", "s", "t", 0, score=1.0)], 2, overlap=value)
def _packed(value):
    # A context builder whose own estimate answers no count for a chunk.
    import asyncio

    from quarlo.runtime.knowledge.context import DefaultKnowledgeContextBuilder
    from quarlo.runtime.knowledge.contracts import KnowledgeChunk, KnowledgeRetrievalResult

    class Odd(DefaultKnowledgeContextBuilder):
        def _estimate_tokens(self, chunks):
            return value

    found = KnowledgeRetrievalResult([KnowledgeChunk("c", "text", "s", "t", 0, score=1.0)], 1, [], "q", 1, 0, "hybrid",
                                     "rrf", 1.5)
    return asyncio.run(Odd().build(found, "inline", 10))


def _otel_setup(value):
    from quarlo.observability.config import ObservabilityConfig
    from quarlo.observability.exporters import otel

    exporters = {"otel": {"type": "otel", "endpoint": "http://127.0.0.1:9/", "options": {}}}
    return otel.create_otel_exporters(ObservabilityConfig(exporters=exporters, metrics_interval=value))


# {name as the sources spell it: a call taking the value in that parameter's place}
CALLS = {
    "metrics_interval": _otel_setup,
    "an item of values": _mean,
    "graph_depth": _expanded,
    "limit": _history_page,
    "overlap": _children,
    "min_score": _gated,
    "usage.prompt_tokens": _costed("prompt_tokens"),
    "usage.completion_tokens": _costed("completion_tokens"),
    "estimate": _budgeted,
    "_estimate_tokens()": _packed,
}

# {name as the sources spell it: why no call from Python reaches the read with a value of no kind}
UNDRIVEN = {
    "max_size": "the splitters' own refusal names the parameter and the type (\"max_size must be int, not str\"), "
                "as tests/runtime/knowledge/test_ingest_splitters.py fixes it",
    "GeminiProvider._backoff() result": "a subclass's own back-off, read only between the attempts of a request a "
                                        "server answered with a retryable status: tests/providers/test_vendor_steps.py "
                                        "drives it against a loopback server",
    # Read as Python's own conversions read them, a bool taken as 0 or 1.
    **dict.fromkeys(["_extract_score()", "calculate_delay()", "weights"], "read as float() reads it (True is 1.0, a text parsed): no value of no kind reaches a refusal"),
    **dict.fromkeys(["breakpoint_distance", "embedding", "query_embedding", "idf weight", "scores"],
                    "a real number read as float() reads one (True is 1.0), text refused as of no number"),
    **dict.fromkeys(["get_sentence_embedding_dimension()", "retry_policy['max_retries']"],
                    "read as int() reads it (True is 1, a text parsed, a float truncated)"),
    "indexed chunk count": "a store's count of the chunks it indexed, a bool taken as 0 or 1",
    "value": "the configuration's cache_ttl rule asks the time reader whether a value passes and raises its own "
             "refusal naming the key (the configuration walk drives knowledge.options.cache_ttl)",
    "RateLimitedProvider clock()": "the reading of the caller's clock at each call, not an argument: "
                                   "tests/providers/test_resilience.py drives a clock reading True, text and NaN",
    **{name: "a permission flag given as an int is read only to compare it with 0 and 1: the reader takes every "
             "int it is given" for name in ("allow_network", "allow_subprocess", "allow_inter_plugin")},
    "selection model bias": "float() of the selection model file's bias, as the file's reading converts it: "
                            "every value float() takes is taken, True as 1.0",
    **dict.fromkeys(["cross-encoder score", "result score", "candidate score", "breakdown embedding",
                     "scoring policy weight"],
                    "a score or weight read off a caller's hit, breakdown, model or policy as float() reads a real "
                    "number (True is 1.0): tests/memory/test_score_reads.py drives text through each"),
    **dict.fromkeys(["scorer's total", "breakdown concept", "breakdown entity", "breakdown keyword", "fused score",
                     "hit score", "ranked total", "retrieval_boost", "selection model term"],
                    "a score, a breakdown's field, a profile's boost or a product the package's own scorer, fusion, "
                    "backend or profile made, read as float() reads a real number (True is 1.0)"),
    **dict.fromkeys(["BM25 index avgdl", "BM25 index df()", "BM25 index doc_len()", "BM25 index n_docs",
                     "BM25 index seq()", "BM25 index term frequency"],
                    "what an index object (a stand-in's or a subclass's operations) answers while the keyword leg "
                    "ranks through it: tests/runtime/knowledge/test_retrieval.py drives each with a value of no number"),
    "metric point value": "the value of a metric point the exporter is handed that is not the package's own "
                          "MetricPoint, read at export, not an argument",
    **dict.fromkeys([
        "AI verdict confidence", "analysis score", "confidence adjustment", "distribution score",
        "embedding component", "evaluation score", "expected_relevance grade", "metric normalized_score",
        "metric score", "metric weight", "quality assessment score", "routing strategy score",
        r'consensus metadata \"approval_threshold\"', r'consensus metadata \"deadline\"',
        r'consensus metadata \"now\"', r'consensus metadata \"quorum\"', r'consensus metadata \"threshold\"',
        r'delegation metadata \"delegation_depth\"', r'delegation metadata \"max_iterations\"',
        r'retry delegation metadata \"backoff\"',
    ], "a score, a weight or a metadata entry read as float() or int() read it, True as 1: no value of no kind "
       "is refused (the area's tests drive their refusals of text and None)"),
}

# {(source path, what is passed as the name): why the sources do not spell the name, and what drives it}
UNNAMED = {
    ("quarlo/runtime/model/cost/default.cpp", "what"):
        "a price's rate, named by the field the estimate reads it from (ModelPricing.prompt_rate or completion_rate) "
        "and read as float() reads it, a bool as 0 or 1: no value of no kind reaches a refusal by a bool",
    ("quarlo/runtime/workflow/node_steps.cpp", "key"):
        "a node's retry_policy entry, named by its key and read as float() reads it (a bool as 0 or 1); "
        "tests/runtime/workflow drives each key",
    ("quarlo/memory/pipeline/requests.cpp", "what.c_str()"):
        "each memory request's time budget is named by its class (\"<Request> timeout_ms\"), joined at binding; "
        "the field walk drives every request record's timeout_ms",
    ("quarlo/runtime/evaluation/metrics/metric_rules.hpp", "what.c_str()"):
        "each rule's name is its class and parameter, joined at binding; the runtime walk drives each rule's "
        "constructor",
    ("quarlo/observability/metrics/instruments.cpp", "ParseUpdateArgs(...)"):
        "the amount's name is the method's first parameter, from its table; the runtime walk drives each "
        "instrument's methods (their amounts documented as applied unchanged, NaN included)",
    ("quarlo/capabilities/strategy.cpp", "what.c_str()"):
        "each weight's name is CompositeStrategy weight and its key, joined in the loop over the four keys; "
        "tests/capabilities/test_strategy.py drives a weight of True, text and None",
}


@pytest.fixture(scope="module")
def walked():
    return _walked()


@pytest.fixture(scope="module")
def config_names():
    return {key.name for key in limits_walk.config_keys()}


def test_every_name_a_reader_refuses_by_is_driven(walked, config_names):
    assert len(USES) > 150  # the scan reads the sources it should
    missing = sorted({f"{use.name!r} ({use.path}:{use.line}, {use.reader})" for use in USES
                      if use.name is not None and use.name not in CALLS and use.name not in UNDRIVEN
                      and not _driven_by_walk(use, walked, config_names)})
    assert not missing, "read, but driven by no walk and no row:\n" + "\n".join(missing)
    unnamed = sorted({f"{use.path}: {use.expression}" for use in USES
                      if use.name is None and (use.path, use.expression) not in UNNAMED})
    assert not unnamed, "a reader given a name the sources do not spell:\n" + "\n".join(unnamed)


def test_every_row_names_a_read_the_sources_make():
    names = {use.name for use in USES}
    stale = sorted(set(CALLS) - names) + sorted(set(UNDRIVEN) - names)
    assert not stale, f"rows for names no source reads: {stale}"
    passed = {(use.path, use.expression) for use in USES if use.name is None}
    assert not set(UNNAMED) - passed, sorted(set(UNNAMED) - passed)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_a_name_driven_here_refuses_a_value_of_no_kind_by_name(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    _, parameter = reader_uses.parse_name(name)
    try:
        outcome = CALLS[name](True)
    except Exception as error:  # noqa: BLE001 - judged below
        refused = error
    else:
        refused = limits_walk.reported_failure(outcome)
    assert refused is not None, f"{name}=True taken"
    text = str(refused)
    assert parameter in text and "True" in text, f"{name}: {type(refused).__name__}: {text}"
    assert not any(words in text for words in limits_walk.HOST_WORDS), text
