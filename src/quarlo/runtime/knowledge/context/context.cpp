// quarlo.runtime.knowledge.context.context: the knowledge context builder. It walks a retrieval's
// chunks in order until the next one would pass the token budget, and turns the included ones into
// document entries, citation entries and the list of sources used; given a session, it records the
// retrieval there.
//
// Concurrency: event loop thread, GIL held; suspends only while a session records the retrieval.
#include "quarlo/runtime/knowledge/context/context.hpp"
#include <climits>


#include "quarlo/runtime/knowledge/context/session.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/packaging.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::knowledge::context::builder {

namespace {

using qo::mod::runtime::knowledge::contracts::models::Citation;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeRetrievalResult;

// The record that build() returns. BuildImpl fills it from a finished Walk plus a metadata dict,
// handing over the walk's lists themselves rather than copies.
struct Output {
  py::object documents, citations, sources_used, total_tokens, metadata;
};

struct Builder {
  py::object citation_formatter;
};

// The text of one chunk for the estimate: its `content`, else a map's "content" entry, else "".
py::object EstimateText(py::handle chunk) {
  // An exact KnowledgeChunk is read straight from its struct; other objects go through the dict or
  // attribute lookup below, so duck-typed chunks work too.
  if (const auto* c = qo::py::AsExactly<KnowledgeChunk>(chunk)) return c->content;
  if (PyDict_Check(chunk.ptr())) {
    // The call returns null both for a missing key and for a failed lookup, so the error indicator
    // tells them apart. The result is a borrowed reference, and the return below takes its own.
    PyObject* v = PyDict_GetItemWithError(chunk.ptr(), qo::py::Name("content"));
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return v == nullptr ? py::object(py::str("")) : py::reinterpret_borrow<py::object>(v);
  }
  return qo::py::AttrOr(chunk, qo::py::Name("content"), py::str(""));
}

// Backs the Python method _estimate_tokens. Texts of 3 and 10 characters cost max(1, 0) + max(1,
// 2) = 3; no chunks at all cost 0.
int64_t EstimateChunks(py::handle chunks) {
  int64_t total = 0;
  for (py::handle chunk : chunks) total += packaging::EstimateTokens(EstimateText(chunk));
  return total;
}

// Picks the direct route in two places: WalkChunks then estimates without calling
// _estimate_tokens, and Build runs BuildImpl without looking up the object's `build`.
bool IsBuiltin(py::handle builder) { return qo::py::AsUnpatched<Builder>(builder) != nullptr; }

// Holds its own references, so the values outlast a change to the chunk while its entry is being
// built.
struct ChunkView {
  py::object id, content, source_id, source_title, chunk_index, score, citation, metadata;
};

ChunkView ReadChunk(py::handle chunk) {
  if (const auto* c = qo::py::AsExactly<KnowledgeChunk>(chunk)) {
    return {c->id, c->content, c->source_id, c->source_title, c->chunk_index, c->score, c->citation, c->metadata.Peek()};
  }
  return {qo::py::Attr(chunk, "id"),          qo::py::Attr(chunk, "content"),     qo::py::Attr(chunk, "source_id"),
          qo::py::Attr(chunk, "source_title"), qo::py::Attr(chunk, "chunk_index"), qo::py::Attr(chunk, "score"),
          qo::py::Attr(chunk, "citation"),     qo::py::Attr(chunk, "metadata")};
}

// `format` is stored in the entry just as the caller passed it; no citation text is rendered here.
py::dict CitationEntry(py::handle citation, py::handle format) {
  py::dict entry;
  if (const auto* c = qo::py::AsExactly<Citation>(citation)) {
    entry["source_id"] = c->source_id;
    entry["source_title"] = c->source_title;
    entry["chunk_index"] = c->chunk_index;
  } else {
    entry["source_id"] = qo::py::Attr(citation, "source_id");
    entry["source_title"] = qo::py::Attr(citation, "source_title");
    entry["chunk_index"] = qo::py::Attr(citation, "chunk_index");
  }
  entry["format"] = format;
  return entry;
}

// `documents` and `chunk_ids` grow together, one element per included chunk. `citations` can be
// shorter, since chunks without one add nothing, and `sources_used` holds no repeats.
struct Walk {
  py::list documents, citations, sources_used, chunk_ids;
  int64_t total = 0;
};

// With budget 10 and costs 4, 5, 3, 1 the total goes 4, 9, and then 12 stops the walk, so the last
// chunk is not tried although it would fit. A total equal to the budget is still accepted.
Walk WalkChunks(py::handle builder, py::handle chunks, py::handle citation_format, int64_t budget) {
  Walk w;
  py::set seen_sources;
  bool builtin = IsBuiltin(builder);
  // Looked up once for the whole walk; it stays null on the built-in route, which never calls it.
  py::object estimate = builtin ? py::object() : qo::py::Attr(builder, "_estimate_tokens");
  for (py::handle chunk : chunks) {
    int64_t cost;
    if (builtin) {
      cost = packaging::EstimateTokens(EstimateText(chunk));
    } else {
      // The method takes a collection of chunks, so each one is wrapped in a fresh list to get its
      // cost alone.
      py::list one;
      one.append(chunk);
      cost = qo::py::ReadCount(estimate(one), "_estimate_tokens()", qo::py::kNoFloor);
    }
    // A cost past 64 bits reads as the bound: a sum past it is past any budget.
    int64_t next = 0;
    const bool past = __builtin_add_overflow(w.total, cost, &next);
    // When the sum overflows, the sign of `cost` gives the direction: upward is past every 64-bit
    // budget and stops the walk, downward cannot exceed one. An overridden estimate may be
    // negative, so both can occur.
    if (past ? cost > 0 : next > budget) break;
    // Downward overflow is clamped: a total of LLONG_MIN + 5 with a cost of -10 becomes LLONG_MIN
    // and the chunk is included.
    if (past) next = LLONG_MIN;
    // Read only after the budget test, so the chunk that ends the walk is estimated but its other
    // fields are not fetched here.
    ChunkView c = ReadChunk(chunk);
    py::dict doc;
    doc["id"] = c.id;
    doc["content"] = c.content;
    doc["source_id"] = c.source_id;
    doc["source_title"] = c.source_title;
    doc["chunk_index"] = c.chunk_index;
    doc["score"] = c.score;
    doc["metadata"] = c.metadata;
    w.documents.append(doc);
    w.chunk_ids.append(c.id);
    w.total = next;
    if (!c.citation.is_none()) w.citations.append(CitationEntry(c.citation, citation_format));
    // The set answers membership and the list keeps first-seen order: sources s1, s2, s1 give [s1,
    // s2]. A source_id must be hashable, or this raises.
    if (!seen_sources.contains(c.source_id)) {
      qo::py::SetAdd(seen_sources, c.source_id);
      w.sources_used.append(c.source_id);
    }
  }
  return w;
}

int64_t BudgetValue(py::handle budget) { return qo::py::ReadCount(budget, "budget", LLONG_MIN); }  // past 64 bits: the ends

}  // namespace

namespace {

// build() of DefaultKnowledgeContextBuilder (or of a subclass that keeps it).
qo::py::Task<py::object> BuildImpl(py::object builder, py::object retrieval_result, py::object citation_format,
                                   py::object budget, py::object session) {
  py::object chunks, query, strategy_used, reranker_used;
  if (const auto* r = qo::py::AsExactly<KnowledgeRetrievalResult>(retrieval_result)) {
    chunks = r->chunks;
    query = r->query;
    strategy_used = r->strategy_used;
    reranker_used = r->reranker_used;
  } else {
    chunks = qo::py::Attr(retrieval_result, "chunks");
    query = qo::py::Attr(retrieval_result, "query");
    strategy_used = qo::py::Attr(retrieval_result, "strategy_used");
    reranker_used = qo::py::Attr(retrieval_result, "reranker_used");
  }
  // The whole walk runs before any suspension, so other tasks on the loop cannot change the chunks
  // halfway through it.
  Walk w = WalkChunks(builder, chunks, citation_format, BudgetValue(budget));
  py::int_ total(w.total);
  if (!session.is_none()) {
    // The session gets its own copy because the original list goes into the Output; otherwise a
    // change to one would show in the other. `chunk_ids` needs no copy, as the Output does not
    // hold it.
    py::object sources = qo::py::Steal(PySequence_List(w.sources_used.ptr()));
    // An unpatched session is recorded into directly, without suspending. Any other has its own
    // track_retrieval awaited, and if that raises, the build fails and no Output is returned.
    if (qo::py::AsUnpatched<session::Session>(session) != nullptr) {
      session::TrackRetrieval(qo::py::Self<session::Session>(session), query, w.chunk_ids, sources, strategy_used,
                              total);
    } else {
      py::object call = qo::py::Attr(session, "track_retrieval")(query, w.chunk_ids, sources, strategy_used, total);
      co_await qo::py::Await(std::move(call));
    }
  }
  py::dict metadata;
  metadata["strategy_used"] = strategy_used;
  metadata["reranker_used"] = reranker_used;
  metadata["query"] = query;
  co_return qo::py::NewInstance(Output{w.documents, w.citations, w.sources_used, total, metadata});
}

}  // namespace

// Entry point for C++ callers holding any builder object: the built-in one runs here as a
// coroutine, any other has its Python `build` called and awaited.
qo::py::Task<py::object> Build(py::object builder, py::object retrieval_result, py::object citation_format,
                               py::object budget, py::object session) {
  if (IsBuiltin(builder)) {
    qo::py::Task<py::object> task = BuildImpl(builder, retrieval_result, citation_format, budget, session);
    py::object out = co_await task;
    co_return out;
  }
  // A session of None is left out of the call, so a builder whose `build` takes only three
  // arguments still works without one.
  py::object call = session.is_none()
                        ? qo::py::Attr(builder, "build")(retrieval_result, citation_format, budget)
                        : qo::py::Attr(builder, "build")(retrieval_result, citation_format, budget, session);
  py::object out = co_await qo::py::Await(std::move(call));
  co_return out;
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "The knowledge context builder: KnowledgeContextOutput, KnowledgeContextBuilder and\n"
            "DefaultKnowledgeContextBuilder.";
  // These two modules own the record and session types that the code above reads directly, so they
  // are loaded before the classes here are defined.
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  qo::py::ImportModule("quarlo.runtime.knowledge.context.session");
  qo::py::Record<Output>(m, "KnowledgeContextOutput",
                         "The context built from one retrieval: document entries, citation entries, the sources used, "
                         "the token total and metadata.")
      .field("documents", &Output::documents)
      .field("citations", &Output::citations)
      .field("sources_used", &Output::sources_used)
      .field("total_tokens", &Output::total_tokens, py::object(py::int_(0))).count()
      .field("metadata", &Output::metadata, qo::py::kNewDict);

  py::object base = qo::py::MakeAbstractClass(m, "KnowledgeContextBuilder",
                                              "Builds the context of one knowledge retrieval within a token budget.");
  qo::py::AbstractAsyncMethod(
      base, "build",
      "self, retrieval_result: KnowledgeRetrievalResult, citation_format: str, budget: int, "
      "session: KnowledgeSession | None = None",
      "The KnowledgeContextOutput of the retrieval's chunks within `budget`; records into `session` when given.");
  qo::py::FinishAbstractClass(base);

  // The formatter can be any Python object, including one that refers back to the builder, so it
  // is listed among the members the garbage collector visits.
  py::class_<Builder> cls(m, "DefaultKnowledgeContextBuilder",
                          "The default context builder: the retrieval's chunks in order until the next would pass the "
                          "budget (a stop, not a skip), as document entries with the chunks' own metadata maps, one "
                          "citation entry per included chunk that has a citation, the distinct sources in first-seen "
                          "order, and the token total (max(1, characters // 4) per chunk).",
                          qo::py::GcMembers<Builder, &Builder::citation_formatter>());
  cls.def(py::init([](py::object formatter) { return Builder{std::move(formatter)}; }),
          py::arg("citation_formatter") = py::none());
  cls.def_property_readonly("_citation_formatter", [](Builder& b) { return b.citation_formatter; });
  qo::py::DefAsync(
      cls, "build", &BuildImpl,
      "self, retrieval_result: KnowledgeRetrievalResult, citation_format: str, budget: int, "
      "session: KnowledgeSession | None = None",
      "The context of the retrieval's chunks within `budget`; with a session, awaits its track_retrieval with the "
      "included chunk ids, their distinct sources, the query, the strategy and the token total.");
  // Exposed so that a subclass can override it; WalkChunks calls the override once per chunk it
  // tries, with a one-element list.
  cls.def(
      "_estimate_tokens", [](py::handle, py::handle chunks) { return EstimateChunks(chunks); }, py::arg("chunks"),
      "The sum over the chunks of max(1, len(text) // 4), the text being a chunk's content (a dict's \"content\").");
  // The class is declared without `base` as a parent, so this call is what ties it to
  // KnowledgeContextBuilder.
  qo::py::RegisterImplementation(base, cls);
  m.attr("__all__") =
      py::list(py::make_tuple("DefaultKnowledgeContextBuilder", "KnowledgeContextBuilder", "KnowledgeContextOutput"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::context::builder

namespace qo::modules {
void BindRuntimeKnowledgeContextContext(pybind11::module_& m) {
  qo::mod::runtime::knowledge::context::builder::Bind(m);
}
}  // namespace qo::modules
