// quarlo.runtime.knowledge.pipeline.search: the knowledge search pipeline and its request and
// result records. One search runs strictly in order: the result-cache lookup, validation, the check
// of the named sources, query and retrieval planning, retrieval (a fallback chain, a retrieval
// strategy, or the strategy registry by name), fusion, reranking, post-processing, source and chunk
// selection, materialising, citation, the token budget and context building; then the result, its
// observability record, the cache write and the completion event.
//
// The phases are the pipeline's own C++; its collaborators are reached through their Python
// operations (any object of the right shape works), with C++ fast paths for the package's built-in
// context builder and post-processing chain. Ordinary errors from validation on become a failure
// result after the failure event; cancellation, and errors while the cache is read or a failure is
// reported, reach the caller.
//
// Cached results are keyed by the query, the sources, the strategy and the tenant under the
// tenant's query prefix (so tenant invalidation drops them), extended with a digest of every other
// request field that shapes the result (limits, budget, reranker, filters, threshold, citation
// settings, the planning context, a supplied vector): two searches that differ in any of them never
// share an entry. The cache keeps a copy of the result and each hit hands out another, so what one
// caller edits in its result never reaches the next.
//
// A source selection executor is handed views of the candidates that show each one's source id,
// provider and chunk metadata where the executor looks for them, beside the candidate's own fields.
//
// Concurrency: event loop thread, GIL held. Suspends on the collaborators' awaitables and, between
// phases, for a loop pass when the thread's slice is spent; keeps no per-search state in the pipeline.
#include "quarlo/runtime/knowledge/pipeline/search.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/names.hpp"
#include "bridge/record_untrack.hpp"
#include "lib/cache/keys.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/runtime/knowledge/context/context.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "quarlo/runtime/knowledge/pipeline/registry.hpp"
#include "quarlo/runtime/knowledge/processing/post.hpp"
#include "quarlo/runtime/knowledge/retrieval.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

namespace py = pybind11;
namespace kn = qo::mod::runtime::knowledge::retrieval;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeRetrievalResult;
using qo::mod::runtime::knowledge::contracts::models::RetrievalCandidate;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::Task;

namespace {

constexpr const char* kLogger = "quarlo.runtime.knowledge.pipeline.search";
constexpr const char* kDefaultReranker = "rrf";

struct Request {
  py::object query, query_embedding, sources, strategy, reranker, budget, max_chunks, tenant, include_citations,
      citation_format, similarity_threshold, filters, context;
};

struct Result {
  py::object chunks, total_chunks, sources, query, budget, tokens_used, strategy_used, reranker_used, latency_ms,
      metadata;
};

struct Search {
  py::object embedder, knowledge_registry, strategy_registry, reranker_registry, source_selector, chunk_selector,
      deduplicator, citation_generator, packager, score_normalizer, retriever_registry, circuit_breaker_registry,
      retrieval_policy, query_planner, retrieval_planner, retrieval_strategy, post_processor, context_builder,
      session_manager, cache_integration, domain_metrics, citation_formatter, source_executor, event_emitter,
      cache_provider, cache_ttl, fallback_chain, observability;
};

Search& State(py::handle self) { return qo::py::Self<Search>(self); }

// The request's fields, read once: straight from the record, or by name from a stand-in.
Request Read(py::handle request) {
  if (const auto* r = qo::py::AsExactly<Request>(request)) return *r;
  Request r;
  r.query = qo::py::Attr(request, "query");
  r.query_embedding = qo::py::Attr(request, "query_embedding");
  r.sources = qo::py::Attr(request, "sources");
  r.strategy = qo::py::Attr(request, "strategy");
  r.reranker = qo::py::Attr(request, "reranker");
  r.budget = qo::py::Attr(request, "budget");
  r.max_chunks = qo::py::Attr(request, "max_chunks");
  r.tenant = qo::py::Attr(request, "tenant");
  r.include_citations = qo::py::Attr(request, "include_citations");
  r.citation_format = qo::py::Attr(request, "citation_format");
  r.similarity_threshold = qo::py::Attr(request, "similarity_threshold");
  r.filters = qo::py::Attr(request, "filters");
  r.context = qo::py::Attr(request, "context");
  return r;
}

using qo::mod::core::tenancy::TenantKwargs;

bool NonEmptyStr(py::handle v) { return PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) > 0; }

bool NonEmptyList(py::handle v) { return PyList_Check(v.ptr()) && PyList_GET_SIZE(v.ptr()) > 0; }

py::object Mul(py::handle a, long factor) {
  PyObject* r = PyNumber_Multiply(a.ptr(), py::int_(factor).ptr());
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// ---- The retrieval policy, read by name --------------------------------------------------------

// The names of a record's own fields (dataclass fields, a record class's __match_args__, or the
// instance's attributes), or a null object when the value has none.
py::object RecordFieldNames(py::handle value) {
  static py::handle is_dataclass = qo::py::Imported(qo::py::ImportName::kDataclassesIsDataclass);
  static py::handle fields = qo::py::Imported(qo::py::ImportName::kDataclassesFields);
  if (PyType_Check(value.ptr())) return py::object();
  if (qo::py::Truthy(is_dataclass(value))) {
    py::list names;
    for (py::handle f : fields(value)) names.append(qo::py::Attr(f, "name"));
    return names;
  }
  py::object match_args = qo::py::AttrOr(py::type::handle_of(value), "__match_args__", py::none());
  if (PyTuple_Check(match_args.ptr()) && PyTuple_GET_SIZE(match_args.ptr()) > 0) return py::list(match_args);
  if (PyDict_Check(value.ptr())) return py::object();
  py::object attrs = qo::py::AttrOr(value, "__dict__", py::none());
  if (PyDict_Check(attrs.ptr()) && PyDict_GET_SIZE(attrs.ptr()) > 0) return py::list(attrs);
  return py::object();
}

// The policy's entry `name`: a map's entry, else the object's field; None when absent.
py::object PolicyValue(py::handle policy, const char* name) {
  if (policy.is_none()) return py::none();
  if (qo::py::IsMapping(policy)) return qo::py::Attr(policy, "get")(py::str(name));
  return qo::py::AttrOr(policy, name, py::none());
}

// The policy reduced to a map for the retrieval planner: a record's public fields in a new map, a
// map itself, anything else (or none) a new empty map.
py::dict PolicyMap(py::handle policy) {
  if (policy.is_none()) return py::dict();
  if (py::object names = RecordFieldNames(policy)) {
    py::dict out;
    for (py::handle name : names) {
      std::string text = qo::py::Utf8(name, "field name");
      if (!text.empty() && text[0] == '_') continue;
      out[name] = qo::py::Attr(policy, name);
    }
    return out;
  }
  if (PyDict_Check(policy.ptr())) return py::reinterpret_borrow<py::dict>(policy);
  if (qo::py::IsMapping(policy)) return qo::py::DictCopy(policy);
  return py::dict();
}

py::list ObjectPolicyStrategies(py::handle policy) {
  py::list candidates;
  py::object get = qo::py::Attr(policy, "get");
  candidates.append(get("default_strategy"));
  py::object fallbacks = get("fallback_strategies");
  if (!fallbacks.is_none() && qo::py::Truthy(fallbacks)) {
    for (py::handle f : fallbacks) candidates.append(f);
  }
  py::list ordered;
  for (py::handle c : candidates) {
    if (!NonEmptyStr(c)) continue;
    int has = PySequence_Contains(ordered.ptr(), c.ptr());
    if (has < 0) throw py::error_already_set();
    if (has == 0) ordered.append(c);
  }
  return ordered;
}

// ---- Validation --------------------------------------------------------------------------------

void Validate(py::handle query) {
  bool empty = query.is_none();
  if (!empty) {
    py::object stripped = qo::py::Attr(query, "strip")();
    empty = !qo::py::Truthy(stripped);
  }
  if (empty) qo::py::RaiseBuiltin(PyExc_ValueError, "Query must be non-empty");
}

// Every phase reads the request's max_chunks (twice it for retrieval and reranking), so a value no
// phase can use is refused here with one clear error rather than by whichever phase meets it first.
constexpr long long kMaxChunksLimit = 2147483647;

void CheckMaxChunks(py::handle max_chunks) {
  if (!PyLong_Check(max_chunks.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "max_chunks must be int, not " + qo::py::TypeName(max_chunks));
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(max_chunks.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || v > kMaxChunksLimit || v < -kMaxChunksLimit) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "max_chunks must lie within -" + std::to_string(kMaxChunksLimit) +
                                               " and " + std::to_string(kMaxChunksLimit) + ", got " +
                                               qo::py::Repr(max_chunks));
  }
}

// ---- Sources, embedding and threshold -----------------------------------------------------------

py::list ResolveSources(Search& s, py::handle source_ids, py::handle tenant) {
  if (source_ids.is_none()) return py::list(qo::py::Attr(s.knowledge_registry, "list_sources")(**TenantKwargs(tenant)));
  py::object get = qo::py::Attr(s.knowledge_registry, "get");
  py::list out;
  for (py::handle id : source_ids) {
    py::object found = get(id, **TenantKwargs(tenant));
    if (!found.is_none()) out.append(found);
  }
  return out;
}

Task<py::object> ResolveQueryEmbedding(py::object self, py::object request, py::object query) {
  Request r = Read(request);
  if (!r.query_embedding.is_none()) co_return r.query_embedding;
  py::object embedder = State(self).embedder;
  if (embedder.is_none()) co_return py::none();
  py::object text = NonEmptyStr(query) ? query : r.query;
  py::object call = qo::py::Attr(embedder, "embed")(text);
  py::object vector = co_await qo::py::Await(std::move(call));
  co_return vector;
}

py::object EffectiveThreshold(Search& s, const Request& r) {
  if (!r.similarity_threshold.is_none()) return r.similarity_threshold;
  if (s.retrieval_policy.is_none()) return py::float_(0.5);
  py::object value = PolicyValue(s.retrieval_policy, "similarity_threshold");
  if (value.is_none()) return py::float_(0.5);
  PyObject* f = PyNumber_Float(value.ptr());
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

// ---- Planning ----------------------------------------------------------------------------------

Task<py::object> QueryPlanning(py::object self, py::object request) {
  Search& s = State(self);
  Request r = Read(request);
  py::object context = r.context;
  bool usable = !context.is_none() && (PyDict_Check(context.ptr()) ? PyDict_GET_SIZE(context.ptr()) > 0
                                                                   : qo::py::IsMapping(context) && qo::py::Truthy(context));
  if (!usable) context = py::dict();
  if (NonEmptyStr(r.strategy)) context[py::str("strategy")] = r.strategy;
  if (NonEmptyList(r.sources)) context[py::str("sources")] = r.sources;
  context[py::str("top_k")] = r.max_chunks;
  py::object call = qo::py::Attr(s.query_planner, "plan")(r.query, context);
  py::object plan = co_await qo::py::Await(std::move(call));
  co_return plan;
}

Task<py::object> RetrievalPlanning(py::object self, py::object plan) {
  Search& s = State(self);
  py::list available;
  for (py::handle strategy : qo::py::Attr(s.strategy_registry, "all")()) available.append(qo::py::Attr(strategy, "name"));
  py::dict policy = PolicyMap(s.retrieval_policy);
  if (!s.retrieval_policy.is_none() && !qo::py::IsMapping(s.retrieval_policy)) {
    py::object multi = qo::py::Attr(policy, "get")("enable_multi_strategy");
    if (!multi.is_none() && qo::py::Truthy(multi) && !policy.contains("strategies")) {
      py::list derived = ObjectPolicyStrategies(policy);
      if (py::len(derived) > 1) policy["strategies"] = derived;
    }
  }
  py::object call = qo::py::Attr(s.retrieval_planner, "plan")(plan, available, policy);
  py::object exec_plan = co_await qo::py::Await(std::move(call));
  py::object metadata = qo::py::Attr(exec_plan, "metadata");
  int has = PySequence_Contains(metadata.ptr(), py::str("explicit_strategies").ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 0) metadata[py::str("explicit_strategies")] = py::bool_(policy.contains("strategies"));
  co_return exec_plan;
}

// ---- Retrieval ---------------------------------------------------------------------------------

Task<py::object> RetrieveWithFallback(py::object self, py::object request, py::object) {
  Search& s = State(self);
  Request r = Read(request);
  py::list sources = ResolveSources(s, r.sources, r.tenant);
  py::dict kw;
  kw["query"] = r.query;
  Task<py::object> embedding_task = ResolveQueryEmbedding(self, request, py::none());
  py::object embedding = co_await embedding_task;
  kw["embedding"] = embedding;
  kw["sources"] = sources;
  kw["max_chunks"] = Mul(r.max_chunks, 2);
  kw["filters"] = r.filters;
  kw["similarity_threshold"] = EffectiveThreshold(s, r);
  kw["tenant"] = r.tenant;
  py::object call = qo::py::Attr(s.fallback_chain, "execute")(**kw);
  py::object found = co_await qo::py::Await(std::move(call));
  py::dict out;
  if (!found.is_none()) out["fallback"] = found;
  co_return out;
}

Task<py::object> RetrieveWithStrategy(py::object self, py::object request, py::object plan) {
  Search& s = State(self);
  Request r = Read(request);
  py::list ids;
  for (py::handle source : ResolveSources(s, r.sources, r.tenant)) ids.append(qo::py::Attr(source, "id"));
  py::dict kw;
  kw["query"] = r.query;
  kw["sources"] = ids;
  kw["top_k"] = Mul(qo::py::Attr(plan, "max_chunks"), 2);
  plan = py::object();
  py::object retrieval_request = Imported(ImportName::kRetrievalRequest)(**kw);
  py::object call = qo::py::Attr(s.retrieval_strategy, "retrieve")(retrieval_request);
  py::object response = co_await qo::py::Await(std::move(call));
  py::dict out;
  out[qo::py::Attr(response, "strategy_used")] = qo::py::Attr(response, "candidates");
  co_return out;
}

py::object StrategyOrRaise(Search& s, py::handle name) {
  py::object strategy = qo::py::Attr(s.strategy_registry, "get")(name);
  if (strategy.is_none()) qo::py::Raise(Imported(ImportName::kKnowledgeStrategyNotFoundError), name);
  return strategy;
}

// The ranking of the first keyword leg after the first step, begun ahead (see KeywordAhead) when
// the planner and the registry are exactly the system's (the steps are its records, the lookups run
// no other code); null otherwise.
std::unique_ptr<kn::KeywordAhead> KeywordLegAhead(Search& s, const std::vector<py::object>& steps, py::handle query,
                                                  py::handle sources, py::handle max_chunks, py::handle filters,
                                                  py::handle tenant) {
  static py::handle planner_cls = Imported(ImportName::kRuleBasedRetrievalPlanner);
  static py::handle registry_cls = Imported(ImportName::kRetrievalStrategyRegistry);
  static py::handle keyword_cls = Imported(ImportName::kKeywordRetriever);
  auto exactly = [](py::handle obj, py::handle cls) {
    return Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(cls.ptr());
  };
  if (!exactly(s.retrieval_planner, planner_cls) || !exactly(s.strategy_registry, registry_cls)) return nullptr;
  try {
    for (std::size_t i = 1; i < steps.size(); ++i) {
      py::object strategy = qo::py::Attr(s.strategy_registry, "get")(steps[i]);
      if (!exactly(strategy, keyword_cls)) continue;
      return kn::StartKeywordAhead(strategy, query, sources, max_chunks, filters, tenant);
    }
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
  }
  return nullptr;
}

// `strategy.retrieve(...)` with these arguments: the system's own retrievers run as C++ tasks
// (no Python coroutine or driver stays alive per leg while the search waits), any other through
// its Python operation.
Task<py::object> RetrieveLeg(py::object strategy, py::dict kw) {
  if (kn::IsBuiltinRetriever(strategy)) {
    auto arg = [&kw](const char* name) -> py::object { return kw[name]; };
    Task<py::object> leg = kn::RetrieveBuiltin(strategy, arg("query"), arg("embedding"), arg("sources"),
                                               arg("max_chunks"), arg("similarity_threshold"), arg("filters"),
                                               arg("tenant"));
    kw = py::dict();
    py::object found = co_await leg;
    co_return found;
  }
  py::object call = qo::py::Attr(strategy, "retrieve")(**kw);
  kw = py::dict();
  py::object found = co_await qo::py::Await(std::move(call));
  co_return found;
}

// Reads what retrieval needs from the two plans and lets go of them (the caller passed its own
// references in), so a search waiting on its stores keeps none of the plans' records and lists.
Task<py::object> RetrieveLegacy(py::object self, py::object request, py::object exec_plan, py::object knowledge_plan) {
  Search& s = State(self);
  Request r = Read(request);
  py::list sources = ResolveSources(s, r.sources, r.tenant);
  py::object rewritten = qo::py::Attr(knowledge_plan, "rewritten_query");
  if (!NonEmptyStr(rewritten)) rewritten = r.query;
  py::object threshold = EffectiveThreshold(s, r);
  py::object max_chunks = Mul(r.max_chunks, 2);
  py::object explicit_flag = qo::py::Attr(qo::py::Attr(exec_plan, "metadata"), "get")("explicit_strategies", false);
  std::vector<py::object> steps;
  {
    py::list listed(qo::py::Attr(exec_plan, "strategies"));
    if (qo::py::Truthy(explicit_flag) && py::len(listed) > 1) {
      for (py::handle step : listed) steps.push_back(qo::py::Attr(step, "strategy"));
    }
  }
  const bool several = !steps.empty();
  explicit_flag = py::object();
  exec_plan = py::object();
  knowledge_plan = py::object();
  auto call_kw = [&](py::handle query, py::handle embedding) {
    py::dict kw;
    kw["query"] = query;
    kw["embedding"] = embedding;
    kw["sources"] = sources;
    kw["max_chunks"] = max_chunks;
    kw["similarity_threshold"] = threshold;
    kw["filters"] = r.filters;
    kw["tenant"] = r.tenant;
    return kw;
  };
  py::dict out;
  if (several) {
    Task<py::object> embedding_task = ResolveQueryEmbedding(self, request, rewritten);
    py::object embedding = co_await embedding_task;
    // The system's own keyword leg after the first one ranks while the first waits for its store.
    std::unique_ptr<kn::KeywordAhead> ahead;
    bool first = true;
    for (const py::object& name : steps) {
      py::object strategy = StrategyOrRaise(s, name);
      py::object found;
      if (ahead && strategy.is(ahead->strategy())) {
        Task<py::object> leg = kn::RetrieveKeywordAhead(*ahead, rewritten, embedding, sources, max_chunks, threshold,
                                                        r.filters, r.tenant);
        found = co_await leg;
        ahead.reset();
      } else {
        Task<py::object> leg = RetrieveLeg(strategy, call_kw(rewritten, embedding));
        if (first) ahead = KeywordLegAhead(s, steps, rewritten, sources, max_chunks, r.filters, r.tenant);
        found = co_await leg;
      }
      first = false;
      out[name] = found;
    }
    co_return out;
  }
  py::object query = rewritten;
  if (qo::py::Equal(qo::py::Attr(rewritten, "strip")(), qo::py::Attr(r.query, "strip")())) query = r.query;
  Task<py::object> embedding_task = ResolveQueryEmbedding(self, request, query);
  py::object embedding = co_await embedding_task;
  py::object strategy = StrategyOrRaise(s, r.strategy);
  Task<py::object> leg = RetrieveLeg(strategy, call_kw(query, embedding));
  py::object found = co_await leg;
  out[r.strategy] = found;
  co_return out;
}

Task<py::object> MultiRetrieve(py::object self, py::object request, py::object exec_plan, py::object knowledge_plan) {
  Search& s = State(self);
  Task<py::object> task = !s.fallback_chain.is_none()      ? RetrieveWithFallback(self, request, std::move(exec_plan))
                          : !s.retrieval_strategy.is_none() ? RetrieveWithStrategy(self, request, std::move(exec_plan))
                                                            : RetrieveLegacy(self, request, std::move(exec_plan),
                                                                             std::move(knowledge_plan));
  py::object out = co_await task;
  co_return out;
}

// ---- Fusion ------------------------------------------------------------------------------------

py::object ResolveFusion(Search& s) {
  if (s.retrieval_policy.is_none()) return py::none();
  return PolicyValue(s.retrieval_policy, "fusion");
}

py::list Lists(py::handle results) {
  py::list lists;
  for (py::handle value : qo::py::Attr(results, "values")()) lists.append(value);
  return lists;
}

py::object FuseRrf(py::handle results, py::handle fusion) {
  py::object k = qo::py::AttrOr(fusion, "rrf_k", py::none());
  if (k.is_none() || !qo::py::Truthy(k)) k = py::int_(60);
  py::object fuser = Imported(ImportName::kRRFFusion)(k);
  return qo::py::Attr(fuser, "fuse")(Lists(results), k);
}

py::object FuseWeighted(py::handle results, py::handle fusion) {
  py::object weights = qo::py::AttrOr(fusion, "weights", py::none());
  if (weights.is_none() || !qo::py::Truthy(weights)) weights = py::dict();
  py::object get = qo::py::Attr(weights, "get");
  py::list per_list;
  for (py::handle label : results) {
    py::object w = get(label, py::none());
    if (w.is_none()) {
      per_list.append(py::float_(1.0));
    } else {
      PyObject* f = PyNumber_Float(w.ptr());
      if (f == nullptr) throw py::error_already_set();
      per_list.append(py::reinterpret_steal<py::object>(f));
    }
  }
  py::object fuser = Imported(ImportName::kWeightedFusion)(per_list);
  return qo::py::Attr(fuser, "fuse")(Lists(results));
}

std::vector<double> NormalizeMinMax(const std::vector<double>& values) {
  std::vector<double> out;
  if (values.empty()) return out;
  double lo = values[0], hi = values[0];
  for (double v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  for (double v : values) out.push_back(hi == lo ? 0.5 : (v - lo) / (hi - lo));
  return out;
}

py::object MergeMax(py::handle results) {
  if (py::len(results) == 1) return py::list(qo::py::Attr(results, "values")())[0];
  py::dict slot;  // chunk id -> position in `kept`
  std::vector<py::object> kept;
  for (py::handle list : qo::py::Attr(results, "values")()) {
    py::list candidates(py::reinterpret_borrow<py::object>(list));
    std::vector<double> scores;
    for (py::handle c : candidates) scores.push_back(kn::CandidateScore(c));
    std::vector<double> normalized = NormalizeMinMax(scores);
    for (std::size_t i = 0; i < normalized.size(); ++i) {
      py::handle c = candidates[i];
      py::object id = kn::CandidateChunkId(c);
      PyObject* found = PyDict_GetItemWithError(slot.ptr(), id.ptr());
      if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
      if (found == nullptr) {
        kn::CandidateSet(c, kn::CandidateField::kScore, py::float_(normalized[i]));
        slot[id] = py::int_(kept.size());
        kept.push_back(py::reinterpret_borrow<py::object>(c));
        continue;
      }
      py::handle retained = kept[py::cast<std::size_t>(py::handle(found))];
      double current = kn::CandidateScore(retained);
      if (normalized[i] > current) kn::CandidateSet(retained, kn::CandidateField::kScore, py::float_(normalized[i]));
      py::dict merged = qo::py::DictCopy(kn::CandidateGet(retained, kn::CandidateField::kBreakdown));
      if (PyDict_Update(merged.ptr(), kn::CandidateGet(c, kn::CandidateField::kBreakdown).ptr()) != 0) {
        throw py::error_already_set();
      }
      kn::CandidateSet(retained, kn::CandidateField::kBreakdown, merged);
      if (py::len(merged) > 1) kn::CandidateSet(retained, kn::CandidateField::kStrategy, py::str("max"));
    }
  }
  py::list out;
  for (py::object& c : kept) out.append(c);
  return out;
}

py::object MergeFusion(py::handle results, py::handle fusion) {
  if (py::len(results) == 0) return py::list();
  py::object name = fusion.is_none() ? py::none() : qo::py::AttrOr(fusion, "strategy", py::none());
  if (py::len(results) > 1 && PyUnicode_Check(name.ptr())) {
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "rrf") == 0) return FuseRrf(results, fusion);
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "weighted") == 0) return FuseWeighted(results, fusion);
  }
  return MergeMax(results);
}

// ---- Reranking, selection, citation and context ------------------------------------------------

py::object ResolveReranker(Search& s, const Request& r) {
  if (!r.reranker.is_none()) return r.reranker;
  py::object config = s.retrieval_policy.is_none() ? py::none() : PolicyValue(s.retrieval_policy, "rerank");
  if (!config.is_none()) {
    py::object enabled = qo::py::AttrOr(config, "enabled", py::bool_(true));
    if (!qo::py::Truthy(enabled)) return py::none();
    py::object strategy = qo::py::AttrOr(config, "strategy", py::none());
    if (NonEmptyStr(strategy)) return strategy;
  }
  return py::str(kDefaultReranker);
}

Task<py::object> Rerank(py::object self, py::object request, py::object candidates, py::object reranker) {
  Search& s = State(self);
  if (reranker.is_none() || py::len(candidates) == 0) co_return candidates;
  py::object found = qo::py::Attr(s.reranker_registry, "get")(reranker);
  if (found.is_none()) co_return candidates;
  Request r = Read(request);
  py::object call = qo::py::Attr(found, "rerank")(r.query, candidates, Mul(r.max_chunks, 2));
  py::object out = co_await qo::py::Await(std::move(call));
  co_return out;
}

// Post-processors number citations and fill metadata in place. The candidates' chunks are the
// stores' own records, so each candidate is first given a copy of its chunk (and of the chunk's
// citation): a search never rewrites what a store holds.
void DetachChunks(py::handle candidates) {
  static py::handle copy = qo::py::Imported(qo::py::ImportName::kCopyCopy);
  for (py::handle c : candidates) {
    if (qo::py::AsExactly<RetrievalCandidate>(c) == nullptr) continue;
    RetrievalCandidate& candidate = qo::py::Self<RetrievalCandidate>(c);
    const auto* chunk = qo::py::AsExactly<KnowledgeChunk>(candidate.chunk);
    if (chunk == nullptr) continue;
    KnowledgeChunk detached = *chunk;
    if (!detached.citation.is_none()) detached.citation = copy(detached.citation);
    candidate.chunk = qo::py::NewInstance(std::move(detached));
  }
}

Task<py::object> PostProcess(py::object self, py::object candidates) {
  py::object processor = State(self).post_processor;
  if (processor.is_none()) co_return candidates;
  DetachChunks(candidates);
  Task<py::object> task = qo::mod::runtime::knowledge::processing::post::Process(processor, candidates);
  py::object out = co_await task;
  co_return out;
}

py::object EffectiveMaxPerSource(Search& s) {
  if (s.retrieval_policy.is_none()) return py::none();
  py::object value = PolicyValue(s.retrieval_policy, "max_chunks_per_source");
  if (value.is_none()) return py::none();
  PyObject* i = PyNumber_Long(value.ptr());
  if (i == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(i);
}

// A retrieval candidate as a source selection executor reads one: the executor looks for a
// `source_id`, a `provider` and a `metadata` map on the candidate itself, which a RetrievalCandidate
// keeps on its source and its chunk. The view shows them there, so the executor's rules and weights
// apply to retrieval candidates, and reads and writes the candidate's own fields through, so an
// executor written against candidates works on it as well.
struct CandidateView {
  py::object candidate;
};

py::list ExecutorSelection(Search& s, py::handle candidates) {
  py::list views;
  for (py::handle c : candidates) views.append(qo::py::NewInstance(CandidateView{py::reinterpret_borrow<py::object>(c)}));
  py::object filtered = qo::py::Attr(s.source_executor, "filter_sources")(views);
  py::object weighted = qo::py::Attr(s.source_executor, "apply_weights")(filtered);
  py::object ordered = qo::py::Attr(s.source_executor, "sort_by_priority")(weighted);
  py::list out;
  for (py::handle v : ordered) {
    const CandidateView* view = qo::py::AsExactly<CandidateView>(v);
    out.append(view != nullptr ? view->candidate : py::reinterpret_borrow<py::object>(v));
  }
  return out;
}

py::object SourceSelection(Search& s, py::handle candidates) {
  if (!s.source_executor.is_none()) return ExecutorSelection(s, candidates);
  py::dict kw;
  kw["max_per_source"] = EffectiveMaxPerSource(s);
  return qo::py::Attr(s.source_selector, "select")(candidates, **kw);
}

py::list ChunkSelection(Search& s, py::handle candidates, py::handle max_chunks_obj) {
  py::object deduped = qo::py::Attr(s.deduplicator, "deduplicate")(candidates);
  int64_t cap = py::cast<int64_t>(max_chunks_obj);
  std::vector<std::pair<double, py::object>> all;
  for (py::handle c : deduped) all.emplace_back(kn::CandidateScore(c), py::reinterpret_borrow<py::object>(c));
  kn::StableSortByScoreDesc(all);
  py::list out;
  for (std::size_t i = 0; cap > 0 && i < all.size() && static_cast<int64_t>(i) < cap; ++i) out.append(all[i].second);
  return out;
}

py::object MaterializeChunk(py::handle candidate) {
  py::object chunk = kn::CandidateGet(candidate, kn::CandidateField::kChunk);
  py::object score = kn::CandidateGet(candidate, kn::CandidateField::kScore);
  KnowledgeChunk out;
  py::object metadata;
  bool own = false;  // `metadata` is a new dict no one else sees: used as the copy
  if (const auto* c = qo::py::AsExactly<KnowledgeChunk>(chunk)) {
    out = *c;
    metadata = c->metadata.Peek();
    own = !c->metadata.holds_object();
  } else {
    out.id = qo::py::Attr(chunk, "id");
    out.content = qo::py::Attr(chunk, "content");
    out.source_id = qo::py::Attr(chunk, "source_id");
    out.source_title = qo::py::Attr(chunk, "source_title");
    out.chunk_index = qo::py::Attr(chunk, "chunk_index");
    out.citation = qo::py::Attr(chunk, "citation");
    // Copied below: a stored EnrichedChunk's dict is read without being made or kept (a read by
    // attribute would make the stored chunk a container the collector walks again).
    const KnowledgeChunk* builtin = enrichment::AsBuiltinChunk(chunk);
    metadata = builtin != nullptr ? builtin->metadata.Peek() : qo::py::Attr(chunk, "metadata");
    own = builtin != nullptr && !builtin->metadata.holds_object();
  }
  out.score = score;
  py::dict meta = own ? py::reinterpret_steal<py::dict>(metadata.release()) : qo::py::DictCopy(metadata);
  {
    py::dict retrieval;
    retrieval["score"] = score;
    retrieval["strategy"] = kn::CandidateGet(candidate, kn::CandidateField::kStrategy);
    retrieval["legs"] = qo::py::DictCopy(kn::CandidateGet(candidate, kn::CandidateField::kBreakdown));
    meta["retrieval"] = retrieval;
  }
  // Only `meta` refers to the dicts it holds now (the stored chunk's nested values aside, which keep
  // it a dict): a hit whose metadata no one reads holds their plain values, and no container the
  // collector walks while the results are kept.
  out.metadata.Adopt(meta);
  return qo::py::NewInstance(std::move(out));
}

py::object Cite(Search& s, py::handle chunks, py::handle citation_format) {
  py::object generate = qo::py::Attr(s.citation_generator, "generate");
  for (py::handle chunk : chunks) {
    py::object citation = generate(chunk, citation_format);
    if (qo::py::AsExactly<KnowledgeChunk>(chunk) != nullptr) {
      qo::py::Self<KnowledgeChunk>(chunk).citation = std::move(citation);
      qo::py::TrackAgain(chunk);
      // A citation of plain values that only the hit holds (the built-in generator's) keeps the hit
      // out of the collector.
      qo::py::UntrackIfOwnedAtomic(chunk);
    } else {
      py::setattr(chunk, "citation", citation);
    }
  }
  return py::reinterpret_borrow<py::object>(chunks);
}

py::object ApplyBudget(Search& s, py::handle chunks, py::handle budget) {
  return qo::py::Attr(s.packager, "package")(chunks, budget);
}

int64_t EstimateSum(py::handle chunks) {
  int64_t total = 0;
  for (py::handle chunk : chunks) {
    py::object content = qo::py::AsExactly<KnowledgeChunk>(chunk) != nullptr
                             ? qo::py::AsExactly<KnowledgeChunk>(chunk)->content
                             : qo::py::Attr(chunk, "content");
    Py_ssize_t n = PyUnicode_Check(content.ptr()) ? PyUnicode_GET_LENGTH(content.ptr()) : PyObject_Length(content.ptr());
    if (n < 0) throw py::error_already_set();
    total += std::max<int64_t>(1, static_cast<int64_t>(n) / 4);
  }
  return total;
}

Task<py::object> BuildContext(py::object self, py::object chunks, py::object request, py::object latency_ms,
                              py::object reranker_used) {
  Search& s = State(self);
  Request r = Read(request);
  py::list sources = ResolveSources(s, r.sources, r.tenant);
  KnowledgeRetrievalResult rr{chunks,     py::int_(py::len(chunks)), sources,        r.query,
                              r.budget,   py::int_(EstimateSum(chunks)), r.strategy, reranker_used,
                              latency_ms, py::dict()};
  py::object retrieval_result = qo::py::NewInstance(std::move(rr));
  Task<py::object> task = qo::mod::runtime::knowledge::context::builder::Build(
      s.context_builder, retrieval_result, r.citation_format, r.budget, py::none());
  py::object out = co_await task;
  co_return out;
}

// ---- Execution ---------------------------------------------------------------------------------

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

// The planning context as it shapes a search: the caller's entries without those query planning
// writes over from the request's own fields (which the key holds already), so a context map that
// one search has written into keys the next search with it the same way.
py::object PlanningContextShape(const Request& r) {
  if (r.context.is_none() || !qo::py::IsMapping(r.context)) return r.context;
  py::dict shape = qo::py::DictCopy(r.context);
  auto drop = [&shape](const char* key) {
    if (PyDict_DelItemString(shape.ptr(), key) != 0) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
      PyErr_Clear();
    }
  };
  drop("top_k");
  if (NonEmptyStr(r.strategy)) drop("strategy");
  if (NonEmptyList(r.sources)) drop("sources");
  return shape;
}

// The digest of the request fields beyond the four the cache key names (query, sources, strategy,
// tenant) that shape a result, the planning context included (it can rewrite the query and choose
// the strategies).
std::string ShapeDigest(const Request& r) {
  py::tuple shape = py::make_tuple(r.reranker, r.budget, r.max_chunks, r.include_citations, r.citation_format,
                                   r.similarity_threshold, r.filters, PlanningContextShape(r));
  std::string bytes = qo::py::Utf8(py::repr(shape));
  bytes.push_back('\0');
  if (r.query_embedding.is_none()) {
    bytes += "novector";
  } else {
    for (py::handle x : r.query_embedding) {
      double v = PyFloat_AsDouble(x.ptr());
      if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      char raw[sizeof(double)];
      std::memcpy(raw, &v, sizeof v);
      bytes.append(raw, sizeof raw);
    }
  }
  return qo::Sha256Hex(bytes);
}

py::object CacheKey(const Request& r) {
  py::dict kw;
  kw["tenant"] = r.tenant;
  py::object base = qo::py::Attr(Imported(ImportName::kKnowledgeCacheKeys), "query_result")(r.query, r.sources,
                                                                                              r.strategy, **kw);
  return base + py::str(":" + ShapeDigest(r));
}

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

// A copy of a value's containers: dicts, lists and sets are rebuilt all the way down (a container
// met twice is copied once), everything else is shared. Metadata maps hold plain values and nested
// maps and lists, which a caller may edit in place; copying the containers keeps such an edit in
// the caller's copy without copying (or failing to copy) the values themselves.
py::object CopyContainers(py::handle value, py::dict& memo) {
  bool is_dict = PyDict_Check(value.ptr()), is_list = PyList_Check(value.ptr());
  bool is_set = PySet_Check(value.ptr()) || PyFrozenSet_Check(value.ptr());
  if (!is_dict && !is_list && !is_set) return py::reinterpret_borrow<py::object>(value);
  py::int_ id(reinterpret_cast<std::uintptr_t>(value.ptr()));
  PyObject* seen = PyDict_GetItemWithError(memo.ptr(), id.ptr());
  if (seen != nullptr) return py::reinterpret_borrow<py::object>(seen);
  if (PyErr_Occurred()) throw py::error_already_set();
  if (is_set) {
    PyObject* copy = PySet_Check(value.ptr()) ? PySet_New(value.ptr()) : PyFrozenSet_New(value.ptr());
    if (copy == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(copy);  // set members are hashable, so not containers to copy
  }
  if (is_list) {
    py::list out;
    memo[id] = out;
    for (py::handle item : value) out.append(CopyContainers(item, memo));
    return out;
  }
  py::dict out;
  memo[id] = out;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  py::dict source = py::reinterpret_borrow<py::dict>(value);
  while (PyDict_Next(source.ptr(), &pos, &key, &item)) {
    py::object copied = CopyContainers(item, memo);
    if (PyDict_SetItem(out.ptr(), key, copied.ptr()) != 0) throw py::error_already_set();
  }
  return out;
}

// A chunk of the package's own record type copied with its metadata's containers and its citation;
// any other object is shared.
py::object CopyChunk(py::handle chunk, py::dict& memo) {
  const auto* c = qo::py::AsExactly<KnowledgeChunk>(chunk);
  if (c == nullptr) return py::reinterpret_borrow<py::object>(chunk);
  KnowledgeChunk copy = *c;
  // Metadata held as its plain values (no dict made yet) is copied with the chunk and makes dicts of
  // its own on first read; only a dict someone may hold is copied here. (A dict Peek makes would be
  // new and short-lived: its id could come again for the next chunk's and find this one's copy in
  // the memo.)
  if (c->metadata.holds_object()) copy.metadata.Set(CopyContainers(c->metadata.Peek(), memo));
  if (const auto* citation = qo::py::AsExactly<qo::mod::runtime::knowledge::contracts::models::Citation>(c->citation)) {
    copy.citation = qo::py::NewInstance(qo::mod::runtime::knowledge::contracts::models::Citation(*citation));
  } else if (!c->citation.is_none()) {
    static py::handle shallow = qo::py::Imported(qo::py::ImportName::kCopyCopy);
    copy.citation = shallow(c->citation);
  }
  py::object out = qo::py::NewInstance(std::move(copy));
  qo::py::UntrackIfOwnedAtomic(out);  // a hit from the cache stays out of the collector as a search's
  return out;
}

// The cache keeps a result of its own and every hit hands out another: new lists of new chunks
// (their metadata and citations copied) and a new metadata map, so nothing a caller edits in its
// result, down to a chunk's metadata or citation, reaches the entry or a later hit. The sources are
// the registry's own records, shared as on a search that misses.
py::object CopyCached(py::handle cached) {
  const Result* r = qo::py::AsExactly<Result>(cached);
  if (r == nullptr) return py::reinterpret_borrow<py::object>(cached);
  Result copy = *r;
  py::dict memo;
  py::list chunks;
  for (py::handle chunk : r->chunks) chunks.append(CopyChunk(chunk, memo));
  copy.chunks = chunks;
  if (!r->sources.is_none()) {
    PyObject* sources = PySequence_List(r->sources.ptr());
    if (sources == nullptr) throw py::error_already_set();
    copy.sources = py::reinterpret_steal<py::object>(sources);
  }
  copy.metadata = PyDict_Check(r->metadata.ptr()) ? CopyContainers(r->metadata, memo) : qo::py::DictCopy(r->metadata);
  return qo::py::NewInstance(std::move(copy));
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

py::object NewResult(py::object chunks, py::object sources, const Request& r, py::object tokens_used,
                     py::object reranker_used, double latency_ms, py::object metadata) {
  py::object total = py::int_(py::len(chunks));
  return qo::py::NewInstance(Result{std::move(chunks), total, std::move(sources), r.query, r.budget,
                                    std::move(tokens_used), r.strategy, std::move(reranker_used),
                                    py::float_(latency_ms), std::move(metadata)});
}

Task<py::object> Execute(py::object self, py::object request) {
  Search& s = State(self);
  double start = WallSeconds();
  auto latency = [start] { return (WallSeconds() - start) * 1000.0; };
  Request r = Read(request);
  py::object observability = s.observability;
  py::object cache_provider = s.cache_provider;
  py::object emitter = s.event_emitter;
  py::object cache_key;
  if (!cache_provider.is_none()) {
    cache_key = CacheKey(r);
    py::object call = qo::py::Attr(cache_provider, "get")(cache_key);
    py::object cached = co_await qo::py::Await(std::move(call));
    if (!cached.is_none()) {
      double l = latency();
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
  }
  if (!observability.is_none()) qo::py::Attr(observability, "record_cache_miss")();

  py::object failure;
  py::object budget_failure;
  try {
    // Searches whose collaborators all answer at once never suspend: the pipeline gives the loop
    // its pass between phases when the thread's slice is spent, so a burst of searches, or many in
    // a row in one task, does not become one long pass.
    co_await knowledge::SlicePass();
    Validate(r.query);
    CheckMaxChunks(r.max_chunks);
    if (NonEmptyList(r.sources) && py::len(ResolveSources(s, r.sources, r.tenant)) == 0) {
      double l = latency();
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
    // Each phase's task is dropped as soon as it has answered, and each phase's input once the next
    // has its own: a finished task's frame keeps its arguments, and a search waiting for a pass of
    // the loop (or on a collaborator) should hold only what is still to be used.
    py::object candidates;
    {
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
      candidates = MergeFusion(all_candidates, ResolveFusion(s));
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
    py::object cited;
    {
      py::list chunks;
      {
        py::object source_selected = SourceSelection(s, candidates);
        candidates = py::object();
        py::list selected = ChunkSelection(s, source_selected, r.max_chunks);
        source_selected = py::object();
        for (py::handle c : selected) chunks.append(MaterializeChunk(c));
      }
      cited = qo::py::Truthy(r.include_citations) ? Cite(s, chunks, r.citation_format) : py::object(chunks);
    }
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
      double l = latency();
      Task<py::object> context = BuildContext(self, kept, request, py::float_(l), reranker_used);
      py::object context_output = co_await context;
      py::object metadata =
          context_output.is_none() ? py::object(py::dict()) : qo::py::Attr(context_output, "metadata");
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
      if (!cache_provider.is_none()) {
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
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(std::current_exception());
  }
  if (budget_failure) co_return pipeline::ResultFail(budget_failure, py::dict());
  double l = latency();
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

// ---- Binding -----------------------------------------------------------------------------------

py::object OrDefault(py::object given, ImportName name) { return given.is_none() ? Imported(name)() : given; }

void BindRecords(py::module_& m) {
  using qo::py::kNone;
  qo::py::Record<Request>(m, "KnowledgeSearchRequest", "One knowledge search: the query and how to answer it.")
      .field("query", &Request::query)
      .field("query_embedding", &Request::query_embedding, kNone)
      .field("sources", &Request::sources, kNone)
      .field("strategy", &Request::strategy, py::object(py::str("hybrid")))
      .field("reranker", &Request::reranker, kNone)
      .field("budget", &Request::budget, py::object(py::int_(4000)))
      .field("max_chunks", &Request::max_chunks, py::object(py::int_(10)))
      .field("tenant", &Request::tenant, kNone)
      .field("include_citations", &Request::include_citations, py::object(py::bool_(true)))
      .field("citation_format", &Request::citation_format, py::object(py::str("inline")))
      .field("similarity_threshold", &Request::similarity_threshold, kNone)
      .field("filters", &Request::filters, kNone)
      .field("context", &Request::context, kNone)
      .untracked_while_atomic();
  qo::py::Record<Result>(m, "KnowledgeSearchResult",
                         "The answer to a knowledge search: the chunks in their final order and how they were found.")
      .field("chunks", &Result::chunks)
      .field("total_chunks", &Result::total_chunks)
      .field("sources", &Result::sources)
      .field("query", &Result::query)
      .field("budget", &Result::budget)
      .field("tokens_used", &Result::tokens_used)
      .field("strategy_used", &Result::strategy_used)
      .field("reranker_used", &Result::reranker_used)
      .field("latency_ms", &Result::latency_ms)
      .field("metadata", &Result::metadata, qo::py::kNewDict);
}

template <auto Member>
void Field(py::class_<Search>& cls, const char* name) {
  cls.def_property_readonly(name, [](Search& s) -> py::object { return s.*Member; });
}

// A field of the viewed candidate, read and written through.
template <kn::CandidateField F>
void ViewField(py::class_<CandidateView>& view, const char* name) {
  view.def_property(
      name, [](CandidateView& v) { return kn::CandidateGet(v.candidate, F); },
      [](CandidateView& v, py::object value) { kn::CandidateSet(v.candidate, F, value); });
}

void BindCandidateView(py::module_& m) {
  py::class_<CandidateView> view(m, "_CandidateView",
                                 "A retrieval candidate as the source selection executor reads it: source_id and "
                                 "provider from its source, metadata from its chunk, and the candidate's chunk, "
                                 "score, source, strategy and breakdown read and written through.",
                                 qo::py::GcMembers<CandidateView, &CandidateView::candidate>());
  view.def_property_readonly("candidate", [](CandidateView& v) { return v.candidate; });
  view.def_property_readonly("source_id", [](CandidateView& v) {
    return qo::py::Attr(kn::CandidateGet(v.candidate, kn::CandidateField::kSource), "id");
  });
  view.def_property_readonly("provider", [](CandidateView& v) {
    return qo::py::AttrOr(kn::CandidateGet(v.candidate, kn::CandidateField::kSource), "provider", py::none());
  });
  view.def_property_readonly("metadata", [](CandidateView& v) {
    return qo::py::AttrOr(kn::CandidateGet(v.candidate, kn::CandidateField::kChunk), "metadata", py::none());
  });
  ViewField<kn::CandidateField::kChunk>(view, "chunk");
  ViewField<kn::CandidateField::kScore>(view, "score");
  ViewField<kn::CandidateField::kSource>(view, "source");
  ViewField<kn::CandidateField::kStrategy>(view, "strategy");
  ViewField<kn::CandidateField::kBreakdown>(view, "breakdown");
}

void BindPipeline(py::module_& m) {
  py::class_<Search> cls(
      m, "SearchPipeline",
      "The knowledge search: cache lookup, validation, planning, retrieval, fusion, reranking, post-processing, "
      "selection, citation, the token budget and context building. Ordinary errors from validation on come back "
      "as a failed PipelineResult; cancellation passes through. Every collaborator is optional.",
      qo::py::GcMembers<Search, &Search::embedder, &Search::knowledge_registry, &Search::strategy_registry,
                        &Search::reranker_registry, &Search::source_selector, &Search::chunk_selector,
                        &Search::deduplicator, &Search::citation_generator, &Search::packager,
                        &Search::score_normalizer, &Search::retriever_registry, &Search::circuit_breaker_registry,
                        &Search::retrieval_policy, &Search::query_planner, &Search::retrieval_planner,
                        &Search::retrieval_strategy, &Search::post_processor, &Search::context_builder,
                        &Search::session_manager, &Search::cache_integration, &Search::domain_metrics,
                        &Search::citation_formatter, &Search::source_executor, &Search::event_emitter,
                        &Search::cache_provider, &Search::cache_ttl, &Search::fallback_chain,
                        &Search::observability>());
  cls.def(py::init([](py::object knowledge_registry, py::object strategy_registry, py::object reranker_registry,
                      py::object source_selector, py::object chunk_selector, py::object deduplicator,
                      py::object citation_generator, py::object packager, py::object retriever_registry,
                      py::object circuit_breaker_registry, py::object retrieval_policy, py::object query_planner,
                      py::object retrieval_planner, py::object retrieval_strategy, py::object post_processor,
                      py::object context_builder, py::object session_manager, py::object cache_integration,
                      py::object domain_metrics, py::object citation_formatter, py::object source_executor,
                      py::object event_emitter, py::object cache_provider, py::object cache_ttl,
                      py::object fallback_chain, py::object observability, py::object embedder) {
            Search s;
            s.embedder = std::move(embedder);
            s.knowledge_registry = OrDefault(std::move(knowledge_registry), ImportName::kKnowledgeRegistry);
            s.strategy_registry = OrDefault(std::move(strategy_registry), ImportName::kRetrievalStrategyRegistry);
            s.reranker_registry = OrDefault(std::move(reranker_registry), ImportName::kRerankerRegistry);
            s.source_selector = OrDefault(std::move(source_selector), ImportName::kSourceSelector);
            s.chunk_selector = OrDefault(std::move(chunk_selector), ImportName::kChunkSelector);
            s.deduplicator = OrDefault(std::move(deduplicator), ImportName::kChunkDeduplicator);
            s.citation_generator = OrDefault(std::move(citation_generator), ImportName::kCitationGeneratorImpl);
            s.packager = OrDefault(std::move(packager), ImportName::kContextPackagerImpl);
            s.score_normalizer = Imported(ImportName::kScoreNormalizer)();
            s.retriever_registry = OrDefault(std::move(retriever_registry), ImportName::kRetrieverRegistry);
            s.circuit_breaker_registry =
                OrDefault(std::move(circuit_breaker_registry), ImportName::kCircuitBreakerRegistry);
            s.retrieval_policy = std::move(retrieval_policy);
            s.query_planner = OrDefault(std::move(query_planner), ImportName::kRuleKnowledgePlanner);
            s.retrieval_planner = OrDefault(std::move(retrieval_planner), ImportName::kRuleBasedRetrievalPlanner);
            s.retrieval_strategy = std::move(retrieval_strategy);
            s.post_processor = std::move(post_processor);
            s.context_builder = OrDefault(std::move(context_builder), ImportName::kDefaultKnowledgeContextBuilder);
            s.session_manager = OrDefault(std::move(session_manager), ImportName::kInMemoryKnowledgeSessionManager);
            s.cache_integration = std::move(cache_integration);
            s.domain_metrics = std::move(domain_metrics);
            s.citation_formatter = OrDefault(std::move(citation_formatter), ImportName::kDefaultCitationFormatter);
            s.source_executor = std::move(source_executor);
            s.event_emitter = std::move(event_emitter);
            s.cache_provider = std::move(cache_provider);
            s.cache_ttl = cache_ttl.is_none() ? py::object(py::float_(300.0)) : std::move(cache_ttl);
            s.fallback_chain = std::move(fallback_chain);
            s.observability = std::move(observability);
            return s;
          }),
          py::kw_only(), py::arg("knowledge_registry") = py::none(), py::arg("strategy_registry") = py::none(),
          py::arg("reranker_registry") = py::none(), py::arg("source_selector") = py::none(),
          py::arg("chunk_selector") = py::none(), py::arg("deduplicator") = py::none(),
          py::arg("citation_generator") = py::none(), py::arg("packager") = py::none(),
          py::arg("retriever_registry") = py::none(), py::arg("circuit_breaker_registry") = py::none(),
          py::arg("retrieval_policy") = py::none(), py::arg("query_planner") = py::none(),
          py::arg("retrieval_planner") = py::none(), py::arg("retrieval_strategy") = py::none(),
          py::arg("post_processor") = py::none(), py::arg("context_builder") = py::none(),
          py::arg("session_manager") = py::none(), py::arg("cache_integration") = py::none(),
          py::arg("domain_metrics") = py::none(), py::arg("citation_formatter") = py::none(),
          py::arg("source_executor") = py::none(), py::arg("event_emitter") = py::none(),
          py::arg("cache_provider") = py::none(), py::arg("cache_ttl") = py::none(),
          py::arg("fallback_chain") = py::none(), py::arg("observability") = py::none(),
          py::arg("embedder") = py::none());
  Field<&Search::embedder>(cls, "_embedder");
  Field<&Search::knowledge_registry>(cls, "_knowledge_registry");
  Field<&Search::strategy_registry>(cls, "_strategy_registry");
  Field<&Search::reranker_registry>(cls, "_reranker_registry");
  Field<&Search::source_selector>(cls, "_source_selector");
  Field<&Search::chunk_selector>(cls, "_chunk_selector");
  Field<&Search::deduplicator>(cls, "_deduplicator");
  Field<&Search::citation_generator>(cls, "_citation_generator");
  Field<&Search::packager>(cls, "_packager");
  Field<&Search::score_normalizer>(cls, "_score_normalizer");
  Field<&Search::retriever_registry>(cls, "_retriever_registry");
  Field<&Search::circuit_breaker_registry>(cls, "_circuit_breaker_registry");
  Field<&Search::retrieval_policy>(cls, "_retrieval_policy");
  Field<&Search::query_planner>(cls, "_query_planner");
  Field<&Search::retrieval_planner>(cls, "_retrieval_planner");
  Field<&Search::retrieval_strategy>(cls, "_retrieval_strategy");
  Field<&Search::post_processor>(cls, "_post_processor");
  Field<&Search::context_builder>(cls, "_context_builder");
  Field<&Search::session_manager>(cls, "_session_manager");
  Field<&Search::cache_integration>(cls, "_cache_integration");
  Field<&Search::domain_metrics>(cls, "_domain_metrics");
  Field<&Search::citation_formatter>(cls, "_citation_formatter");
  Field<&Search::source_executor>(cls, "_source_executor");
  Field<&Search::event_emitter>(cls, "_event_emitter");
  Field<&Search::cache_provider>(cls, "_cache_provider");
  Field<&Search::cache_ttl>(cls, "_cache_ttl");
  Field<&Search::fallback_chain>(cls, "_fallback_chain");
  Field<&Search::observability>(cls, "_observability");

  qo::py::DefAsync(cls, "execute", &Execute, "self, request: KnowledgeSearchRequest",
                   "Runs the search; a PipelineResult holding the KnowledgeSearchResult (\"latency_ms\" and, on a "
                   "cache hit, \"cache_hit\" in its metadata) or the error text.");
  cls.def(
      "_validate", [](py::handle, py::handle request) { Validate(Read(request).query); }, py::arg("request"),
      "ValueError \"Query must be non-empty\" for a query that is None, empty or only white space.");
  qo::py::DefAsync(cls, "_query_planning", &QueryPlanning, "self, request",
                   "The query planner's KnowledgePlan, with the request's strategy, sources and max_chunks (as "
                   "\"top_k\") written into its planning context.");
  qo::py::DefAsync(cls, "_retrieval_planning", &RetrievalPlanning, "self, plan",
                   "The retrieval planner's RetrievalExecutionPlan for the registered strategies and the policy, "
                   "with metadata \"explicit_strategies\".");
  cls.def_static(
      "_object_policy_strategies", [](py::dict policy) { return ObjectPolicyStrategies(policy); }, py::arg("policy"),
      "The distinct non-empty names of the policy's default_strategy and fallback_strategies, in order.");
  qo::py::DefAsync(cls, "_multi_retrieve", &MultiRetrieve, "self, request, retrieval_plan, knowledge_plan",
                   "The candidates per strategy label: through the fallback chain, else the retrieval strategy, else "
                   "the strategy registry.");
  qo::py::DefAsync(cls, "_multi_retrieve_with_strategy", &RetrieveWithStrategy, "self, request, plan",
                   "One RetrievalRequest to the retrieval strategy; {strategy_used: candidates}.");
  qo::py::DefAsync(cls, "_multi_retrieve_with_fallback", &RetrieveWithFallback, "self, request, plan",
                   "One call of the fallback chain; {\"fallback\": candidates}, or {} when it gives None.");
  qo::py::DefAsync(cls, "_resolve_query_embedding", &ResolveQueryEmbedding, "self, request, query=None",
                   "The request's own vector, else the embedder's vector of `query` (or the request's query), else "
                   "None.");
  qo::py::DefAsync(cls, "_multi_retrieve_legacy", &RetrieveLegacy, "self, request, retrieval_plan, knowledge_plan",
                   "The registered strategies by name: the plan's explicit list, or the request's one strategy.");
  cls.def(
      "_effective_similarity_threshold",
      [](py::handle self, py::handle request) { return EffectiveThreshold(State(self), Read(request)); },
      py::arg("request"), "The request's threshold, else the policy's (as a float), else 0.5.");
  cls.def(
      "_resolve_sources",
      [](py::handle self, py::handle source_ids, py::handle tenant) {
        return ResolveSources(State(self), source_ids, tenant);
      },
      py::arg("source_ids"), py::kw_only(), py::arg("tenant") = py::none(),
      "The tenant's sources: all of them for None, else the registered ones among the ids, in id order.");
  cls.def(
      "_resolve_fusion", [](py::handle self) { return ResolveFusion(State(self)); },
      "The retrieval policy's fusion setting, or None.");
  cls.def(
      "_merge_fusion", [](py::handle, py::handle results, py::handle fusion) { return MergeFusion(results, fusion); },
      py::arg("results_by_strategy"), py::arg("fusion") = py::none(),
      "One list from the per-strategy lists: \"rrf\" or \"weighted\" fusion for two or more lists, else the "
      "best-score merge.");
  cls.def(
      "_merge_max", [](py::handle, py::handle results) { return MergeMax(results); }, py::arg("results_by_strategy"),
      "The best-score merge: one list as it is; else min-max normalised scores, the best per chunk id, first-met "
      "order.");
  cls.def(
      "_fuse_rrf", [](py::handle, py::handle results, py::handle fusion) { return FuseRrf(results, fusion); },
      py::arg("results_by_strategy"), py::arg("fusion"), "Reciprocal rank fusion with the setting's rrf_k (60).");
  cls.def(
      "_fuse_weighted", [](py::handle, py::handle results, py::handle fusion) { return FuseWeighted(results, fusion); },
      py::arg("results_by_strategy"), py::arg("fusion"), "Weighted fusion with the setting's weights per label.");
  cls.def(
      "_resolve_reranker", [](py::handle self, py::handle request) { return ResolveReranker(State(self), Read(request)); },
      py::arg("request"), "The request's reranker, else the policy's (None when disabled), else \"rrf\".");
  qo::py::DefAsync(cls, "_rerank", &Rerank, "self, request, candidates, reranker",
                   "The registered reranker's order (top_k twice max_chunks); unchanged without one.");
  qo::py::DefAsync(cls, "_post_process", &PostProcess, "self, candidates",
                   "The post-processor's list; the same list without one.");
  cls.def(
      "_source_selection", [](py::handle self, py::handle candidates) { return SourceSelection(State(self), candidates); },
      py::arg("candidates"),
      "Through the source selection executor when there is one, else the source selector with the policy's cap.");
  cls.def(
      "_effective_max_per_source", [](py::handle self) { return EffectiveMaxPerSource(State(self)); },
      "The policy's max_chunks_per_source as an int, or None.");
  cls.def(
      "_chunk_selection",
      [](py::handle self, py::handle candidates, py::handle max_chunks) {
        return ChunkSelection(State(self), candidates, max_chunks);
      },
      py::arg("candidates"), py::arg("max_chunks"),
      "The first candidate of each chunk id, the best `max_chunks` by score (stable).");
  cls.def_static("_materialize_chunk", [](py::handle candidate) { return MaterializeChunk(candidate); },
                 py::arg("candidate"),
                 "A new KnowledgeChunk with the candidate's score and a \"retrieval\" metadata entry (score, "
                 "strategy, legs).");
  cls.def(
      "_cite",
      [](py::handle self, py::handle chunks, py::handle fmt) { return Cite(State(self), chunks, fmt); },
      py::arg("chunks"), py::arg("citation_format"), "Sets each chunk's citation from the citation generator.");
  cls.def(
      "_apply_budget",
      [](py::handle self, py::handle chunks, py::handle budget) { return ApplyBudget(State(self), chunks, budget); },
      py::arg("chunks"), py::arg("budget"), "The packager's (kept chunks, tokens used).");
  qo::py::DefAsync(cls, "_build_context", &BuildContext, "self, chunks, request, latency_ms, reranker_used",
                   "The context builder's KnowledgeContextOutput for the returned chunks.");
  qo::py::RegisterImplementation(pipeline::KnowledgePipelineClass(), cls);
}

}  // namespace

bool IsSearchPipeline(py::handle pipeline) { return qo::py::AsExactly<Search>(pipeline) != nullptr; }

Task<py::object> ExecuteSearch(py::object pipeline, py::object request) {
  return Execute(std::move(pipeline), std::move(request));
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "The knowledge search pipeline: KnowledgeSearchRequest, KnowledgeSearchResult and SearchPipeline.";
  py::module_::import("quarlo.runtime.knowledge.contracts.models");
  py::module_::import("quarlo.runtime.knowledge.pipeline.registry");
  BindRecords(m);
  BindCandidateView(m);
  BindPipeline(m);
  m.attr("_DEFAULT_RERANKER") = py::str(kDefaultReranker);
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeSearchRequest", "KnowledgeSearchResult", "SearchPipeline"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::pipeline::search

namespace qo::modules {
void BindRuntimeKnowledgePipelineSearch(pybind11::module_& m) {
  qo::mod::runtime::knowledge::pipeline::search::Bind(m);
}
}  // namespace qo::modules
