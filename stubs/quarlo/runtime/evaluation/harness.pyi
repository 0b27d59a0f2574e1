"""The retrieval benchmark harness: score a RAG pipeline offline against a golden dataset.

    examples = load_golden_dataset("golden.jsonl")
    report = await run(examples, pipeline, provider=judge_provider, embedder=embedder, k=5)
    print(report.aggregates["mean_hit_rate"])

`pipeline` is an async callable taking the question and returning a mapping with "answer",
"source_ids" (ranked) and "contexts". Metrics that have nothing to measure against are None, never 0."""
import os
import re
from collections.abc import Awaitable, Callable, Mapping, Sequence
from typing import Any

class GoldenExample:
    """One question of a golden dataset."""
    question: Any
    expected_answer: str
    expected_source_ids: list[str]
    unanswerable: bool
    metadata: dict[str, Any]
    expected_relevance: dict[str, int] | None
    def __init__(
        self,
        question: Any,
        expected_answer: str = "",
        expected_source_ids: list[str] = ...,
        unanswerable: bool = False,
        metadata: dict[str, Any] = ...,
        expected_relevance: dict[str, int] | None = None,
    ) -> None: ...

class ExampleReport:
    """The scores of one example of a benchmark run."""
    question: Any
    answer: str
    source_ids: list[str]
    hit_rate: float | None
    faithfulness: float | None
    context_relevance: float | None
    mrr: float | None
    average_precision: float | None
    ndcg: float | None
    precision_at_k: float | None
    recall_at_k: float | None
    exact_match: float | None
    f1: float | None
    sas: float | None
    refused: bool
    def __init__(
        self,
        question: Any,
        answer: str,
        source_ids: list[str],
        hit_rate: float | None,
        faithfulness: float | None,
        context_relevance: float | None,
        mrr: float | None = None,
        average_precision: float | None = None,
        ndcg: float | None = None,
        precision_at_k: float | None = None,
        recall_at_k: float | None = None,
        exact_match: float | None = None,
        f1: float | None = None,
        sas: float | None = None,
        refused: bool = False,
    ) -> None: ...

class BenchmarkReport:
    """The result of a benchmark run: per-example reports and aggregates."""
    examples: list[ExampleReport]
    aggregates: dict[str, float]
    def __init__(self, examples: list[ExampleReport], aggregates: dict[str, float]) -> None: ...

PipelineCallable = Callable[[str], Awaitable[Mapping[str, Any]]]

_PUNCTUATION: frozenset[str]
_ARTICLES_RE: re.Pattern[str]

def load_golden_dataset(path: str | os.PathLike[str]) -> list[GoldenExample]:
    """The GoldenExample records of a UTF-8 JSON Lines file, one per non-blank line, in file order.
    Lines split as str.splitlines() does and are parsed by json.loads; the first bad line ends the
    load with the host's error. ValueError for a file without examples."""
def _hit_rate(retrieved: Sequence[Any], expected: Sequence[Any]) -> float | None: ...
def _reciprocal_rank(retrieved: Sequence[Any], expected: Sequence[Any]) -> float | None: ...
def _average_precision(retrieved: Sequence[Any], expected: Sequence[Any]) -> float | None: ...
def _ndcg(retrieved: Sequence[Any], expected: Sequence[Any], graded: Mapping[Any, int] | None = None) -> float | None: ...
def _precision_at_k(retrieved: Sequence[Any], expected: Sequence[Any], k: int | None = None) -> float | None: ...
def _recall_at_k(retrieved: Sequence[Any], expected: Sequence[Any], k: int | None = None) -> float | None: ...
def _exact_match(answer: str, expected_answer: str) -> float | None: ...
def _normalize_for_f1(text: str) -> list[str]: ...
def _token_f1(answer: str, expected_answer: str) -> float | None: ...
def _cosine(a: Sequence[float], b: Sequence[float]) -> float: ...
async def run(
    dataset: Sequence[GoldenExample],
    pipeline: PipelineCallable,
    provider: Any | None = None,
    embedder: Any | None = None,
    k: int | None = None,
) -> BenchmarkReport:
    """Awaits `pipeline` once per example, in order, scores each example (ranking and answer metrics,
    LLM-judge scores with a provider, semantic answer similarity with an embedder, refusal) and
    returns a BenchmarkReport with the per-example reports and the aggregates. The first error ends
    the run."""

__all__ = ["BenchmarkReport", "ExampleReport", "GoldenExample", "PipelineCallable", "load_golden_dataset", "run"]
