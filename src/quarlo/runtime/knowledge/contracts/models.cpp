// quarlo.runtime.knowledge.contracts.models: the plain records every knowledge component passes
// around (sources, chunks, citations, retrieval requests, candidates, results, statistics), their
// enumerations and the parent-chunk marker.
#include "quarlo/runtime/knowledge/contracts/models.hpp"

#include "quarlo/observability/utils/time_utils.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::knowledge::contracts::models {

namespace py = pybind11;

namespace {

// Runs once per module object and fills it in order: enumerations, the marker, the records, then
// the export list. The C++ structs come from models.hpp, and each record ties a Python field name
// to a struct member, so C++ code and Python code work on the same storage. A field with no third
// argument has no default here; the third argument is a fixed value, a marker for None or a new
// dict, or a factory. Enumeration texts and record defaults are joined only by spelling, as no
// field below names an enumeration type.
void Bind(py::module_& m) {
  m.doc() =
      "The knowledge records: KnowledgeSource, KnowledgeChunk, Citation, KnowledgeRetrievalRequest,\n"
      "RetrievalCandidate, KnowledgeRetrievalResult, KnowledgeStats, their enumerations and PARENT_MARKER.\n"
      "Records are mutable, store what they are given and validate nothing.";
  using qo::py::EnumKind;
  // In each pair the first text is the Python member name and the second its string value. Code
  // that compares plain strings depends on the second, so changing one changes what stored data
  // matches.
  qo::py::MakeEnumClass(m, "KnowledgeType",
                        {{"DOCUMENT", "document"}, {"API", "api"}, {"DATABASE", "database"}, {"WEB", "web"},
                         {"CUSTOM", "custom"}},
                        EnumKind::kStr, "The kind of origin of a knowledge source.");
  qo::py::MakeEnumClass(m, "ChunkStrategy",
                        {{"FIXED_SIZE", "fixed_size"},
                         {"SEMANTIC", "semantic"},
                         {"RECURSIVE", "recursive"},
                         {"MARKDOWN_HEADER", "markdown_header"},
                         {"CUSTOM", "custom"}},
                        EnumKind::kStr, "The names of the ways a source's text can be cut into chunks.");
  qo::py::MakeEnumClass(m, "CitationFormat",
                        {{"INLINE", "inline"},
                         {"FOOTNOTE", "footnote"},
                         {"ACADEMIC", "academic"},
                         {"APA", "apa"},
                         {"MLA", "mla"},
                         {"CUSTOM", "custom"}},
                        EnumKind::kStr, "The names of citation styles.");
  // The request's `strategy` field defaults to None and is not checked against these names in this
  // module, so an unlisted text is not refused here.
  qo::py::MakeEnumClass(m, "RetrievalStrategyType",
                        {{"SEMANTIC", "semantic"},
                         {"KEYWORD", "keyword"},
                         {"HYBRID", "hybrid"},
                         {"MULTI_HOP", "multi_hop"},
                         {"SELF_RAG", "self_rag"},
                         {"CORRECTIVE", "corrective"}},
                        EnumKind::kStr, "The names of retrieval strategies.");
  // This is a different word from the "parent_id" key that the filters help text below describes
  // for child chunks; the two are not interchangeable.
  m.attr("PARENT_MARKER") = py::str("is_parent");

  using qo::py::kNewDict;
  using qo::py::kNone;
  // A callable is handed over rather than a time. A value taken here would be fixed when the
  // module is bound, and every source created later would carry that same moment.
  auto now = qo::py::UnshownFactory([] { return qo::mod::observability::NowUtc(); });

  // The default format is the plain string "inline", not the member CitationFormat.INLINE, so the
  // two spellings have to be kept in step by hand. The closing call concerns the cyclic collector:
  // an untracked object is not visited by it, so a record that comes to hold a container must be
  // tracked again or a cycle through it would never be freed.
  qo::py::Record<Citation>(m, "Citation", "Where a chunk came from, in a form a citation style can render.")
      .field("source_id", &Citation::source_id)
      .field("source_title", &Citation::source_title)
      .field("chunk_index", &Citation::chunk_index)
      .field("page", &Citation::page, kNone)
      .field("section", &Citation::section, kNone)
      .field("url", &Citation::url, kNone)
      .field("accessed_at", &Citation::accessed_at, kNone)
      .field("format", &Citation::format, py::object(py::str("inline")))
      .untracked_while_atomic();

  // EnrichedChunk derives from this record and lists its fields again, and EnrichWith copies them
  // one by one. A field added here must be added in both places or enrichment loses it. The
  // embedding default differs between the two: None here, a new list there, so a test for a
  // missing vector has to allow for both. The new-dict marker gives each chunk its own metadata;
  // one shared dict would make a write to one chunk show up in the others.
  qo::py::Record<KnowledgeChunk>(m, "KnowledgeChunk",
                                 "A stored piece of a source's text; the unit retrieval returns. The id is stored "
                                 "as given; `embedding` holds the chunk's vector once one was computed.")
      .field("id", &KnowledgeChunk::id)
      .field("content", &KnowledgeChunk::content)
      .field("source_id", &KnowledgeChunk::source_id)
      .field("source_title", &KnowledgeChunk::source_title)
      .field("chunk_index", &KnowledgeChunk::chunk_index)
      .field("score", &KnowledgeChunk::score)
      .field("citation", &KnowledgeChunk::citation, kNone)
      .field("metadata", &KnowledgeChunk::metadata, kNewDict)
      .field("embedding", &KnowledgeChunk::embedding, kNone)
      .untracked_while_atomic();

  // Of the times, `last_updated` has no default while `updated_at` has one, and nothing here keeps
  // the two in step. `metadata` and `config` are ordinary object members, not the lazily made dict
  // a chunk uses, and this record does not ask to be left untracked.
  qo::py::Record<KnowledgeSource>(m, "KnowledgeSource",
                                  "A registered source of knowledge with its bookkeeping; `state` holds the "
                                  "lifecycle state's text (\"pending\" when new), the two times default to now in UTC.")
      .field("id", &KnowledgeSource::id)
      .field("title", &KnowledgeSource::title)
      .field("description", &KnowledgeSource::description)
      .field("provider", &KnowledgeSource::provider)
      .field("chunk_count", &KnowledgeSource::chunk_count)
      .field("last_updated", &KnowledgeSource::last_updated)
      .field("metadata", &KnowledgeSource::metadata, kNewDict)
      .field("state", &KnowledgeSource::state, py::object(py::str("pending")))
      .field("config", &KnowledgeSource::config, kNewDict)
      .field("created_at", &KnowledgeSource::created_at, now)
      .field("updated_at", &KnowledgeSource::updated_at, now)
      .field("indexed_at", &KnowledgeSource::indexed_at, kNone)
      .field("error_message", &KnowledgeSource::error_message, kNone);

  using R = KnowledgeRetrievalRequest;
  // Only `query` lacks a default. With the defaults, `max_chunks` is 10, but under the default
  // policy of 5 chunks per source a search over a single source returns at most 5; it takes two
  // sources or more to reach 10.
  qo::py::Record<R>(m, "KnowledgeRetrievalRequest", "One retrieval asked of the knowledge base.")
      .field("query", &R::query)
      .field("query_embedding", &R::query_embedding, kNone,
             "The query's own vector (None: the search embeds the query). One holding NaN or an infinity, or "
             "whose norm overflows a double, fails the search naming query_embedding; one of zeros matches no "
             "chunk by similarity.")
      .field("sources", &R::sources, kNone)
      .field("strategy", &R::strategy, kNone)
      .field("reranker", &R::reranker, kNone)
      .field("max_chunks", &R::max_chunks, py::object(py::int_(10)),
             "The most chunks to return (an int: one past the chunks held is no limit; at most the retrieval "
             "policy's max_chunks_per_source, 5 by default, come from any one source).")
      .field("budget", &R::budget, py::object(py::int_(4000)))
      .field("similarity_threshold", &R::similarity_threshold, kNone)
      .field("filters", &R::filters, kNone,
             "A metadata filter (quarlo.runtime.knowledge.filters), tested against each chunk's `metadata` map. "
             "The keys that map holds: the entries of the document's own \"metadata\"; \"doc_id\" (the document's "
             "\"id\": \"ca\" for the chunk \"docs:ca:0\", which RAG results show as its document_id); for a loaded "
             "file \"path\" and \"loader\" (and \"pages\" for a PDF), for a web page \"url\", \"loader\" and "
             "\"status_code\"; \"original_offset\" on fixed_size windows; \"parent_id\" on the children of a "
             "parent-aware ingest. The chunk's own fields (source_id, source_title, chunk_index) are not in it: "
             "`sources` selects by source. A key no chunk holds reads as None, so {\"document_id\": ...} matches "
             "nothing, silently.")
      .field("tenant", &R::tenant, kNone)
      .field("include_citations", &R::include_citations, py::object(py::bool_(true)))
      .field("citation_format", &R::citation_format, py::object(py::str("inline")))
      .untracked_while_atomic();
  // The hook finds the class by the name given as text, so it follows the record's binding and the
  // text must match it. The lambda receives the record as const: it can refuse a value by throwing
  // but cannot replace one.
  qo::mod::time_checks::CheckTimesAfterInit<R>(m, "KnowledgeRetrievalRequest", [](const R& r) {
    // No lower bound is set for either count, so 0 or -1 is not refused for being small, and code
    // that reads these fields has to cope with such values. The label names the record and the
    // field for the error message.
    qo::py::CheckCount(r.max_chunks, "KnowledgeRetrievalRequest max_chunks", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.budget, "KnowledgeRetrievalRequest budget", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });

  // There are two scores to keep in step: the candidate's own and the one inside its chunk. The
  // candidate refers to the chunk object and does not copy it, so changing the chunk's score in
  // place shows in every candidate that holds it; the cross-encoder reranker returns rescored
  // copies instead.
  qo::py::Record<RetrievalCandidate>(m, "RetrievalCandidate",
                                     "One scored hit passed between retrievers, fusion, rerankers and selectors.")
      .field("chunk", &RetrievalCandidate::chunk)
      .field("score", &RetrievalCandidate::score)
      .field("source", &RetrievalCandidate::source)
      .field("strategy", &RetrievalCandidate::strategy)
      .field("breakdown", &RetrievalCandidate::breakdown, kNewDict);

  using Res = KnowledgeRetrievalResult;
  // All fields but `metadata` must be supplied, including `reranker_used` when no reranker ran.
  // `total_chunks` is stored as given and is not derived from the length of `chunks`.
  qo::py::Record<Res>(m, "KnowledgeRetrievalResult", "The answer to a KnowledgeRetrievalRequest.")
      .field("chunks", &Res::chunks)
      .field("total_chunks", &Res::total_chunks)
      .field("sources", &Res::sources)
      .field("query", &Res::query)
      .field("budget", &Res::budget)
      .field("tokens_used", &Res::tokens_used)
      .field("strategy_used", &Res::strategy_used)
      .field("reranker_used", &Res::reranker_used)
      .field("latency_ms", &Res::latency_ms)
      .field("metadata", &Res::metadata, kNewDict);

  // A snapshot: the counts must be passed even when they are 0, and nothing here refreshes them
  // afterwards.
  qo::py::Record<KnowledgeStats>(m, "KnowledgeStats", "Summary counts of one tenant's knowledge base.")
      .field("total_sources", &KnowledgeStats::total_sources)
      .field("total_chunks", &KnowledgeStats::total_chunks)
      .field("total_documents", &KnowledgeStats::total_documents)
      .field("providers", &KnowledgeStats::providers)
      .field("last_ingest", &KnowledgeStats::last_ingest, kNone);

  // A star import raises AttributeError for a listed name the module lacks, so renaming an
  // enumeration, a record or the marker above means changing this list too.
  m.attr("__all__") = py::list(py::make_tuple(
      "Citation", "CitationFormat", "ChunkStrategy", "KnowledgeChunk", "KnowledgeRetrievalRequest",
      "KnowledgeRetrievalResult", "KnowledgeSource", "KnowledgeStats", "KnowledgeType", "PARENT_MARKER",
      "RetrievalCandidate", "RetrievalStrategyType"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::contracts::models

namespace qo::modules {
// Bind has internal linkage through the unnamed namespace, so this function is how other
// translation units reach it.
void BindRuntimeKnowledgeContractsModels(pybind11::module_& m) {
  qo::mod::runtime::knowledge::contracts::models::Bind(m);
}
}  // namespace qo::modules
