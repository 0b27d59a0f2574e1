// The knowledge search pipeline's result building.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/pipeline/search_results.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "bridge/record_untrack.hpp"
#include "quarlo/runtime/knowledge/context/context.hpp"
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_retrieval.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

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

namespace {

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

}  // namespace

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

py::object NewResult(py::object chunks, py::object sources, const Request& r, py::object tokens_used,
                     py::object reranker_used, double latency_ms, py::object metadata) {
  py::object total = py::int_(py::len(chunks));
  return qo::py::NewInstance(Result{std::move(chunks), total, std::move(sources), r.query, r.budget,
                                    std::move(tokens_used), r.strategy, std::move(reranker_used),
                                    py::float_(latency_ms), std::move(metadata)});
}

}  // namespace qo::mod::runtime::knowledge::pipeline::search
