"""One reading of each kind of number in the providers, the model and knowledge runtimes, RAG, the web
tools and planning, and in the record kit every record is made with.

The walk (tests/support/limits_walk.py, `another_reading`) drives every int and float parameter those
modules' stubs declare (constructors, public methods, and the int and float fields of the request
records their methods take) with True, the text '1', NaN and, for an int count, 1.5: each is refused
at the call, naming the parameter and the value, in the package's words, but where the number is kept
as given (KEPT_RECORDS, KEPT_PARAMS): the value records of the contracts hold exactly what they are
given, and their numbers are read where they are used. A field the kit holds as a C++ int or float
refuses a bool (and an int one a float) in its own TypeError ("<Record>.<field> must be ..., not
<type> (<value>)").
"""
import copy
import math
import pickle

import pytest

import limits_walk

AREA = ("quarlo.providers", "quarlo.runtime.model", "quarlo.runtime.knowledge", "quarlo.rag",
        "quarlo.infrastructure.web", "quarlo.runtime.planning")

EXCEPTIONS = {
}

# Records that hold exactly what they are given (their numbers read where they are used), and the
# parameters kept as given: each value is taken, but NaN where the record or parameter refuses it.
KEPT_RECORDS = {
    *(f"quarlo.runtime.model.contracts.{module}" for module in
      ("request", "metadata", "usage", "cost", "streaming", "response", "messages")),
    "quarlo.runtime.model.cost.calculator", "quarlo.runtime.knowledge.contracts.models",
    "quarlo.runtime.planning.contracts", "quarlo.runtime.planning.observability", "quarlo.runtime.planning.query.models",
    "quarlo.runtime.planning.retrieval.policy", "quarlo.providers.contracts", "quarlo.rag.grounding",
    "quarlo.runtime.knowledge.community.store", "quarlo.runtime.knowledge.policies.retrieval",
    "quarlo.runtime.knowledge.policies.source", "quarlo.runtime.knowledge.policies.citation",
    "quarlo.runtime.knowledge.processing.post", "quarlo.runtime.knowledge.processing.document",
    "quarlo.runtime.knowledge.pipeline.search.KnowledgeSearchRequest",
    "quarlo.runtime.knowledge.pipeline.ingest.KnowledgeIngestRequest",
    "quarlo.runtime.knowledge.enrichment.EnrichedChunk", "quarlo.runtime.knowledge.runtime.RagChunkRecord",
}
KEPT_PARAMS = {
    "quarlo.providers.anthropic.AnthropicProvider:max_tokens", "quarlo.providers.anthropic.AnthropicProvider:timeout",
    "quarlo.providers.gemini.GeminiProvider:timeout",
    "quarlo.runtime.knowledge.pipeline.ingest.IngestPipeline:child_chunk_size",
    "quarlo.runtime.knowledge.runtime.KnowledgeRuntime:child_chunk_size",
    "quarlo.runtime.knowledge.runtime.KnowledgeRuntime:cache_ttl",
    "quarlo.runtime.knowledge.pipeline.search.SearchPipeline:cache_ttl",
}


def _kept_or_read_later(entry, param):
    value, _, text = entry.partition(": ")
    if entry.split(",")[0].endswith(" taken"):
        return True
    if value == "nan" and text.startswith("ValueError") and param.name in text:
        return True
    return value in text.partition(": ")[2] and not any(words in text for words in limits_walk.HOST_WORDS)


def kept_as_given(param):
    record = getattr(param, "record", None)
    cls = record if record is not None else (param.target if param.kind == "constructor" else None)
    if cls is not None and ({cls.__module__, f"{cls.__module__}.{cls.__name__}"} & KEPT_RECORDS):
        return True
    return param.id in KEPT_PARAMS


def _area_parameters():
    found = (limits_walk.number_parameters() + limits_walk.method_number_parameters()
             + limits_walk.field_number_parameters())
    rows = []
    for param in found:
        if not param.owner.startswith(AREA):
            continue
        if limits_walk.is_error_class(param) or limits_walk.is_interface(param) or limits_walk.is_report(param):
            continue
        marks = [pytest.mark.skip(reason=EXCEPTIONS[param.id])] if param.id in EXCEPTIONS else []
        rows.append(pytest.param(param, id=param.id, marks=marks))
    return rows


ROWS = _area_parameters()


@pytest.mark.parametrize("param", ROWS)
def test_no_number_is_read_another_way(param, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # files a call may write go to a fresh directory
    seen = limits_walk.another_reading(param)
    if kept_as_given(param):
        # Taken as given, or read further on by what uses it (a refusal showing the value in the
        # package's words, under the name it is read by); NaN may be refused, naming the number.
        assert [entry for entry in seen if not _kept_or_read_later(entry, param)] == [], param.id
    else:
        assert seen == [], param.id


def test_the_walk_reaches_the_constructors_methods_and_request_fields():
    # Found from the stubs: a walk gone blind (a stub table misread) would pass with no rows.
    found = {row.values[0].id for row in ROWS}
    assert len(found) > 350
    assert {"quarlo.runtime.model.contracts.request.ModelRequest:max_tokens",
            "quarlo.runtime.model.contracts.metadata.ModelInfo:context_window",
            "quarlo.runtime.planning.contracts.CostEstimate:total_tokens",
            "quarlo.runtime.knowledge.policies.retrieval.RetrievalPolicy:similarity_threshold",
            "quarlo.providers.anthropic.AnthropicProvider:max_tokens",
            "quarlo.infrastructure.web.fetcher.WebFetcher:timeout",
            "quarlo.rag.global_search.GlobalSearchEngine:top_n",
            "quarlo.runtime.knowledge.runtime.KnowledgeRuntime.search:max_results",
            "quarlo.runtime.model.runtime.ModelRuntime.stream:request.temperature"} <= found


class _Planted(limits_walk.Param):
    """A parameter whose call is a stand-in, to show what the walk sees."""

    def __init__(self, name, annotation, read):
        super().__init__("walk.Planted", name, annotation, None, "function")
        self.read = read

    def call(self, value):
        try:
            return limits_walk.Outcome(value=self.read(value))
        except Exception as error:
            return limits_walk.Outcome(error=error)


def _one_reading(value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"limit must be an int, not {type(value).__name__} ({value!r})")
    return value


def _bare_int(value):
    return int(value)  # int('1') is 1, int(1.5) is 1, int(True) is 1; int(nan) in words naming nothing


def _unnamed_value(value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("limit must be an int")
    return value


@pytest.mark.parametrize("read, wrong", [
    (_one_reading, []),
    (_bare_int, ["True taken", "'1' taken", "nan: ValueError", "1.5 taken"]),
    (_unnamed_value, ["True: TypeError", "'1': TypeError", "nan: TypeError", "1.5: TypeError"]),
    (lambda v: v, ["True taken", "'1' taken", "nan taken", "1.5 taken"]),
], ids=["one-reading", "int()", "value-unnamed", "kept-as-given"])
def test_the_walk_sees_each_other_reading(read, wrong):
    seen = limits_walk.another_reading(_Planted("limit", "int", read))
    assert [entry.split(":")[0] if ":" in entry else entry for entry in seen] == [w.split(":")[0] for w in wrong]
    assert all(entry.startswith(w) for entry, w in zip(seen, wrong))


def test_a_time_declared_an_int_takes_a_fraction_but_a_count_does_not():
    assert limits_walk.wrong_kinds(_Planted("timeout_ms", "int | None", _one_reading)) == [True, "1", math.nan]
    assert limits_walk.wrong_kinds(_Planted("max_tokens", "int | None", _one_reading))[-1] == 1.5


# ---- the record kit: made, assigned and copied ----

from quarlo.runtime.model.contracts.request import ModelRequest  # noqa: E402
from quarlo.runtime.planning.contracts import CostEstimate  # noqa: E402
from quarlo.runtime.knowledge.policies.retrieval import RetrievalPolicy  # noqa: E402


class Request(ModelRequest):
    """A user's subclass: its own constructor runs the kit's through super()."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)


@pytest.mark.parametrize("cls", [ModelRequest, Request], ids=["record", "subclass"])
@pytest.mark.parametrize("name, value", [
    ("max_tokens", True), ("max_tokens", 1.5), ("max_tokens", "1"), ("priority", None), ("temperature", True),
    ("temperature", math.nan), ("latency_target_ms", "soon"),
])
def test_a_record_keeps_any_value_when_made_and_when_assigned(cls, name, value):
    # The request holds exactly the object given: the runtime and the provider read it.
    assert getattr(cls(request_id="r", **{name: value}), name) is value
    request = cls(request_id="r")
    setattr(request, name, value)
    assert getattr(request, name) is value


@pytest.mark.parametrize("cls", [ModelRequest, Request], ids=["record", "subclass"])
def test_a_record_refuses_a_nan_count_or_amount_when_made(cls):
    with pytest.raises(ValueError, match=r"^ModelRequest max_tokens must be an int, not nan$"):
        cls(request_id="r", max_tokens=math.nan)


@pytest.mark.parametrize("name, value", [
    ("max_tokens", None), ("max_tokens", -1), ("max_tokens", 2**64), ("top_k", 0), ("seed", -5),
    ("temperature", None), ("temperature", 2), ("temperature", -0.5), ("temperature", math.inf),
    ("cost_budget", 0), ("latency_target_ms", -1),
])
def test_a_record_keeps_the_values_it_kept_before(name, value):
    request = ModelRequest(request_id="r", **{name: value})
    assert getattr(request, name) == value
    request = ModelRequest(request_id="r")
    setattr(request, name, value)
    assert getattr(request, name) == value


class Index:
    """An int by __index__ (a numpy integer, say): a count all the same, kept as given."""

    def __index__(self):
        return 3


class Real:
    """A number by __float__ (a numpy float, say)."""

    def __float__(self):
        return 0.25


class NanReal:
    def __float__(self):
        return math.nan


def test_numbers_by_protocol_are_read_as_numbers():
    estimate = CostEstimate(total_tokens=Index(), total_cost=Real())
    assert isinstance(estimate.total_tokens, Index) and isinstance(estimate.total_cost, Real)
    nan_real = NanReal()
    assert CostEstimate(total_cost=nan_real).total_cost is nan_real  # a plan record holds what it is given


class Unprintable:
    def __repr__(self):
        raise RuntimeError("no repr")


def test_a_value_whose_repr_fails_is_refused_all_the_same():
    from quarlo._bridge_testing import Sample

    with pytest.raises(TypeError, match=r"^Sample\.count must be int, not Unprintable$"):
        Sample("a", count=Unprintable())


def test_copies_and_pickles_keep_the_numbers():
    # A copy is rebuilt through the constructor: what the record kept, its copy keeps.
    policy = RetrievalPolicy(budget=-1, similarity_threshold=0.25, max_chunks=None)
    request = ModelRequest(request_id="r", max_tokens=2**64, temperature=math.inf, seed=-5)
    for made in (copy.copy(policy), copy.deepcopy(policy), pickle.loads(pickle.dumps(policy))):
        assert (made.budget, made.similarity_threshold, made.max_chunks) == (-1, 0.25, None)
    for made in (copy.copy(request), copy.deepcopy(request), pickle.loads(pickle.dumps(request))):
        assert (made.max_tokens, made.temperature, made.seed) == (2**64, math.inf, -5)


def test_a_typed_field_names_the_value_it_refuses():
    from quarlo._bridge_testing import Sample

    for value, shown in ((1.5, "float (1.5)"), ("3", "str ('3')"), (True, "bool (True)")):
        with pytest.raises(TypeError, match=r"^Sample\.count must be int, not %s$" % shown.replace("(", r"\(")
                           .replace(")", r"\)")):
            Sample("a", count=value)


def _typed_number_fields():
    # Every record of the package whose field the kit holds as a C++ int or float (its declared type).
    rows = []
    for param in limits_walk.number_parameters():
        types = getattr(param.target, "__field_types__", None)
        declared = types().get(param.name) if callable(types) else None
        if declared and declared.replace("Optional[", "").rstrip("]") in ("int", "float"):
            rows.append(pytest.param(param, declared, id=param.id))
    return rows


TYPED = _typed_number_fields()


def test_the_kit_walk_reaches_typed_fields():
    assert len(TYPED) > 20


@pytest.mark.parametrize("param, declared", TYPED)
def test_a_typed_number_field_of_any_record_refuses_a_bool_and_an_int_field_a_float(param, declared):
    wrong = [True] + ([1.5] if "int" in declared else [])
    ordinary = param.call(1).error
    for value in wrong:
        error = param.call(value).error
        if ordinary is not None and type(error) is type(ordinary) and str(error) == str(ordinary):
            continue  # the walk's filled-in neighbours fail the call before the field is stored
        assert isinstance(error, TypeError), f"{param.id}={value!r}: {error!r}"
        assert f".{param.name} must be " in str(error) and f"({value!r})" in str(error), f"{param.id}: {error}"
