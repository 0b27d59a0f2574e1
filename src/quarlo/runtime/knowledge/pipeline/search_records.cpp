// The request read and checked once for the knowledge search pipeline's phases.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/pipeline/search_records.hpp"

#include <string>

namespace qo::mod::runtime::knowledge::pipeline::search {

namespace {

// Every phase reads the request's max_chunks (twice it for retrieval and reranking) into 64 bits, in
// this pipeline or in the retrievers it calls: a bound beyond this one, past what any list holds,
// is read as this one, which gives the same chunks (and likewise below its negative).
constexpr long long kMaxChunksLimit = 2147483647;

py::object BoundedMaxChunks(py::object max_chunks) {
  if (!PyLong_Check(max_chunks.ptr()) || PyBool_Check(max_chunks.ptr())) return max_chunks;  // refused by CheckMaxChunks
  const long long v = qo::py::ReadCount(max_chunks, "max_chunks", qo::py::kNoFloor);
  if (v > kMaxChunksLimit) return py::int_(kMaxChunksLimit);
  if (v < -kMaxChunksLimit) return py::int_(-kMaxChunksLimit);
  return max_chunks;
}

}  // namespace

Request Read(py::handle request) {
  if (const auto* exact = qo::py::AsExactly<Request>(request)) {
    Request r = *exact;
    r.max_chunks = BoundedMaxChunks(std::move(r.max_chunks));
    return r;
  }
  Request r;
  r.query = qo::py::Attr(request, "query");
  r.query_embedding = qo::py::Attr(request, "query_embedding");
  r.sources = qo::py::Attr(request, "sources");
  r.strategy = qo::py::Attr(request, "strategy");
  r.reranker = qo::py::Attr(request, "reranker");
  r.budget = qo::py::Attr(request, "budget");
  r.max_chunks = BoundedMaxChunks(qo::py::Attr(request, "max_chunks"));
  r.tenant = qo::py::Attr(request, "tenant");
  r.include_citations = qo::py::Attr(request, "include_citations");
  r.citation_format = qo::py::Attr(request, "citation_format");
  r.similarity_threshold = qo::py::Attr(request, "similarity_threshold");
  r.filters = qo::py::Attr(request, "filters");
  r.context = qo::py::Attr(request, "context");
  return r;
}

py::object Mul(py::handle a, long factor) {
  return qo::py::Steal(PyNumber_Multiply(a.ptr(), py::int_(factor).ptr()));
}

void Validate(py::handle query) {
  bool empty = query.is_none();
  if (!empty) {
    py::object stripped = qo::py::Attr(query, "strip")();
    empty = !qo::py::Truthy(stripped);
  }
  if (empty) qo::py::RaiseBuiltin(PyExc_ValueError, "Query must be non-empty");
}

// Every phase reads the request's max_chunks, so a value no phase can use is refused here with one
// clear error rather than by whichever phase meets it first.
// The request keeps what it is given; its count is read here, as every count is read.
void CheckMaxChunks(py::handle max_chunks) {
  if (!PyLong_CheckExact(max_chunks.ptr())) qo::py::CheckCount(max_chunks, "max_chunks", LLONG_MIN);
}

void CheckQueryEmbedding(py::handle query_embedding) {
  if (!query_embedding.is_none()) qo::py::VectorArg(query_embedding, "query_embedding", qo::py::VectorRange::kDouble);
}

namespace {
bool IsText(py::handle v) { return PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()) || PyByteArray_Check(v.ptr()); }
}  // namespace

void CheckSources(py::handle sources) {
  if (IsText(sources)) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "sources must be a list of source ids (str) or None, not a " +
                                              qo::py::TypeName(sources) + ": pass [source_id]");
  }
}

bool Keyable(const Request& r) {
  if (IsText(r.sources)) return false;
  PyObject* v = r.query_embedding.ptr();
  return r.query_embedding.is_none() || (!PyUnicode_Check(v) && PySequence_Check(v));
}

}  // namespace qo::mod::runtime::knowledge::pipeline::search
