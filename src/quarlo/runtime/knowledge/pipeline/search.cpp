// quarlo.runtime.knowledge.pipeline.search: the knowledge search pipeline and its request and
// result records. One search runs strictly in order: the result-cache lookup, validation, the check
// of the named sources, query and retrieval planning, retrieval (a fallback chain, a retrieval
// strategy, or the strategy registry by name), fusion, reranking, post-processing, source and chunk
// selection, materialising, citation, the token budget and context building; then the result, its
// observability record, the cache write and the completion event.
//
// Which file owns which step (each .cpp with its .hpp):
//   search.cpp            the module's bindings: the records, the candidate view, the pipeline's
//                         constructor, collaborators and phase methods
//   search_run            one run in order: the cached answer, the failure and no-source answers,
//                         execute, and the runtime's direct call (search.hpp)
//   search_records        the request read once for every phase, validation, the chunk limit check
//   search_cache          the result cache's key and the copies it keeps and hands out
//   search_policy         the retrieval policy read by name, and the settings taken from it
//   search_retrieval      the sources, the query vector, query and retrieval planning, retrieval
//   search_ranking        fusion, reranking, post-processing, source and chunk selection
//   search_results        materialising, citation, the token budget, the context, the result record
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

#include <utility>

#include "quarlo/runtime/knowledge/pipeline/registry.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_cache.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_policy.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_ranking.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_records.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_results.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_retrieval.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_run.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

namespace {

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
  qo::mod::time_checks::CheckTimesAfterInit<Request>(m, "KnowledgeSearchRequest", [](const Request& r) {
    qo::py::CheckCount(r.max_chunks, "KnowledgeSearchRequest max_chunks", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.budget, "KnowledgeSearchRequest budget", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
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

// The constructor: every collaborator optional, the package's own ones made when not given.
void BindConstructor(py::class_<Search>& cls) {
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
            qo::py::ReadTime(cache_ttl, "SearchPipeline cache_ttl", qo::py::kKeptAsGiven);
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
}

// The collaborators, read-only under their private names.
void BindCollaborators(py::class_<Search>& cls) {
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
}

// `execute` and the phases it runs, each callable on its own.
void BindPhases(py::class_<Search>& cls) {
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
  BindConstructor(cls);
  BindCollaborators(cls);
  BindPhases(cls);
  qo::py::RegisterImplementation(pipeline::KnowledgePipelineClass(), cls);
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge search pipeline: KnowledgeSearchRequest, KnowledgeSearchResult and SearchPipeline.";
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  qo::py::ImportModule("quarlo.runtime.knowledge.pipeline.registry");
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
