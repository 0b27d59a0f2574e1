// One run of the knowledge search pipeline.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/pipeline/search_run.hpp"

#include <exception>
#include <utility>

#include "lib/telemetry/clock.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/runtime/knowledge/pipeline/registry.hpp"
#include "quarlo/runtime/knowledge/pipeline/search.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_cache.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_policy.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_ranking.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_results.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_retrieval.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

namespace {

double WallSeconds() { return qo::telemetry::NowUnixSeconds(); }

py::object ErrorText(py::handle error) {
  int is = PyObject_IsInstance(error.ptr(), qo::mod::errors::QuarloErrorClass().ptr());
  if (is < 0) throw py::error_already_set();
  if (is == 1) {
    py::object message = qo::py::AttrOr(error, "message", py::none());
    if (!message.is_none()) return py::str(message);
  }
  return py::str(error);
}

// Milliseconds since `start` (wall seconds).
double SinceMs(double start) { return (WallSeconds() - start) * 1000.0; }

// The retrieval record belongs to the knowledge runtime's observability module, which is only
// imported once a search has an observability component to report to.
py::object NewRecord() {
  static PyObject* record_cls = nullptr;
  if (record_cls == nullptr) {
    py::object cls =
        py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKnowledgeRetrievalRecord));
    record_cls = cls.release().ptr();
  }
  return py::reinterpret_borrow<py::object>(record_cls)();
}

Task<py::object> Emit(py::object emitter, const char* name, py::dict data) {
  py::object call = qo::py::Attr(emitter, "emit")(py::str(name), data);
  co_await qo::py::Await(std::move(call));
  co_return py::none();
}

// The data of the "knowledge.retrieval.completed" event of a search of `r` that returned `total` chunks.
py::dict CompletedData(const Request& r, py::object total, double latency_ms) {
  py::dict data;
  data["query"] = r.query;
  data["total_chunks"] = std::move(total);
  data["latency_ms"] = py::float_(latency_ms);
  data["strategy_used"] = r.strategy;
  data["sources"] = r.sources;
  return data;
}

// ---- The stages, in the order a search runs them -----------------------------------------------

// The answer from the result cache under `cache_key`: an ok PipelineResult (with "cache_hit") of a
// copy of the cached result, its hit recorded with the observability component; a null object when
// the cache holds no result for the key.
Task<py::object> CachedAnswer(Search& s, const Request& r, py::object cache_key, double start) {
  py::object observability = s.observability;
  py::object call = qo::py::Attr(s.cache_provider, "get")(cache_key);
  py::object cached = co_await qo::py::Await(std::move(call));
  if (cached.is_none()) co_return py::object();
  double l = SinceMs(start);
  if (!observability.is_none()) {
    qo::py::Attr(observability, "record_cache_hit")();
    py::object record = NewRecord();
    record.attr("cache_hit") = py::bool_(true);
    record.attr("latency_ms") = py::float_(l);
    record.attr("query") = r.query;
    qo::py::Attr(observability, "record_retrieval")(record);
  }
  py::dict meta;
  meta["latency_ms"] = py::float_(l);
  meta["cache_hit"] = py::bool_(true);
  co_return pipeline::ResultOk(CopyCached(cached), meta);
}

// The answer to a search naming sources of which none is registered: an empty result, recorded and
// reported complete.
Task<py::object> NoSourcesAnswer(Search& s, const Request& r, double start) {
  py::object observability = s.observability;
  py::object emitter = s.event_emitter;
  double l = SinceMs(start);
  py::object empty = NewResult(py::list(), py::list(), r, py::int_(0), py::str("none"), l, py::dict());
  if (!observability.is_none()) {
    py::object record = NewRecord();
    record.attr("query") = r.query;
    record.attr("strategy_used") = r.strategy;
    record.attr("reranker_used") = py::str("none");
    record.attr("chunks_returned") = py::int_(0);
    record.attr("latency_ms") = py::float_(l);
    qo::py::Attr(observability, "record_retrieval")(record);
  }
  if (!emitter.is_none()) {
    Task<py::object> emit = Emit(emitter, "knowledge.retrieval.completed", CompletedData(r, py::int_(0), l));
    co_await emit;
  }
  py::dict meta;
  meta["latency_ms"] = py::float_(l);
  co_return pipeline::ResultOk(empty, meta);
}

// Query planning, retrieval planning and retrieval, then the fusion of the candidates per strategy
// into one list. Each phase's task is dropped as soon as it has answered, and each plan once the
// next phase has its own: a finished task's frame keeps its arguments, and a search waiting for a
// pass of the loop (or on a collaborator) should hold only what is still to be used.
Task<py::object> FusedCandidates(py::object self, py::object request) {
  py::object knowledge_plan, exec_plan, all_candidates;
  {
    Task<py::object> planning = QueryPlanning(self, request);
    knowledge_plan = co_await planning;
  }
  {
    Task<py::object> retrieval_planning = RetrievalPlanning(self, knowledge_plan);
    exec_plan = co_await retrieval_planning;
  }
  {
    Task<py::object> retrieval = MultiRetrieve(self, request, std::move(exec_plan), std::move(knowledge_plan));
    all_candidates = co_await retrieval;
  }
  co_await knowledge::SlicePass();
  py::object fused = MergeFusion(all_candidates, ResolveFusion(State(self)));
  all_candidates = py::object();
  co_return fused;
}

// Source selection, chunk selection and the hits made of the chosen candidates, cited when the
// request asks for citations. Each step's input is let go once the next step has its own.
py::object SelectedChunks(Search& s, const Request& r, py::object candidates) {
  py::list chunks;
  {
    py::object source_selected = SourceSelection(s, candidates);
    candidates = py::object();
    py::list selected = ChunkSelection(s, source_selected, r.max_chunks);
    source_selected = py::object();
    for (py::handle c : selected) chunks.append(MaterializeChunk(c));
  }
  return qo::py::Truthy(r.include_citations) ? Cite(s, chunks, r.citation_format) : py::object(chunks);
}

// The answer of a search that kept `kept` within its budget: the context built for them, the
// result, its observability record, the cache write under `cache_key` (when there is a cache) and
// the completion event.
Task<py::object> Answer(py::object self, py::object request, const Request& r, py::object kept, py::object tokens_used,
                        py::object reranker_used, py::object cache_key, double start) {
  Search& s = State(self);
  py::object observability = s.observability;
  py::object cache_provider = s.cache_provider;
  py::object emitter = s.event_emitter;
  double l = SinceMs(start);
  Task<py::object> context = BuildContext(self, kept, request, py::float_(l), reranker_used);
  py::object context_output = co_await context;
  py::object metadata = context_output.is_none() ? py::object(py::dict()) : qo::py::Attr(context_output, "metadata");
  py::object result = NewResult(kept, ResolveSources(s, r.sources, r.tenant), r, tokens_used, reranker_used, l,
                                metadata);
  if (!observability.is_none()) {
    py::object record = NewRecord();
    record.attr("query") = r.query;
    record.attr("strategy_used") = r.strategy;
    record.attr("reranker_used") = reranker_used;
    record.attr("chunks_returned") = py::int_(py::len(kept));
    record.attr("tokens_used") = tokens_used;
    record.attr("latency_ms") = py::float_(l);
    record.attr("cache_hit") = py::bool_(false);
    qo::py::Attr(observability, "record_retrieval")(record);
  }
  if (!cache_provider.is_none() && cache_key) {
    py::dict kw;
    kw["ttl"] = s.cache_ttl;
    py::object call = qo::py::Attr(cache_provider, "set")(cache_key, CopyCached(result), **kw);
    co_await qo::py::Await(std::move(call));
  }
  if (!emitter.is_none()) {
    Task<py::object> emit = Emit(emitter, "knowledge.retrieval.completed", CompletedData(r, py::int_(py::len(kept)), l));
    co_await emit;
  }
  qo::py::LogDebug(kLogger, "knowledge search returned %d chunks in %.1f ms", static_cast<int>(py::len(kept)), l);
  py::dict meta;
  meta["latency_ms"] = py::float_(l);
  co_return pipeline::ResultOk(result, meta);
}

// The failure of a search: logged, reported by the failure event, and the failed PipelineResult
// with the error's text.
Task<py::object> FailureAnswer(Search& s, const Request& r, py::object failure, double start) {
  py::object emitter = s.event_emitter;
  double l = SinceMs(start);
  py::object text = ErrorText(failure);
  qo::py::LogDebug(kLogger, "knowledge search failed after %.1f ms: %s", l, text);
  if (!emitter.is_none()) {
    py::dict data;
    data["query"] = r.query;
    data["error"] = text;
    data["latency_ms"] = py::float_(l);
    data["sources"] = r.sources;
    Task<py::object> emit = Emit(emitter, "knowledge.retrieval.failed", data);
    co_await emit;
  }
  py::dict meta;
  meta["latency_ms"] = py::float_(l);
  co_return pipeline::ResultFail(text, meta);
}

}  // namespace

Task<py::object> Execute(py::object self, py::object request) {
  Search& s = State(self);
  const double start = WallSeconds();
  Request r = Read(request);
  py::object cache_key;
  if (!s.cache_provider.is_none() && Keyable(r)) {
    cache_key = CacheKey(r);
    Task<py::object> lookup = CachedAnswer(s, r, cache_key, start);
    py::object hit = co_await lookup;
    if (hit) co_return hit;
  }
  if (!s.observability.is_none()) qo::py::Attr(s.observability, "record_cache_miss")();

  py::object failure;
  py::object budget_failure;
  try {
    // Searches whose collaborators all answer at once never suspend: the pipeline gives the loop
    // its pass between phases when the thread's slice is spent, so a burst of searches, or many in
    // a row in one task, does not become one long pass.
    co_await knowledge::SlicePass();
    Validate(r.query);
    CheckSources(r.sources);
    CheckMaxChunks(r.max_chunks);
    CheckQueryEmbedding(r.query_embedding);
    if (NonEmptyList(r.sources) && py::len(ResolveSources(s, r.sources, r.tenant)) == 0) {
      Task<py::object> empty = NoSourcesAnswer(s, r, start);
      py::object answer = co_await empty;
      co_return answer;
    }
    // Each phase's task is dropped as soon as it has answered, and each phase's input once the next
    // has its own (see FusedCandidates).
    py::object candidates;
    {
      Task<py::object> retrieval = FusedCandidates(self, request);
      candidates = co_await retrieval;
    }
    py::object reranker = ResolveReranker(s, r);
    {
      Task<py::object> rerank = Rerank(self, request, std::move(candidates), reranker);
      candidates = co_await rerank;
    }
    py::object reranker_used = NonEmptyStr(reranker) ? reranker : py::object(py::str("none"));
    {
      Task<py::object> post = PostProcess(self, std::move(candidates));
      candidates = co_await post;
    }
    co_await knowledge::SlicePass();
    py::object cited = SelectedChunks(s, r, std::move(candidates));
    py::object kept, tokens_used;
    try {
      py::object pair = ApplyBudget(s, cited, r.budget);
      cited = py::object();
      kept = pair[py::int_(0)];
      tokens_used = pair[py::int_(1)];
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      budget_failure = py::str(e.value());
    }
    if (!budget_failure) {
      Task<py::object> answer = Answer(self, request, r, std::move(kept), std::move(tokens_used),
                                       std::move(reranker_used), cache_key, start);
      py::object out = co_await answer;
      co_return out;
    }
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (budget_failure) co_return pipeline::ResultFail(budget_failure, py::dict());
  Task<py::object> report = FailureAnswer(s, r, std::move(failure), start);
  py::object out = co_await report;
  co_return out;
}

bool IsSearchPipeline(py::handle pipeline) { return qo::py::AsUnpatched<Search>(pipeline) != nullptr; }

Task<py::object> ExecuteSearch(py::object pipeline, py::object request) {
  return Execute(std::move(pipeline), std::move(request));
}

}  // namespace qo::mod::runtime::knowledge::pipeline::search
