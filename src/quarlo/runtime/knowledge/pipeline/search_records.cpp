// The request read and checked once for the knowledge search pipeline's phases.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/pipeline/search_records.hpp"

#include <string>

namespace qo::mod::runtime::knowledge::pipeline::search {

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

py::object Mul(py::handle a, long factor) {
  PyObject* r = PyNumber_Multiply(a.ptr(), py::int_(factor).ptr());
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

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

}  // namespace qo::mod::runtime::knowledge::pipeline::search
