// quarlo.runtime.knowledge.runtime: KnowledgeRuntime, the facade of the knowledge base. Construction
// builds every collaborator it is not given, registers the default retrievers and rerankers by name
// and, last, the five knowledge pipelines; the operations look a pipeline up by KnowledgeOperation,
// run it and turn a failed result into a RuntimeError. The read operations are layered through the
// Python object (rag_chunks -> search -> retrieve), so a subclass that replaces one changes the
// layers above it.
//
// Concurrency: event loop thread, GIL held. Construction is synchronous; the operations suspend only
// while a loader, a pipeline or a store runs. No lock: the fields are written during construction
// only, apart from the one fill of the loader registry, which has no suspension point.
#include <climits>
#include <filesystem>
#include <optional>
#include <vector>

#include "bridge/owned_items.hpp"
#include "bridge/fs_names.hpp"
#include "bridge/names.hpp"
#include "lib/base/check.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"
#include "quarlo/runtime/knowledge/pipeline/keyed_lock.hpp"
#include "quarlo/runtime/knowledge/pipeline/search.hpp"
#include "quarlo/runtime/knowledge/storage_impl.hpp"
#include "quarlo/core/tenancy.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::knowledge::runtime {
namespace py = pybind11;

namespace {

// Python callers reach the knowledge pipelines through one Runtime struct, whose fields are filled
// in a fixed order because later parts are built from earlier ones. An ingest turns document specs
// into content, takes a lock for the tenant and source, runs its pipeline and then copies the
// stored source record into the catalogue. A search builds a request, passes it to the search
// pipeline and unwraps the chunks from the result. Update, delete and reindex share one forwarding
// coroutine, and deleting a whole source adds clean-up of the catalogue, the stored chunks and the
// ingest records. The catalogue reads use the knowledge registry alone and run no pipeline.
constexpr const char* kLogger = "quarlo.runtime.knowledge.runtime";

// The fields, in the order construction sets them.
struct Runtime {
  // The loader registry may stay None after construction: it is built when the first document that
  // needs a loader is resolved. The other three are kept exactly as given, None included.
  py::object embedder, loader_registry, child_chunk_size, record_manager;
  py::object knowledge_registry, strategy_registry, reranker_registry, source_selector, chunk_selector, deduplicator,
      citation_generator, packager, storage_registry, enrichment, pipeline_registry, retriever_registry,
      circuit_breaker_registry, retrieval_policy, query_planner, retrieval_planner, retrieval_strategy, post_processor,
      context_builder, session_manager, cache_integration, domain_metrics, citation_formatter, source_executor,
      cache_provider, cache_ttl, fallback_chain, observability;
  // None without a cache provider. Otherwise it is built over that provider and handed to the four
  // pipelines that write, while the search pipeline gets the provider itself.
  py::object cache_invalidator;
  // Graph support needs both of these; with only one given, neither the graph retriever nor the
  // graph part of ingest is set up.
  py::object graph_provider, graph_store;
  // Opt-in: the directory every "path" document must lie in (None: any readable file).
  py::object document_root;
  // The resolved form of document_root, used for the containment checks. It stays empty when no
  // root was given, so document_root has to be tested for None before this is used.
  std::filesystem::path root;
  // One ingest at a time per tenant and source id, from the pipeline run to the catalogue entry, so
  // the catalogue receives the record of its own run.
  pipeline::KeyedLocks ingest_locks;
};

using qo::py::ImportName;

// Wraps the handle from Imported in an owning object, so that the class can be called, stored or
// returned like other values.
py::object Cls(ImportName name) { return py::reinterpret_borrow<py::object>(qo::py::Imported(name)); }

// Looks the enum member up by its Python name, so a misspelt name raises an AttributeError when
// this runs and not when the code is compiled.
py::object Operation(const char* member) { return qo::py::Imported(ImportName::kKnowledgeOperation).attr(member); }

// Only None asks for the default: a supplied object that is falsy, such as an empty registry, is
// kept. The default's class is imported only when it is needed.
py::object SuppliedOr(py::object given, ImportName cls) { return given.is_none() ? Cls(cls)() : given; }

using qo::mod::core::tenancy::TenantKwargs;

// Whether the registry (a strategy or reranker registry) has an entry `name`.
bool Has(py::handle registry, const char* name) { return !qo::py::Attr(registry, "get")(name).is_none(); }

[[noreturn]] void RaiseRuntime(const std::string& message) { qo::py::RaiseBuiltin(PyExc_RuntimeError, message); }

// RuntimeError(prefix + str(error)), with no cause.
[[noreturn]] void RaiseFailed(const char* prefix, py::handle error) {
  // The pipeline's error value is turned into text whatever its type, so a failed result whose
  // error is None reads "Ingest failed: None".
  py::object exc = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(py::str(prefix) + py::str(error));
  qo::py::ThrowException(exc);
}

// The pipeline of `member`, or RuntimeError "<word> pipeline not registered".
py::object PipelineOf(const Runtime& s, const char* member, const char* word) {
  // The registry is asked at each call, so a pipeline registered after construction is found by
  // the next operation.
  py::object pipeline = qo::py::Attr(s.pipeline_registry, "get")(Operation(member));
  if (pipeline.is_none()) RaiseRuntime(std::string(word) + " pipeline not registered");
  return pipeline;
}

// --- construction -----------------------------------------------------------------------------

void RegisterPipelines(Runtime& s) {
  py::object registry = s.pipeline_registry;
  // The search pipeline stands for the whole set. A supplied registry that already holds it gets
  // none of the five, so it has to bring the others too, or those operations raise "pipeline not
  // registered".
  if (qo::py::Truthy(qo::py::Attr(registry, "has")(Operation("SEARCH")))) return;
  bool graph_active = !s.graph_provider.is_none() && !s.graph_store.is_none();
  py::object reg = qo::py::Attr(registry, "register");

  // Optional collaborators are passed by keyword even when they are None, so the pipeline's
  // constructor sees None rather than a missing argument.
  py::dict ingest_kw;
  ingest_kw["cache_invalidator"] = s.cache_invalidator;
  ingest_kw["embedder"] = s.embedder;
  ingest_kw["child_chunk_size"] = s.child_chunk_size;
  ingest_kw["record_manager"] = s.record_manager;
  // The graph keywords are left out entirely unless both parts exist. The extractor is made from
  // the provider, and the store is where the pipeline is told to keep its output.
  if (graph_active) {
    ingest_kw["graph_store"] = s.graph_store;
    ingest_kw["graph_extractor"] = Cls(ImportName::kGraphExtractor)(s.graph_provider);
  }
  reg(Operation("INGEST"), Cls(ImportName::kIngestPipeline)(s.storage_registry, s.enrichment, **ingest_kw));

  // The pipelines that change stored chunks: made as cls(storage_registry, embedder=..., cache_invalidator=...),
  // without the embedder for the one that never embeds.
  auto register_writer = [&](const char* operation, ImportName cls, bool embeds) {
    // A new dict for each pipeline, so the embedder put in for one cannot leak into the call for
    // the one that takes none.
    py::dict kw;
    if (embeds) kw["embedder"] = s.embedder;
    kw["cache_invalidator"] = s.cache_invalidator;
    reg(Operation(operation), Cls(cls)(s.storage_registry, **kw));
  };
  register_writer("UPDATE", ImportName::kKnowledgeUpdatePipeline, true);
  register_writer("DELETE", ImportName::kKnowledgeDeletePipeline, false);
  register_writer("REINDEX", ImportName::kReindexPipeline, true);

  py::dict search_kw;
  // The same registry object that ingest writes to and the catalogue methods read, so the pipeline
  // is given the runtime's own view of the sources.
  search_kw["knowledge_registry"] = s.knowledge_registry;
  search_kw["strategy_registry"] = s.strategy_registry;
  search_kw["reranker_registry"] = s.reranker_registry;
  search_kw["source_selector"] = s.source_selector;
  search_kw["chunk_selector"] = s.chunk_selector;
  search_kw["deduplicator"] = s.deduplicator;
  search_kw["citation_generator"] = s.citation_generator;
  search_kw["packager"] = s.packager;
  // The strategy registry above and this retriever registry are separate objects. The default
  // retrievers are registered in the strategy registry only.
  search_kw["retriever_registry"] = s.retriever_registry;
  search_kw["circuit_breaker_registry"] = s.circuit_breaker_registry;
  search_kw["retrieval_policy"] = s.retrieval_policy;
  search_kw["query_planner"] = s.query_planner;
  search_kw["retrieval_planner"] = s.retrieval_planner;
  search_kw["retrieval_strategy"] = s.retrieval_strategy;
  search_kw["post_processor"] = s.post_processor;
  search_kw["context_builder"] = s.context_builder;
  search_kw["session_manager"] = s.session_manager;
  search_kw["cache_integration"] = s.cache_integration;
  search_kw["domain_metrics"] = s.domain_metrics;
  search_kw["citation_formatter"] = s.citation_formatter;
  search_kw["source_executor"] = s.source_executor;
  search_kw["fallback_chain"] = s.fallback_chain;
  // The provider and its lifetime go to the search side, and the invalidator built over the same
  // provider goes to the writing side. Both have to refer to one cache for a write to affect what
  // searches have stored.
  search_kw["cache_provider"] = s.cache_provider;
  search_kw["cache_ttl"] = s.cache_ttl;
  search_kw["observability"] = s.observability;
  search_kw["embedder"] = s.embedder;
  // Registered last because its presence is what the test at the top looks for: if building one of
  // the other four raises, the registry is not left looking complete.
  reg(Operation("SEARCH"), Cls(ImportName::kKnowledgeSearchPipeline)(**search_kw));
}

// The content store's bound `get` (the storage registry's KeyError when there is none).
py::object ContentGetter(const Runtime& s) {
  // Binds to the store registered at this moment. A store registered later under "content" is not
  // seen by a retriever that already holds this getter.
  return qo::py::Attr(qo::py::Attr(s.storage_registry, "get")("content"), "get");
}

// The constructor's arguments in one aggregate. It is filled by position from a list of values of
// one type, so a change of order here has to be repeated in Bind, where the compiler would not
// notice a swap.
struct Params {
  py::object knowledge_registry, strategy_registry, reranker_registry, source_selector, chunk_selector, deduplicator,
      citation_generator, packager, storage_registry, enrichment, pipeline_registry, retriever_registry,
      circuit_breaker_registry, retrieval_policy, query_planner, retrieval_planner, retrieval_strategy, post_processor,
      context_builder, session_manager, cache_integration, domain_metrics, citation_formatter, source_executor,
      cache_provider, cache_ttl, fallback_chain, observability, embedder, loader_registry, multi_query_provider,
      enable_cross_encoder, child_chunk_size, enable_parent_document, record_manager, graph_provider, graph_store,
      document_root;
};

std::filesystem::path CanonicalRoot(py::handle root) {
  // The text form is kept for the error message, and its bytes are what the path is resolved from.
  py::object text = qo::py::FsPathText(root);
  std::filesystem::path canonical = loaders::ResolvedPath(qo::py::FsBytes(text));
  std::error_code ec;
  // An empty resolved path counts as a failure. The error_code overload makes a file-system error
  // read as "not a directory" instead of throwing a C++ exception, so both cases end in the same
  // ValueError.
  if (canonical.empty() || !std::filesystem::is_directory(canonical, ec)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "document_root must name an existing directory, got " + qo::py::Repr(text));
  }
  return canonical;
}

// Builds the runtime in numbered steps whose order matters: collaborators first, then retrievers
// that need the storage registry, then wrapping retrievers that need "hybrid", and the pipelines
// once the fields they read are final. An exception at any step leaves no runtime, though entries
// already added to registries the caller supplied stay there.
Runtime Construct(Params p) {
  qo::py::ReadTime(p.cache_ttl, "KnowledgeRuntime cache_ttl", qo::py::kKeptAsGiven);  // before any part is built
  // Both checks are made for their errors alone: the results are dropped and the fields below
  // store the caller's own objects.
  qo::py::CheckCount(p.child_chunk_size, "KnowledgeRuntime child_chunk_size", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  Runtime s;
  // Step 1.
  s.embedder = p.embedder;
  // Left as None here when not given. PlanRun or ResolveDocuments fills it on first use.
  s.loader_registry = p.loader_registry;
  s.child_chunk_size = p.child_chunk_size;
  s.record_manager = p.record_manager;
  // Step 2: fields 5 to 32, defaults built one by one in this order.
  s.knowledge_registry = SuppliedOr(p.knowledge_registry, ImportName::kKnowledgeRegistry);
  s.strategy_registry = SuppliedOr(p.strategy_registry, ImportName::kRetrievalStrategyRegistry);
  s.reranker_registry = SuppliedOr(p.reranker_registry, ImportName::kRerankerRegistry);
  s.source_selector = SuppliedOr(p.source_selector, ImportName::kSourceSelector);
  s.chunk_selector = SuppliedOr(p.chunk_selector, ImportName::kChunkSelector);
  s.deduplicator = SuppliedOr(p.deduplicator, ImportName::kChunkDeduplicator);
  s.citation_generator = SuppliedOr(p.citation_generator, ImportName::kCitationGeneratorImpl);
  s.packager = SuppliedOr(p.packager, ImportName::kContextPackagerImpl);
  s.storage_registry = SuppliedOr(p.storage_registry, ImportName::kStorageRegistry);
  s.enrichment = SuppliedOr(p.enrichment, ImportName::kBasicEnrichmentProvider);
  s.pipeline_registry = SuppliedOr(p.pipeline_registry, ImportName::kKnowledgePipelineRegistry);
  s.retriever_registry = SuppliedOr(p.retriever_registry, ImportName::kRetrieverRegistry);
  s.circuit_breaker_registry = SuppliedOr(p.circuit_breaker_registry, ImportName::kCircuitBreakerRegistry);
  // Stays None when not given, as do the strategy, post processor, cache integration, source
  // executor and fallback chain below. The search pipeline is handed that None.
  s.retrieval_policy = p.retrieval_policy;
  s.query_planner = SuppliedOr(p.query_planner, ImportName::kRuleKnowledgePlanner);
  s.retrieval_planner = SuppliedOr(p.retrieval_planner, ImportName::kRuleBasedRetrievalPlanner);
  s.retrieval_strategy = p.retrieval_strategy;
  s.post_processor = p.post_processor;
  // The default builder is made from the citation generator, supplied or default, so that field
  // has to be set before this point.
  if (p.context_builder.is_none()) {
    py::dict kw;
    kw["citation_formatter"] = s.citation_generator;
    s.context_builder = Cls(ImportName::kDefaultKnowledgeContextBuilder)(**kw);
  } else {
    s.context_builder = p.context_builder;
  }
  s.session_manager = SuppliedOr(p.session_manager, ImportName::kInMemoryKnowledgeSessionManager);
  s.cache_integration = p.cache_integration;
  s.domain_metrics = SuppliedOr(p.domain_metrics, ImportName::kKnowledgeDomainMetrics);
  s.citation_formatter = SuppliedOr(p.citation_formatter, ImportName::kDefaultCitationFormatter);
  s.source_executor = p.source_executor;
  s.cache_provider = p.cache_provider;
  s.cache_ttl = p.cache_ttl;
  s.fallback_chain = p.fallback_chain;
  s.observability = SuppliedOr(p.observability, ImportName::kKnowledgeObservability);
  // Step 3.
  s.cache_invalidator =
      p.cache_provider.is_none() ? py::object(py::none()) : Cls(ImportName::kKnowledgeCacheInvalidator)(p.cache_provider);
  // A default py::object is null and not None, so the two fields get a proper Python value until
  // step 9 sets them.
  s.graph_provider = py::none();
  s.graph_store = py::none();
  s.document_root = p.document_root;
  // Resolved once, at construction. A missing directory raises ValueError before any retriever or
  // pipeline is registered.
  if (!p.document_root.is_none()) s.root = CanonicalRoot(p.document_root);

  // Step 4: default retrievers over the storage registry (no embedder).
  py::object strategies = s.strategy_registry;
  // Bound once and used for the defaults and for the optional retrievers further down.
  py::object register_strategy = qo::py::Attr(strategies, "register");
  const std::pair<const char*, ImportName> defaults[] = {{"semantic", ImportName::kSemanticRetriever},
                                                         {"keyword", ImportName::kKeywordRetriever},
                                                         {"hybrid", ImportName::kHybridRetriever}};
  for (const auto& [name, cls] : defaults) {
    // An entry the caller registered under a default name is kept, so a custom "hybrid" also
    // becomes the base of the wrapping retrievers below. The table's name serves only for this
    // test: register is given just the retriever.
    if (Has(strategies, name)) continue;
    py::dict kw;
    kw["storage"] = s.storage_registry;
    register_strategy(Cls(cls)(**kw));
  }
  // Step 5.
  py::object rerankers = s.reranker_registry;
  // Reranker defaults follow the same rule as the retrievers: a name already taken is left alone.
  if (!Has(rerankers, "rrf")) qo::py::Attr(rerankers, "register")(Cls(ImportName::kRRFReranker)());
  // Step 6.
  if (!p.multi_query_provider.is_none() && !Has(strategies, "multi_query")) {
    // Needs step 4 to have run, since that is what guarantees an entry under "hybrid" to wrap. The
    // same holds for the two wrapping retrievers below.
    py::object base = qo::py::Attr(strategies, "get")("hybrid");
    py::dict kw;
    kw["embedder"] = s.embedder;
    register_strategy(Cls(ImportName::kMultiQueryRetriever)(base, p.multi_query_provider, **kw));
  }
  // Step 7.
  if (qo::py::Truthy(p.enable_cross_encoder) && !Has(rerankers, "cross_encoder")) {
    // Built only on request and only when the name is free, so a caller's own reranker of that
    // name is not replaced.
    qo::py::Attr(rerankers, "register")(Cls(ImportName::kKnowledgeCrossEncoderReranker)());
  }
  // Step 8.
  if (qo::py::Truthy(p.enable_parent_document) && !Has(strategies, "parent_document")) {
    // A missing child size brings a warning and not an error: the retriever is still registered.
    if (s.child_chunk_size.is_none()) {
      qo::py::LogWarning(kLogger,
                         "enable_parent_document=True but child_chunk_size is unset: ingest will not stamp "
                         "parent_id, so parent_document retrieval silently falls back to returning child chunks "
                         "themselves. Set child_chunk_size to enable parent expansion.");
    }
    py::object base = qo::py::Attr(strategies, "get")("hybrid");
    // Raises the storage registry's KeyError when no content store is registered yet, so this
    // option needs the store in place before the runtime is constructed. The graph retriever below
    // has the same need.
    py::object fetch = ContentGetter(s);
    register_strategy(Cls(ImportName::kParentDocumentRetriever)(base, fetch));
  }
  // Step 9.
  s.graph_provider = p.graph_provider;
  // Stored even when only one of the two was given. Both fields have to be set before
  // RegisterPipelines runs, because it decides from them whether ingest gets its graph parts.
  s.graph_store = p.graph_store;
  // Step 10.
  if (!p.graph_provider.is_none() && !p.graph_store.is_none() && !Has(strategies, "graph")) {
    // Wraps the entry registered as "hybrid". The name is passed explicitly, and it is the one the
    // presence test above looks for.
    py::object base = qo::py::Attr(strategies, "get")("hybrid");
    py::dict kw;
    kw["chunk_lookup"] = ContentGetter(s);
    kw["name"] = "graph";
    register_strategy(Cls(ImportName::kGraphRetriever)(base, p.graph_store, p.graph_provider, **kw));
  }
  // Step 11.
  RegisterPipelines(s);
  return s;
}

// --- ingest -----------------------------------------------------------------------------------

// The mapping's value under `key`, or null when it has no such key.
py::object Lookup(py::handle entry, const char* key) {
  // Asks for membership before reading, so an absent key and a key whose value is None stay apart:
  // the first gives a null object, the second gives Python's None. Callers test the object itself
  // for the first case.
  py::str k(key);
  int has = PySequence_Contains(entry.ptr(), k.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 0) return py::object();
  // The key can still be gone or the read can fail, as a mapping may run its own code; the
  // reference returned is new and is owned by the result.
  return qo::py::Steal(PyObject_GetItem(entry.ptr(), k.ptr()));
}

// True for None and for a string of length 0. Other falsy values such as 0 or an empty list are
// not empty text and are kept by the callers.
bool IsEmptyText(py::handle value) {
  return value.is_none() || (PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) == 0);
}

// With a document root, a "path" entry (one without a "url", which the loaders use first) must lie
// inside it once links and ".." are resolved: the entry's confinement, or none. Resolving is a
// file-system call, so the check itself runs on a worker, before the entry's file is read.
std::optional<loaders::Confinement> ConfinementOf(const Runtime& s, py::handle entry) {
  // Without a root there is nothing to confine, so no key of the entry is read here.
  if (s.document_root.is_none()) return std::nullopt;
  py::object url = Lookup(entry, "url");
  // Truthiness decides and not presence: an entry with an empty url and a path is still treated as
  // a path entry and is confined.
  if (url && qo::py::Truthy(url)) return std::nullopt;
  py::object path = Lookup(entry, "path");
  // An entry that names neither source is not refused here; what happens to it is left to the
  // loader registry.
  if (!path || !qo::py::Truthy(path)) return std::nullopt;
  py::object text = qo::py::FsPathText(path);
  std::string bytes = qo::py::FsBytes(text);
  // The text is carried along with the byte form of the path, and the root is copied, so the check
  // can run later without reading the Runtime.
  return loaders::Confinement{std::move(text), std::move(bytes), s.root};
}

// Refuses the entry when its path lies outside the document root (a worker job: a file-system call).
qo::py::Task<void> CheckPath(const Runtime& s, py::object entry) {
  std::optional<loaders::Confinement> confinement = ConfinementOf(s, entry);
  if (!confinement) co_return;
  // Captures only the two path values. The Python text object stays behind in the coroutine,
  // because its reference count may not be touched on a worker thread without the GIL.
  auto job = [path = confinement->path, root = confinement->root] { return loaders::InsideRoot(path, root); };
  bool inside = co_await qo::py::ToThreadCancellable(job);
  // Raised after the worker has answered, back on the event loop, where Python objects may be used
  // again.
  if (!inside) loaders::RaiseOutsideRoot(*confinement);
}

// The resolved document of a spec entry and the document its loader gave.
py::dict Merged(py::handle entry, py::handle loaded) {
  // A new dict is built, so the caller's entry is left unchanged. It has a "content" key, which
  // means a second resolution would pass it through as it is.
  py::dict built;
  built["content"] = qo::py::Attr(loaded, "content");
  py::object title = Lookup(entry, "title");
  // The entry's own title wins unless it is None or "", in which case the title the loader found
  // is used.
  built["title"] = title && !IsEmptyText(title) ? title : qo::py::Attr(loaded, "title");
  py::dict metadata;
  // The loader's metadata goes in first and the entry's second, so the entry wins on a shared key:
  // {"lang": "en", "pages": 3} with {"lang": "de"} gives {"lang": "de", "pages": 3}.
  metadata.attr("update")(qo::py::Attr(loaded, "metadata"));
  if (py::object extra = Lookup(entry, "metadata")) metadata.attr("update")(extra);
  built["metadata"] = metadata;
  // The key is set only when the entry has it, so the ingest pipeline can tell a document without
  // an id from one with an id.
  if (py::object id = Lookup(entry, "id")) built["id"] = id;
  return built;
}

// One entry of a run the resolution loads together: a "content" entry (passed on as it is), or a
// file one of the system's loaders reads.
struct Planned {
  // An owning reference, because the entry is used again after the worker job, when the document
  // is merged with it.
  py::object entry;
  bool content = false;
};

// Plans a run of entries from `first` on: "content" entries, and spec entries that the runtime's
// registry (the system's own) hands to one of the system's file loaders, up to the first entry of
// any other kind (a refused one included, which the caller then resolves on its own so that its
// error is raised in its place). The files of a run are read in one worker job, which also refuses
// a path outside the document root just before its read.
std::size_t PlanRun(Runtime& s, py::handle entries, std::size_t first, std::vector<Planned>& run,
                    std::vector<loaders::FileSpec>& files) {
  // The returned index is the first entry not taken. For content, file, file, custom, file with
  // first = 0, the run holds three entries, files holds two, and 3 is returned. When the very
  // first entry is of another kind the run is empty and the result equals first.
  std::size_t i = first;
  // An entry's own code (a mapping's keys) may shrink the list: its size is read each time.
  for (; i < static_cast<std::size_t>(PyList_GET_SIZE(entries.ptr())); ++i) {
    // PyList_GET_ITEM only lends its item, and the calls below can run code of the entry that
    // changes the list, so a reference is taken at once.
    py::object entry = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(entries.ptr(), static_cast<Py_ssize_t>(i)));
    std::optional<loaders::Confinement> confinement;
    try {
      if (!qo::py::IsMapping(entry)) break;
      // Presence decides, not the value: an entry whose content is None or "" still counts as a
      // content entry, and no loader is asked.
      if (Lookup(entry, "content")) {
        run.push_back({entry, true});
        continue;
      }
      confinement = ConfinementOf(s, entry);
    } catch (...) {
      // A cancellation or another error that is not ordinary goes out at once. An ordinary one
      // only ends the run: the caller reads the same entry again by itself, after the earlier
      // entries, and the error is raised there.
      qo::py::RethrowUnlessOrdinary();
      break;
    }
    // There is no suspension between this test and the assignment, so two concurrent ingests
    // cannot each build a registry.
    if (s.loader_registry.is_none()) s.loader_registry = Cls(ImportName::kDefaultLoaderRegistry)();
    std::optional<loaders::FileSpec> file = loaders::BuiltinFile(s.loader_registry, entry);
    if (!file) break;
    // A source the loader refuses on the loop (not a str) would be refused before its root's
    // check; resolved on its own, it meets the check first.
    if (confinement && !PyUnicode_Check(file->source.ptr())) break;
    file->confinement = std::move(confinement);
    // Content entries add nothing to files, so the two vectors differ in length: the k-th entry
    // here that is not content belongs to the k-th file. ResolveDocuments relies on this when it
    // pairs them again.
    run.push_back({entry, false});
    files.push_back(std::move(*file));
  }
  return i;
}

// Entries are resolved in list order and the first failure ends the resolution, as when each spec
// is loaded in turn; the files of a run of entries the system's loaders read share one worker job
// (their reads in order, stopping at the first that fails), where a job per file would cost a
// worker hop and a loop wake-up each.
qo::py::Task<py::object> ResolveDocuments(py::object self, py::object documents) {
  // Alternates between a run, whose files are read together, and a single entry that no run takes.
  // With file, file, custom, file the first turn loads two files and then the custom entry, and
  // the second turn loads the last file. The output keeps the order of the input.
  Runtime& s = qo::py::Self<Runtime>(self);
  py::list out;
  // Works on a list of its own, so the caller may change the original sequence while a load is
  // suspended, and an iterable that is not a list is accepted.
  py::list entries = qo::py::Steal<py::list>(PySequence_List(documents.ptr()));
  std::size_t n = entries.size();
  std::size_t i = 0;
  while (i < n) {
    std::vector<Planned> run;
    std::vector<loaders::FileSpec> files;
    std::size_t end = PlanRun(s, entries, i, run, files);
    std::vector<loaders::FileOutcome> loaded;
    // A run of content entries alone skips the await and needs no worker.
    if (!files.empty()) loaded = co_await loaders::LoadFiles(std::move(files));
    std::size_t f = 0;
    for (const Planned& p : run) {
      if (p.content) {
        out.append(p.entry);
        continue;
      }
      // The counter moves only for file entries, which keeps it in step with the loaded outcomes
      // while content entries are copied across.
      loaders::FileOutcome& got = loaded[f++];
      // Rethrown at the entry's own position, so the error the caller sees belongs to the first
      // failing document in list order. Outcomes after it are not looked at.
      if (got.error) std::rethrow_exception(got.error);
      QO_CHECK(got.document);  // every file before the first failure was loaded
      out.append(Merged(p.entry, got.document));
      // The merged dict already refers to what it needs, so the loader's document object is let go
      // here rather than when the whole run is finished.
      got.document = py::object();
    }
    i = end;
    // The run reached the end of the list, so there is no single entry left to take.
    if (i == n) break;
    // An entry no run takes: resolved on its own, through the registry's load_spec.
    py::object entry = entries[i++];
    // PlanRun stops at such an entry without raising. The error comes here, after the documents
    // before it were resolved.
    if (!qo::py::IsMapping(entry)) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "a document entry must be a mapping, not " + qo::py::TypeName(entry));
    }
    // Content entries normally travel in a run. The test is repeated because a run also ends at an
    // entry whose first reading raised, and that entry arrives here.
    if (Lookup(entry, "content")) {
      out.append(entry);
      continue;
    }
    // Has to finish before load_spec is called, since a custom loader may open the file at once.
    co_await CheckPath(s, entry);
    if (s.loader_registry.is_none()) s.loader_registry = Cls(ImportName::kDefaultLoaderRegistry)();
    // A local reference keeps the registry alive across the await, whatever happens to the field
    // meanwhile.
    py::object loader_registry = s.loader_registry;
    py::object loaded_one = co_await qo::py::Await(qo::py::Attr(loader_registry, "load_spec")(entry));
    out.append(Merged(entry, loaded_one));
  }
  co_return out;
}

qo::py::Task<py::object> RegisterIngestedSource(py::object self, py::object source_id, py::object tenant) {
  Runtime& s = qo::py::Self<Runtime>(self);
  // Held in a local, so the registry used after the await is the one that was current when the
  // call began.
  py::object knowledge_registry = s.knowledge_registry;
  py::object store;
  try {
    store = qo::py::Attr(s.storage_registry, "get")("metadata");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyError)) throw;
    // Without a metadata store there is no record to read, so the source is simply not catalogued
    // and the ingest still succeeds.
    co_return py::none();
  }
  // The record is read back from the store instead of being built from the ingest result, so the
  // catalogue shows what was actually stored for this tenant.
  py::object value = co_await qo::py::Await(qo::py::Attr(store, "get")(source_id, **TenantKwargs(tenant)));
  // Anything that is not a source record, None for an unknown id included, leaves the catalogue as
  // it was.
  if (qo::py::IsInstance(value, qo::py::Imported(ImportName::kKnowledgeSource))) {
    qo::py::Attr(knowledge_registry, "register")(value, **TenantKwargs(tenant));
  }
  co_return py::none();
}

// Order of work: find the pipeline, settle the tenant, load the documents, take the lock, run the
// pipeline, update the catalogue. Loading comes before the lock, so a slow file does not hold up
// another ingest of the same source.
qo::py::Task<py::object> Ingest(py::object self, py::object request) {
  Runtime& s = qo::py::Self<Runtime>(self);
  // Looked up outside the try block, so a missing pipeline is reported under its own message
  // without the "Ingest failed: " prefix, and before any document is loaded.
  py::object pipeline = PipelineOf(s, "INGEST", "Ingest");
  py::object resolved;
  py::object failure;
  py::object tenant;
  py::object ns;
  try {
    // A tenant the tenancy rules refuse is refused before any document is read.
    tenant = qo::py::Attr(request, "tenant");
    // The result is used for the lock key further down. A refusal raised here is wrapped like a
    // loading error.
    ns = qo::mod::core::tenancy::ResolveTenant(tenant);
    py::object documents = qo::py::Attr(request, "documents");
    // Called through the Python object, so a subclass that overrides _resolve_documents is
    // respected.
    py::object out = co_await qo::py::Await(qo::py::Attr(self, "_resolve_documents")(documents));
    resolved = out;
  } catch (py::error_already_set& e) {
    // Cancellation and the like must reach the caller unchanged and are not turned into a
    // RuntimeError.
    if (!qo::py::IsOrdinary(e)) throw;
    failure = e.value();
  }
  if (failure) {
    py::object exc = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(py::str("Ingest failed: ") +
                                                                              py::str(failure));
    // PyException_SetCause takes over a reference, so one is added for it. Without that, the
    // failure would be released once too often.
    PyException_SetCause(exc.ptr(), failure.inc_ref().ptr());
    qo::py::ThrowException(exc);
  }
  // The caller's request itself is changed. If it is ingested again, its documents are content
  // entries by then and no file is read a second time.
  py::setattr(request, "documents", resolved);
  py::object source_id = qo::py::Attr(request, "source_id");
  // The zero byte keeps the two parts apart: tenant "a" with source "bc" and tenant "ab" with
  // source "c" would otherwise both give "abc" and wait for each other.
  std::string key = qo::py::Utf8(py::str(ns)) + std::string(1, '\0') + qo::py::Utf8(py::str(source_id));
  // The hold is a local of the coroutine, so it lasts past the catalogue step below and also ends
  // when the pipeline raises or the task is cancelled.
  pipeline::KeyedLocks::Hold hold = s.ingest_locks.Enter(std::move(key));
  co_await hold.Acquire();
  hold.Acquired();
  py::object result = co_await qo::py::Await(qo::py::Attr(pipeline, "execute")(request));
  // Raised before the catalogue step, so a failed run leaves the existing catalogue entry alone.
  if (!qo::py::Truthy(qo::py::Attr(result, "success"))) RaiseFailed("Ingest failed: ", qo::py::Attr(result, "error"));
  // Still under the lock: a second ingest of this source cannot replace the stored record between
  // the pipeline run and this read. Like the document resolution, it goes through the Python
  // object.
  co_await qo::py::Await(qo::py::Attr(self, "_register_ingested_source")(source_id, **TenantKwargs(tenant)));
  co_return qo::py::Attr(result, "data");
}

// --- update, delete, reindex ------------------------------------------------------------------

qo::py::Task<py::object> Forward(py::object self, py::object request, const char* member, const char* word,
                                 const char* prefix) {
  // The shared body of update, delete and reindex. The three texts are kept as plain pointers
  // across the suspension, so they have to be string literals or otherwise outlive the task.
  Runtime& s = qo::py::Self<Runtime>(self);
  py::object pipeline = PipelineOf(s, member, word);
  py::object result = co_await qo::py::Await(qo::py::Attr(pipeline, "execute")(request));
  if (!qo::py::Truthy(qo::py::Attr(result, "success"))) RaiseFailed(prefix, qo::py::Attr(result, "error"));
  // Only the payload is handed back: the success flag and the error of the result have been dealt
  // with by now.
  co_return qo::py::Attr(result, "data");
}

// Not a coroutine itself: it returns the task Forward makes, and the moved arguments then live in
// that task. Delete and Reindex work the same way.
qo::py::Task<py::object> Update(py::object self, py::object request) {
  return Forward(std::move(self), std::move(request), "UPDATE", "Update", "Update failed: ");
}
qo::py::Task<py::object> Delete(py::object self, py::object request) {
  return Forward(std::move(self), std::move(request), "DELETE", "Delete", "Delete failed: ");
}
qo::py::Task<py::object> Reindex(py::object self, py::object request) {
  return Forward(std::move(self), std::move(request), "REINDEX", "Reindex", "Reindex failed: ");
}

// The chunks go first, then the catalogue entry, then the stored remains and the ingest records.
// If the delete pipeline fails, the exception leaves the source catalogued, so the call can be
// repeated.
qo::py::Task<py::object> DeleteSource(py::object self, py::object source_id, py::object tenant) {
  Runtime& s = qo::py::Self<Runtime>(self);
  py::object knowledge_registry = s.knowledge_registry;
  // An unknown source, or one that belongs to another tenant, ends here: no pipeline runs and no
  // store is touched.
  if (qo::py::Attr(knowledge_registry, "get")(source_id, **TenantKwargs(tenant)).is_none()) co_return py::bool_(false);
  py::dict kw;
  kw["source_id"] = source_id;
  kw["tenant"] = tenant;
  py::object request = Cls(ImportName::kKnowledgeDeleteRequest)(**kw);
  // Goes through the Python method, so a subclass's delete is used. Its result is dropped, since a
  // failure would arrive as an exception.
  co_await qo::py::Await(qo::py::Attr(self, "delete")(request));
  // The answer may be false even though the entry was there above, because another task can remove
  // it while the delete is suspended. The clean-up below is then left out.
  bool removed = qo::py::Truthy(qo::py::Attr(knowledge_registry, "delete")(source_id, **TenantKwargs(tenant)));
  if (removed) {
    // The source is gone as a whole: its marked chunks are freed rather than kept for good, so a
    // service that re-ingests and deletes sources all day holds (and scans) only what is live.
    py::object content_store;
    try {
      content_store = qo::py::Attr(s.storage_registry, "get")("content");
    } catch (py::error_already_set& e) {
      // Only a missing store is tolerated, and the null object then skips the purge. Other errors
      // from the registry go to the caller.
      if (!e.matches(PyExc_KeyError)) throw;
    }
    if (content_store) co_await storage_impl::PurgeDeletedChunks(content_store, source_id, tenant);
    // The incremental path skips a chunk whose hash it recorded last time; with the chunks gone,
    // those records would make a later ingest of the same text write nothing and the source
    // would stay empty. Its records go with it.
    if (!s.record_manager.is_none()) {
      namespace tenancy = qo::mod::core::tenancy;
      // The key joins the resolved tenant and the source id, so clearing one tenant's records
      // leaves those of another tenant with the same source id in place.
      py::object ns = tenancy::ScopedKey(tenancy::ResolveTenant(tenant), source_id);
      // An empty dict replaces the recorded keys, so the next ingest of this source finds no
      // earlier hashes and writes its chunks again.
      co_await qo::py::Await(qo::py::Attr(s.record_manager, "set_keys")(ns, py::dict()));
    }
  }
  co_return py::bool_(removed);
}

// --- retrieve, search, rag_chunks -------------------------------------------------------------

struct RagChunkRecord {
  // In rag_chunks, document_id is filled from the chunk's source_id, so chunks of several
  // documents in one source carry the same value here.
  py::object text, score, chunk_id, document_id, metadata;
};

// Copies the retrieval request into a search request field by field, runs the pipeline and repacks
// its data. A field added to the request has to be copied here too before the pipeline can see it.
qo::py::Task<py::object> Retrieve(py::object self, py::object request, py::object /*context*/) {
  Runtime& s = qo::py::Self<Runtime>(self);
  py::object pipeline = PipelineOf(s, "SEARCH", "Search");
  py::dict kw;
  kw["query"] = qo::py::Attr(request, "query");
  kw["query_embedding"] = qo::py::Attr(request, "query_embedding");
  kw["sources"] = qo::py::Attr(request, "sources");
  py::object strategy = qo::py::Attr(request, "strategy");
  // None and "" both become "hybrid"; any other value is passed on unchanged, even if no such
  // strategy is registered.
  kw["strategy"] = IsEmptyText(strategy) ? py::object(py::str("hybrid")) : strategy;
  kw["reranker"] = qo::py::Attr(request, "reranker");
  kw["budget"] = qo::py::Attr(request, "budget");
  kw["max_chunks"] = qo::py::Attr(request, "max_chunks");
  kw["include_citations"] = qo::py::Attr(request, "include_citations");
  kw["citation_format"] = qo::py::Attr(request, "citation_format");
  kw["similarity_threshold"] = qo::py::Attr(request, "similarity_threshold");
  kw["filters"] = qo::py::Attr(request, "filters");
  kw["tenant"] = qo::py::Attr(request, "tenant");
  py::object search_request = Cls(ImportName::kKnowledgeSearchRequest)(**kw);
  // Drops the dict's references to the query, the embedding and the filters before the wait, so
  // only the search request keeps them alive.
  kw = py::dict();
  // The system's own pipeline runs as a C++ task: no Python coroutine stays alive for it while a
  // search waits on its stores.
  namespace search = qo::mod::runtime::knowledge::pipeline::search;
  py::object result;
  if (search::IsSearchPipeline(pipeline)) {
    // Both locals are moved from and are empty afterwards; the task owns the pipeline and the
    // request from here on.
    qo::py::Task<py::object> run = search::ExecuteSearch(std::move(pipeline), std::move(search_request));
    result = co_await run;
  } else {
    // A pipeline of another class is run through its Python execute method and has to return an
    // object with success, error and data, as the built-in one does.
    result = co_await qo::py::Await(qo::py::Attr(pipeline, "execute")(search_request));
  }
  if (!qo::py::Truthy(qo::py::Attr(result, "success"))) RaiseFailed("Search failed: ", qo::py::Attr(result, "error"));
  py::object data = qo::py::Attr(result, "data");
  // The returned class is not used; the call is there so that the class is loaded before an
  // instance is made of it below. Search and Stats do the same.
  qo::py::Imported(ImportName::kKnowledgeRetrievalResult);
  co_return qo::py::NewInstance(qo::mod::runtime::knowledge::contracts::models::KnowledgeRetrievalResult{
      qo::py::Attr(data, "chunks"), qo::py::Attr(data, "total_chunks"), qo::py::Attr(data, "sources"),
      qo::py::Attr(data, "query"), qo::py::Attr(data, "budget"), qo::py::Attr(data, "tokens_used"),
      qo::py::Attr(data, "strategy_used"), qo::py::Attr(data, "reranker_used"), qo::py::Attr(data, "latency_ms"),
      py::dict()});
}

// A count a caller gives under its own name: refused by that name when it is no int (the request
// it becomes would name its own field). Any int passes: a huge one is the largest bound.
void RequireCount(py::handle value, const char* what) { qo::py::CheckCount(value, what, LLONG_MIN); }

qo::py::Task<py::object> Search(py::object self, py::object query, py::object strategy, py::object max_results,
                                py::object similarity_threshold, py::object tenant, py::object budget) {
  // Checked before the request exists, so the error names max_results, the argument the caller
  // actually passed.
  RequireCount(max_results, "max_results");
  // The request is made here without its constructor, which keeps its budget and threshold as given.
  qo::py::Imported(ImportName::kKnowledgeRetrievalRequest);
  // The values are positional and follow the record's field order. Only a budget of None becomes
  // 4000, so a budget of 0 stays 0. A strategy of None is passed on, and Retrieve turns it into
  // "hybrid".
  qo::mod::runtime::knowledge::contracts::models::KnowledgeRetrievalRequest r{query,
                                             py::none(),
                                             py::none(),
                                             strategy,
                                             py::none(),
                                             max_results,
                                             budget.is_none() ? py::object(py::int_(4000)) : budget,
                                             similarity_threshold,
                                             py::none(),
                                             tenant,
                                             py::bool_(true),
                                             py::str("inline")};
  py::object request = qo::py::NewInstance(std::move(r));
  py::object result;
  // The direct call is allowed only when it cannot be told from the Python one, that is when the
  // object's methods are the class's own.
  if (qo::py::IsUnpatched<Runtime>(self)) {
    // The class's own retrieve, run as a C++ task (a subclass's goes through its Python method).
    qo::py::Task<py::object> run = Retrieve(self, std::move(request), py::none());
    result = co_await run;
  } else {
    result = co_await qo::py::Await(qo::py::Attr(self, "retrieve")(request));
  }
  // Only the ranked chunks are returned; the sources, token count and timing of the result are let
  // go here.
  co_return qo::py::Attr(result, "chunks");
}

qo::py::Task<py::object> RagChunks(py::object self, py::object query, py::object k, py::object tenant,
                                   py::object budget) {
  // Search would check the same number again but would call it max_results, a name this caller
  // never used.
  RequireCount(k, "k");
  py::dict kw;
  // No strategy or threshold is passed on, so search applies its own defaults for both.
  kw["max_results"] = k;
  kw["tenant"] = tenant;
  kw["budget"] = budget;
  py::object chunks = co_await qo::py::Await(qo::py::Attr(self, "search")(query, **kw));
  py::list out;
  for (py::handle chunk : chunks) {
    // Each record refers to the chunk's own values. Changing the metadata of a record therefore
    // changes the chunk's metadata too.
    out.append(qo::py::NewInstance(RagChunkRecord{qo::py::Attr(chunk, "content"), qo::py::Attr(chunk, "score"),
                                                  qo::py::Attr(chunk, "id"), qo::py::Attr(chunk, "source_id"),
                                                  qo::py::Attr(chunk, "metadata")}));
  }
  co_return out;
}

// --- catalogue --------------------------------------------------------------------------------

py::object ListSources(const Runtime& s, py::handle tenant) {
  // The order and the type of the returned sequence are the registry's own; Stats only iterates
  // over it.
  return qo::py::Attr(s.knowledge_registry, "list_sources")(**TenantKwargs(tenant));
}

py::object ResolveSources(const Runtime& s, py::handle source_ids, py::handle tenant) {
  // None asks for the tenant's whole catalogue, while an empty list asks for nothing and gives an
  // empty list.
  if (source_ids.is_none()) return ListSources(s, tenant);
  py::object get = qo::py::Attr(s.knowledge_registry, "get");
  py::list out;
  for (py::handle id : source_ids) {
    py::object found = get(id, **TenantKwargs(tenant));
    // Unknown ids leave no gap. An id given twice yields its source twice, as nothing is removed
    // here.
    if (!found.is_none()) out.append(found);
  }
  return out;
}

py::object Stats(const Runtime& s, py::handle tenant) {
  py::object sources = ListSources(s, tenant);
  // The totals are Python ints added with Python's own addition, so they cannot overflow whatever
  // the sources report.
  py::object total_chunks = py::int_(0);
  py::object total_documents = py::int_(0);
  py::list providers;
  // The set answers whether a provider was seen, and the list beside it keeps the order of first
  // appearance. Providers therefore have to be hashable.
  py::set seen;
  Py_ssize_t count = 0;
  py::str document_count("document_count");
  for (py::handle source : sources) {
    ++count;
    total_chunks = total_chunks + qo::py::Attr(source, "chunk_count");
    py::object metadata = qo::py::Attr(source, "metadata");
    // A source that does not say how many documents it holds counts as one: sources with 4, no
    // value and 2 give 4 + 1 + 2 = 7.
    total_documents = total_documents + metadata.attr("get")(document_count, 1);
    py::object provider = qo::py::Attr(source, "provider");
    if (!seen.contains(provider)) {
      qo::py::SetAdd(seen, provider);
      providers.append(provider);
    }
  }
  qo::py::Imported(ImportName::kKnowledgeStats);
  // An empty catalogue gives zeros and an empty provider list, not an error.
  return qo::py::NewInstance(
      qo::mod::runtime::knowledge::contracts::models::KnowledgeStats{py::int_(count), total_chunks, total_documents, providers, py::none()});
}

// The field is a template argument, so each property gets its own getter with nothing to capture,
// and a wrong field name fails at compile time. The properties have no setter, which keeps the
// fields fixed from Python.
template <py::object Runtime::*Member>
void Private(py::class_<Runtime>& cls, const char* name) {
  cls.def_property_readonly(name, [](const Runtime& s) { return s.*Member; });
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge runtime facade: KnowledgeRuntime, and RagChunkRecord, the item of rag_chunks().";
  // The record type is registered here in this module, which has to happen before RagChunks can
  // create an instance of it.
  qo::py::Record<RagChunkRecord>(m, "RagChunkRecord",
                                 "One chunk as the RAG retrieval adapter reads it: the chunk's content, score, id, "
                                 "source id and its own metadata mapping (not a copy).")
      .field("text", &RagChunkRecord::text)
      .field("score", &RagChunkRecord::score)
      .field("chunk_id", &RagChunkRecord::chunk_id)
      .field("document_id", &RagChunkRecord::document_id)
      .field("metadata", &RagChunkRecord::metadata);

  // The field list near the end lets Python's cycle collector follow what the runtime holds. A new
  // py::object field of Runtime has to be added to it, or a reference cycle through that field
  // could never be freed.
  py::class_<Runtime> cls(
      m, "KnowledgeRuntime",
      "The knowledge base in one object: ingest, update, delete and reindex documents, search them, read the "
      "catalogue of sources. Collaborators not given are built; the default retrievers (\"semantic\", "
      "\"keyword\", \"hybrid\", and on request \"multi_query\", \"parent_document\", \"graph\") and rerankers "
      "(\"rrf\", on request \"cross_encoder\") are registered unless present; the five pipelines are registered "
      "unless the pipeline registry already holds a search pipeline. Without a storage_registry the default one "
      "is empty: register the stores (for example the in-memory ones) before ingesting.",
      qo::py::GcMembers<Runtime, &Runtime::embedder, &Runtime::loader_registry, &Runtime::child_chunk_size,
                        &Runtime::record_manager, &Runtime::knowledge_registry, &Runtime::strategy_registry,
                        &Runtime::reranker_registry, &Runtime::source_selector, &Runtime::chunk_selector,
                        &Runtime::deduplicator, &Runtime::citation_generator, &Runtime::packager,
                        &Runtime::storage_registry, &Runtime::enrichment, &Runtime::pipeline_registry,
                        &Runtime::retriever_registry, &Runtime::circuit_breaker_registry, &Runtime::retrieval_policy,
                        &Runtime::query_planner, &Runtime::retrieval_planner, &Runtime::retrieval_strategy,
                        &Runtime::post_processor, &Runtime::context_builder, &Runtime::session_manager,
                        &Runtime::cache_integration, &Runtime::domain_metrics, &Runtime::citation_formatter,
                        &Runtime::source_executor, &Runtime::cache_provider, &Runtime::cache_ttl,
                        &Runtime::fallback_chain, &Runtime::observability, &Runtime::cache_invalidator,
                        &Runtime::graph_provider, &Runtime::graph_store, &Runtime::document_root>());
  // All arguments are of one type and are matched by position, so this list, the Params
  // initialiser below it and the signature text after it have to name them in the same order.
  cls.def(py::init([](py::object knowledge_registry, py::object strategy_registry, py::object reranker_registry,
                      py::object source_selector, py::object chunk_selector, py::object deduplicator,
                      py::object citation_generator, py::object packager, py::object storage_registry,
                      py::object enrichment, py::object pipeline_registry, py::object retriever_registry,
                      py::object circuit_breaker_registry, py::object retrieval_policy, py::object query_planner,
                      py::object retrieval_planner, py::object retrieval_strategy, py::object post_processor,
                      py::object context_builder, py::object session_manager, py::object cache_integration,
                      py::object domain_metrics, py::object citation_formatter, py::object source_executor,
                      py::object cache_provider, py::object cache_ttl, py::object fallback_chain,
                      py::object observability, py::object embedder, py::object loader_registry,
                      py::object multi_query_provider, py::object enable_cross_encoder, py::object child_chunk_size,
                      py::object enable_parent_document, py::object record_manager, py::object graph_provider,
                      py::object graph_store, py::object document_root) {
    // Fills Params in the order of its members. Swapping two names here still compiles and would
    // store a collaborator in the wrong field.
    return Construct(Params{knowledge_registry,    strategy_registry,
                            reranker_registry,     source_selector,
                            chunk_selector,        deduplicator,
                            citation_generator,    packager,
                            storage_registry,      enrichment,
                            pipeline_registry,     retriever_registry,
                            circuit_breaker_registry, retrieval_policy,
                            query_planner,         retrieval_planner,
                            retrieval_strategy,    post_processor,
                            context_builder,       session_manager,
                            cache_integration,     domain_metrics,
                            citation_formatter,    source_executor,
                            cache_provider,        cache_ttl,
                            fallback_chain,        observability,
                            embedder,              loader_registry,
                            multi_query_provider,  enable_cross_encoder,
                            child_chunk_size,      enable_parent_document,
                            record_manager,        graph_provider,
                            graph_store,           document_root});
  }));
  // Supplies the names and defaults Python callers see. The two enable flags default to False, the
  // other arguments to None, and the star makes document_root keyword-only.
  qo::py::PythonInit(
      cls,
      "knowledge_registry=None, strategy_registry=None, reranker_registry=None, source_selector=None, "
      "chunk_selector=None, deduplicator=None, citation_generator=None, packager=None, storage_registry=None, "
      "enrichment=None, pipeline_registry=None, retriever_registry=None, circuit_breaker_registry=None, "
      "retrieval_policy=None, query_planner=None, retrieval_planner=None, retrieval_strategy=None, "
      "post_processor=None, context_builder=None, session_manager=None, cache_integration=None, "
      "domain_metrics=None, citation_formatter=None, source_executor=None, cache_provider=None, cache_ttl=None, "
      "fallback_chain=None, observability=None, embedder=None, loader_registry=None, multi_query_provider=None, "
      "enable_cross_encoder=False, child_chunk_size=None, enable_parent_document=False, record_manager=None, "
      "graph_provider=None, graph_store=None, *, document_root=None",
      "Holds the given collaborators and builds the others, registers the default retrievers and rerankers and "
      "then the pipelines. `document_root` (opt-in): documents given by \"path\" must lie inside this directory.");

  // Calling it again is harmless: once the search pipeline is registered, the function returns
  // without changing anything.
  cls.def(
      "_register_pipelines", [](Runtime& s) { RegisterPipelines(s); },
      "Registers the five default pipelines unless the registry holds a search pipeline (run by the constructor).");
  qo::py::DefAsync(cls, "ingest", &Ingest, "self, request",
                   "Loads the documents given by \"path\" or \"url\", runs the ingest pipeline and "
                   "catalogues the stored source; the pipeline's result data (a KnowledgeIngestResult). RuntimeError "
                   "\"Ingest failed: ...\" when loading fails (the cause attached) or the pipeline reports a failure. "
                   "With a record manager only new or changed chunks are written, and only documents with a stable "
                   "\"id\" keep their chunk ids from one ingest to the next.");
  // Ingest looks this name up on the object, so renaming it here breaks ingest as well as
  // subclasses that override it. The same goes for _register_ingested_source below.
  qo::py::DefAsync(cls, "_resolve_documents", &ResolveDocuments, "self, documents",
                   "Content entries as they are; each \"path\" or \"url\" entry loaded (one at a time) and merged with its "
                   "title, metadata and id.");
  qo::py::DefAsync(cls, "_register_ingested_source", &RegisterIngestedSource, "self, source_id, *, tenant=None",
                   "Catalogues the source record the metadata store holds for `source_id`, if any.");
  qo::py::DefAsync(cls, "update", &Update, "self, request",
                   "Runs the update pipeline; its KnowledgeUpdateResult, or RuntimeError \"Update failed: ...\".");
  // DeleteSource calls this method by name with a request of its own, so an override also takes
  // effect for whole-source deletes.
  qo::py::DefAsync(cls, "delete", &Delete, "self, request",
                   "Runs the delete pipeline (chunks by ids, by source or by a metadata filter); its "
                   "KnowledgeDeleteResult, or RuntimeError \"Delete failed: ...\". The delete is soft: the chunks are "
                   "marked deleted in the content store and leave the vector store, so search finds none of them, "
                   "but the source's record stays, in the catalogue and in the metadata store, with its "
                   "chunk_count unchanged: list_sources() and stats() still count the deleted chunks. "
                   "delete_source() deletes the chunks and takes the source out of the catalogue.");
  qo::py::DefAsync(cls, "reindex", &Reindex, "self, request",
                   "Runs the reindex pipeline; its KnowledgeReindexResult, or RuntimeError \"Reindex failed: ...\".");
  // A subclass's search reaches this name through the Python object, passing the request alone, so
  // an override must work without a context argument.
  qo::py::DefAsync(cls, "retrieve", &Retrieve, "self, request, context=None",
                   "Runs the search pipeline for a KnowledgeRetrievalRequest (strategy \"hybrid\" when none is "
                   "named); a KnowledgeRetrievalResult, or RuntimeError \"Search failed: ...\". `context` is unused.");
  // The default of 5 lives in this signature only; the C++ function is always given a value for k.
  qo::py::DefAsync(cls, "rag_chunks", &RagChunks, "self, query, k=5, *, tenant=None, budget=None",
                   "The top `k` chunks of search(query) as RagChunkRecord items.");
  // RagChunks calls this with max_results, tenant and budget as keywords, so those three names
  // have to stay as they are.
  qo::py::DefAsync(cls, "search", &Search,
                   "self, query, strategy=None, max_results=10, similarity_threshold=None, *, tenant=None, "
                   "budget=None",
                   "The ranked chunks (at most max_results, any int: one past the chunks held is no limit; at "
                   "most the retrieval policy's max_chunks_per_source, 5 by default, come from any one source) of "
                   "retrieve() for `query` over all of the tenant's sources (budget 4000 when none is given); "
                   "`strategy` None is \"hybrid\". Semantic retrieval, "
                   "alone or within hybrid, keeps only chunks whose similarity to the query reaches the threshold: "
                   "`similarity_threshold` when given, else the retrieval policy's, else 0.5. A real match at "
                   "0.34 is therefore left out and search answers []: pass similarity_threshold=0.2 (or 0.0) to "
                   "keep weaker matches. RuntimeError \"Search failed: ...\" when the pipeline fails.");
  // The tenant is keyword-only here and in the other catalogue methods, so it cannot be mistaken
  // for a source id given by position.
  cls.def(
      "list_sources", [](const Runtime& s, py::object tenant) { return ListSources(s, tenant); }, py::kw_only(),
      py::arg("tenant") = py::none(), "The tenant's catalogued sources, in order of first registration.");
  // Asks the registry directly and returns its answer, without looking in the metadata store: a
  // source that was stored but never catalogued is not found.
  cls.def(
      "get_source",
      [](const Runtime& s, py::object source_id, py::object tenant) {
        return qo::py::Attr(s.knowledge_registry, "get")(source_id, **TenantKwargs(tenant));
      },
      py::arg("source_id"), py::kw_only(), py::arg("tenant") = py::none(),
      "The tenant's catalogued source with this id, or None.");
  qo::py::DefAsync(cls, "delete_source", &DeleteSource, "self, source_id, *, tenant=None",
                   "Deletes a catalogued source's chunks through delete() and takes it out of the catalogue, then "
                   "frees the chunks it marked from an in-memory content store; False when the tenant has no such "
                   "source.");
  // Bound to an ordinary function instead of a task, since Stats only reads the registry and has
  // nothing to wait for.
  qo::py::DefAsyncImmediate(
      cls, "stats",
      qo::py::MakeFast("stats", [](py::handle self, py::handle tenant) { return Stats(qo::py::Self<Runtime>(self), tenant); }),
      "self, *, tenant=None",
      "KnowledgeStats of the tenant's catalogue: sources, chunks, documents (\"document_count\" of each source, 1 "
      "when absent) and distinct providers. total_chunks is the sum of the catalogued sources' chunk_count, so "
      "chunks that delete() marked deleted still count until delete_source() takes their source out.");
  // Takes source_ids without a default, so a caller who wants the whole catalogue has to pass None
  // explicitly.
  cls.def(
      "_resolve_sources",
      [](const Runtime& s, py::object source_ids, py::object tenant) { return ResolveSources(s, source_ids, tenant); },
      py::arg("source_ids"), py::kw_only(), py::arg("tenant") = py::none(),
      "The catalogued sources of these ids in their order (unknown ids skipped); all of the tenant's for None.");

  // The public views from here on have no setter. They hand out the live object and not a copy, so
  // registering something in it affects the runtime's own registry.
  cls.def_property_readonly("retriever_registry", [](const Runtime& s) { return s.retriever_registry; },
                            "The RetrieverRegistry handed to the search pipeline: the one given, else a new one.");
  cls.def_property_readonly("circuit_breaker_registry", [](const Runtime& s) { return s.circuit_breaker_registry; },
                            "The CircuitBreakerRegistry handed to the search pipeline: the one given, else a new one.");
  cls.def_property_readonly("retrieval_policy", [](const Runtime& s) { return s.retrieval_policy; },
                            "The retrieval policy handed to the search pipeline, as given (None when none was).");
  cls.def_property_readonly("query_planner", [](const Runtime& s) { return s.query_planner; },
                            "The QueryPlanner of the search pipeline: the one given, else a new RuleKnowledgePlanner.");
  cls.def_property_readonly("retrieval_planner", [](const Runtime& s) { return s.retrieval_planner; },
                            "The RetrievalPlanner of the search pipeline: the one given, else a new RuleBasedRetrievalPlanner.");
  cls.def_property_readonly("retrieval_strategy", [](const Runtime& s) { return s.retrieval_strategy; },
                            "The KnowledgeRetrievalStrategy handed to the search pipeline, as given (None when none was).");
  cls.def_property_readonly("post_processor", [](const Runtime& s) { return s.post_processor; },
                            "The ResultPostProcessingPipeline handed to the search pipeline, as given (None when none was).");
  cls.def_property_readonly("context_builder", [](const Runtime& s) { return s.context_builder; },
                            "The KnowledgeContextBuilder of the search pipeline: the one given, else a DefaultKnowledgeContextBuilder over the citation generator.");
  cls.def_property_readonly("session_manager", [](const Runtime& s) { return s.session_manager; },
                            "The KnowledgeSessionManager of the search pipeline: the one given, else a new in-memory one.");
  cls.def_property_readonly("cache_integration", [](const Runtime& s) { return s.cache_integration; },
                            "The KnowledgeCacheIntegration handed to the search pipeline, as given (None when none was).");
  cls.def_property_readonly("domain_metrics", [](const Runtime& s) { return s.domain_metrics; },
                            "The KnowledgeDomainMetrics shared with the search pipeline: the one given, else a new one.");
  cls.def_property_readonly("citation_formatter", [](const Runtime& s) { return s.citation_formatter; },
                            "The CitationFormatter of the search pipeline: the one given, else a new DefaultCitationFormatter.");
  cls.def_property_readonly("source_executor", [](const Runtime& s) { return s.source_executor; },
                            "The SourceSelectionExecutor handed to the search pipeline, as given (None when none was).");
  cls.def_property_readonly("observability", [](const Runtime& s) { return s.observability; },
                            "The runtime's retrieval log (KnowledgeObservability).");
  // Unlike its neighbours this is not a stored field, so a store that replaces another under
  // "content" is seen at the next read.
  cls.def_property_readonly("content_store", [](const Runtime& s) {
    return qo::py::Attr(s.storage_registry, "get")("content");
  }, "The storage registry's \"content\" store, asked afresh on each read (KeyError while none is registered).");

  // Every constructor field that is stored can be read under its underscored name, some of them in
  // addition to a public property above.
  Private<&Runtime::embedder>(cls, "_embedder");
  // May read None at first and a registry later, because the default is built on first use.
  Private<&Runtime::loader_registry>(cls, "_loader_registry");
  Private<&Runtime::child_chunk_size>(cls, "_child_chunk_size");
  Private<&Runtime::record_manager>(cls, "_record_manager");
  Private<&Runtime::knowledge_registry>(cls, "_knowledge_registry");
  Private<&Runtime::strategy_registry>(cls, "_strategy_registry");
  Private<&Runtime::reranker_registry>(cls, "_reranker_registry");
  Private<&Runtime::source_selector>(cls, "_source_selector");
  Private<&Runtime::chunk_selector>(cls, "_chunk_selector");
  Private<&Runtime::deduplicator>(cls, "_deduplicator");
  Private<&Runtime::citation_generator>(cls, "_citation_generator");
  Private<&Runtime::packager>(cls, "_packager");
  Private<&Runtime::storage_registry>(cls, "_storage_registry");
  Private<&Runtime::enrichment>(cls, "_enrichment");
  Private<&Runtime::pipeline_registry>(cls, "_pipeline_registry");
  Private<&Runtime::retriever_registry>(cls, "_retriever_registry");
  Private<&Runtime::circuit_breaker_registry>(cls, "_circuit_breaker_registry");
  Private<&Runtime::retrieval_policy>(cls, "_retrieval_policy");
  Private<&Runtime::query_planner>(cls, "_query_planner");
  Private<&Runtime::retrieval_planner>(cls, "_retrieval_planner");
  Private<&Runtime::retrieval_strategy>(cls, "_retrieval_strategy");
  Private<&Runtime::post_processor>(cls, "_post_processor");
  Private<&Runtime::context_builder>(cls, "_context_builder");
  Private<&Runtime::session_manager>(cls, "_session_manager");
  Private<&Runtime::cache_integration>(cls, "_cache_integration");
  Private<&Runtime::domain_metrics>(cls, "_domain_metrics");
  Private<&Runtime::citation_formatter>(cls, "_citation_formatter");
  Private<&Runtime::source_executor>(cls, "_source_executor");
  Private<&Runtime::cache_provider>(cls, "_cache_provider");
  Private<&Runtime::cache_ttl>(cls, "_cache_ttl");
  Private<&Runtime::fallback_chain>(cls, "_fallback_chain");
  Private<&Runtime::observability>(cls, "_observability");
  // None when the runtime was constructed without a cache provider.
  Private<&Runtime::cache_invalidator>(cls, "_cache_invalidator");
  Private<&Runtime::graph_provider>(cls, "_graph_provider");
  Private<&Runtime::graph_store>(cls, "_graph_store");
  // Gives back the caller's own value; the resolved path used for the checks is not exposed.
  Private<&Runtime::document_root>(cls, "_document_root");
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeRuntime", "RagChunkRecord"));
}

}  // namespace
}  // namespace qo::mod::runtime::knowledge::runtime

namespace qo::modules {
// Lives outside the anonymous namespace so that other translation units can link to it, and
// forwards to the Bind function, which is private to this one.
void BindRuntimeKnowledgeRuntime(pybind11::module_& m) { qo::mod::runtime::knowledge::runtime::Bind(m); }
}  // namespace qo::modules
