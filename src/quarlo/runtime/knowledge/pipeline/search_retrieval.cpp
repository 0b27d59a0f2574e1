// Planning and retrieval for the knowledge search pipeline.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/pipeline/search_retrieval.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "quarlo/runtime/knowledge/pipeline/search_policy.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

// ---- Sources and embedding ---------------------------------------------------------------------

py::list ResolveSources(Search& s, py::handle source_ids, py::handle tenant) {
  // None means every source the registry lists for the tenant. An empty list is not None: it runs
  // the loop below zero times and gives no sources.
  if (source_ids.is_none()) return py::list(qo::py::Attr(s.knowledge_registry, "list_sources")(**TenantKwargs(tenant)));
  py::object get = qo::py::Attr(s.knowledge_registry, "get");
  py::list out;
  for (py::handle id : source_ids) {
    py::object found = get(id, **TenantKwargs(tenant));
    // An id the registry answers with None is dropped without an error; the others keep the
    // request's order, repeats included.
    if (!found.is_none()) out.append(found);
  }
  return out;
}

// Takes the first that applies: the request's own vector, even when the query was rewritten; None
// when there is no embedder; else the embedding of `query`. Callers with no rewritten text pass
// None and get the request's query embedded.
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

// ---- Planning ----------------------------------------------------------------------------------

Task<py::object> QueryPlanning(py::object self, py::object request) {
  Search& s = State(self);
  Request r = Read(request);
  py::object context = r.context;
  // An empty dict, an empty mapping and an object that is no mapping all count as no context, and
  // a new dict takes their place so that the writes below have a target.
  bool usable = !context.is_none() && (PyDict_Check(context.ptr()) ? PyDict_GET_SIZE(context.ptr()) > 0
                                                                   : qo::py::IsMapping(context) && qo::py::Truthy(context));
  if (!usable) context = py::dict();
  // Strategy and sources are written only when they are non-empty, so otherwise an entry the
  // context already has stands. The top_k entry is written in every case, as the plain max_chunks
  // and not the doubled count that retrieval uses.
  if (NonEmptyStr(r.strategy)) context[py::str("strategy")] = r.strategy;
  if (NonEmptyList(r.sources)) context[py::str("sources")] = r.sources;
  context[py::str("top_k")] = r.max_chunks;
  py::object call = qo::py::Attr(s.query_planner, "plan")(r.query, context);
  py::object plan = co_await qo::py::Await(std::move(call));
  co_return plan;
}

// Calls the planner with the registered strategy names and the policy as a map, then makes sure
// the plan's metadata has the "explicit_strategies" flag, which RetrieveLegacy reads to choose
// between one leg and several.
Task<py::object> RetrievalPlanning(py::object self, py::object plan) {
  Search& s = State(self);
  py::list available;
  for (py::handle strategy : qo::py::Attr(s.strategy_registry, "all")()) available.append(qo::py::Attr(strategy, "name"));
  py::dict policy = PolicyMap(s.retrieval_policy);
  // Strategies are derived only for a policy that is not a mapping. PolicyMap then returned a new
  // map, so the write below does not reach the policy object; a mapping would be the caller's own.
  if (!s.retrieval_policy.is_none() && !qo::py::IsMapping(s.retrieval_policy)) {
    py::object multi = qo::py::Attr(policy, "get")("enable_multi_strategy");
    if (!multi.is_none() && qo::py::Truthy(multi) && !policy.contains("strategies")) {
      py::list derived = ObjectPolicyStrategies(policy);
      // One name is not enough for a multi-strategy search. A default of "vector" with fallbacks
      // "vector" and "keyword" gives two distinct names and is set; the same default with no
      // fallbacks is not.
      if (py::len(derived) > 1) policy["strategies"] = derived;
    }
  }
  py::object call = qo::py::Attr(s.retrieval_planner, "plan")(plan, available, policy);
  py::object exec_plan = co_await qo::py::Await(std::move(call));
  py::object metadata = qo::py::Attr(exec_plan, "metadata");
  int has = PySequence_Contains(metadata.ptr(), py::str("explicit_strategies").ptr());
  if (has < 0) throw py::error_already_set();
  // A flag the planner set itself is kept. Otherwise it is true when the policy names strategies,
  // derived ones included.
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
  // None as the query makes the helper embed the request's own text: this path uses no rewritten
  // query.
  Task<py::object> embedding_task = ResolveQueryEmbedding(self, request, py::none());
  py::object embedding = co_await embedding_task;
  kw["embedding"] = embedding;
  kw["sources"] = sources;
  // Asks for twice the requested count, 20 for a max_chunks of 10.
  kw["max_chunks"] = Mul(r.max_chunks, 2);
  kw["filters"] = r.filters;
  kw["similarity_threshold"] = EffectiveThreshold(s, r);
  kw["tenant"] = r.tenant;
  py::object call = qo::py::Attr(s.fallback_chain, "execute")(**kw);
  py::object found = co_await qo::py::Await(std::move(call));
  py::dict out;
  // The chain's result is a single list under one label, so MergeFusion returns it unmerged. When
  // nothing was found the map stays empty, which MergeFusion turns into an empty list.
  if (!found.is_none()) out["fallback"] = found;
  co_return out;
}

Task<py::object> RetrieveWithStrategy(py::object self, py::object request, py::object plan) {
  Search& s = State(self);
  Request r = Read(request);
  py::list ids;
  // This path hands over source ids, where the fallback chain and the registered strategies get
  // the source objects.
  for (py::handle source : qo::py::ItemsCopy(ResolveSources(s, r.sources, r.tenant))) ids.append(qo::py::Attr(source, "id"));
  py::dict kw;
  kw["query"] = r.query;
  kw["sources"] = ids;
  // The count comes from the plan here, not from the request.
  kw["top_k"] = Mul(qo::py::Attr(plan, "max_chunks"), 2);
  // Drops this coroutine's reference to the plan before the wait below; its last use is the line
  // above.
  plan = py::object();
  py::object retrieval_request = Imported(ImportName::kRetrievalRequest)(**kw);
  py::object call = qo::py::Attr(s.retrieval_strategy, "retrieve")(retrieval_request);
  py::object response = co_await qo::py::Await(std::move(call));
  py::dict out;
  // The label is the strategy the response says it used, which need not be the one the request
  // named.
  out[qo::py::Attr(response, "strategy_used")] = qo::py::Attr(response, "candidates");
  co_return out;
}

namespace {

// Turns the registry's None for an unknown name into KnowledgeStrategyNotFoundError, so callers
// can use the result without a test.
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
  py::handle planner_cls = Imported(ImportName::kRuleBasedRetrievalPlanner);
  py::handle registry_cls = Imported(ImportName::kRetrievalStrategyRegistry);
  py::handle keyword_cls = Imported(ImportName::kKeywordRetriever);
  // Compares the exact type, so an instance of a subclass, which could override the methods
  // involved, does not qualify.
  auto exactly = [](py::handle obj, py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return Py_TYPE(obj.ptr()) == type && qo::py::HoldsOwnNamespace(type);
  };
  if (!exactly(s.retrieval_planner, planner_cls) || !exactly(s.strategy_registry, registry_cls)) return nullptr;
  try {
    // Starts at 1 because the first step is already being run by the caller. Only the first
    // keyword leg found is begun; an unknown name is skipped here and raises in StrategyOrRaise
    // when its turn comes.
    for (std::size_t i = 1; i < steps.size(); ++i) {
      py::object strategy = qo::py::Attr(s.strategy_registry, "get")(steps[i]);
      if (!exactly(strategy, keyword_cls)) continue;
      return kn::StartKeywordAhead(strategy, query, sources, max_chunks, filters, tenant);
    }
  } catch (...) {
    // Beginning ahead is optional: after an ordinary failure the function returns null and the leg
    // runs the usual way at its turn, where an error can surface. Other exceptions go on to the
    // caller.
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
    // The arguments have been handed to the leg, so the map is emptied to keep this frame from
    // holding them through the wait. The Python branch below does the same.
    kw = py::dict();
    py::object found = co_await leg;
    co_return found;
  }
  py::object call = qo::py::Attr(strategy, "retrieve")(**kw);
  kw = py::dict();
  py::object found = co_await qo::py::Await(std::move(call));
  co_return found;
}

}  // namespace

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
  // A plan whose metadata lacks the flag counts as not explicit and takes the single-leg path.
  py::object explicit_flag = qo::py::Attr(qo::py::Attr(exec_plan, "metadata"), "get")("explicit_strategies", false);
  std::vector<py::object> steps;
  {
    // The inner block ends the life of `listed`, which would otherwise hold the plan's list
    // through the waits below.
    py::list listed(qo::py::Attr(exec_plan, "strategies"));
    // Steps are collected only for an explicit plan of two or more strategies, so a non-empty
    // `steps` means several legs. An explicit plan with a single strategy still runs the request's
    // strategy.
    if (qo::py::Truthy(explicit_flag) && py::len(listed) > 1) {
      for (py::handle step : qo::py::ItemsCopy(listed)) steps.push_back(qo::py::Attr(step, "strategy"));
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
    // The rewritten query is embedded once and the vector is shared by all legs.
    Task<py::object> embedding_task = ResolveQueryEmbedding(self, request, rewritten);
    py::object embedding = co_await embedding_task;
    // The system's own keyword leg after the first one ranks while the first waits for its store.
    std::unique_ptr<kn::KeywordAhead> ahead;
    bool first = true;
    for (const py::object& name : steps) {
      py::object strategy = StrategyOrRaise(s, name);
      py::object found;
      // The identity test makes sure the ranking begun ahead belongs to the strategy this step
      // resolved to; if the registry now gives another object, the step runs as a normal leg.
      if (ahead && strategy.is(ahead->strategy())) {
        Task<py::object> leg = kn::RetrieveKeywordAhead(*ahead, rewritten, embedding, sources, max_chunks, threshold,
                                                        r.filters, r.tenant);
        found = co_await leg;
        // The ranking serves one step. Once it is reset, a later step with the same strategy goes
        // through RetrieveLeg.
        ahead.reset();
      } else {
        Task<py::object> leg = RetrieveLeg(strategy, call_kw(rewritten, embedding));
        if (first) ahead = KeywordLegAhead(s, steps, rewritten, sources, max_chunks, r.filters, r.tenant);
        found = co_await leg;
      }
      first = false;
      // The step's name becomes the label FuseWeighted looks weights up by, and insertion order
      // becomes the order of the lists. A repeated name replaces its earlier result.
      out[name] = found;
    }
    co_return out;
  }
  py::object query = rewritten;
  // When the rewriting changed nothing but outer white space, the request's own text is used: for
  // " solar panels " rewritten to "solar panels" the search runs with the spaces kept.
  if (qo::py::Equal(qo::py::Attr(rewritten, "strip")(), qo::py::Attr(r.query, "strip")())) query = r.query;
  Task<py::object> embedding_task = ResolveQueryEmbedding(self, request, query);
  py::object embedding = co_await embedding_task;
  // The single leg takes the request's strategy, not one from the plan. The lookup follows the
  // embedding, so an unknown name raises only after that wait.
  py::object strategy = StrategyOrRaise(s, r.strategy);
  Task<py::object> leg = RetrieveLeg(strategy, call_kw(query, embedding));
  py::object found = co_await leg;
  out[r.strategy] = found;
  co_return out;
}

// Picks one path by what is configured: a fallback chain comes before a retrieval strategy, and
// registered strategies are used when neither is set. Each path returns a map from label to
// candidates; only RetrieveLegacy can return more than one list. The conditional evaluates just
// the chosen branch, so the plans are moved only into the path that runs.
Task<py::object> MultiRetrieve(py::object self, py::object request, py::object exec_plan, py::object knowledge_plan) {
  Search& s = State(self);
  Task<py::object> task = !s.fallback_chain.is_none()      ? RetrieveWithFallback(self, request, std::move(exec_plan))
                          : !s.retrieval_strategy.is_none() ? RetrieveWithStrategy(self, request, std::move(exec_plan))
                                                            : RetrieveLegacy(self, request, std::move(exec_plan),
                                                                             std::move(knowledge_plan));
  py::object out = co_await task;
  co_return out;
}

}  // namespace qo::mod::runtime::knowledge::pipeline::search
