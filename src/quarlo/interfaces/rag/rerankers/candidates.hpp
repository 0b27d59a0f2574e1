// Shared pieces of the RAG rerankers: candidate field access (direct on the record class, by
// attribute otherwise) and Python's slicing rule for top_k.
//
// Concurrency: needs the GIL.
#pragma once

#include <climits>

#include "bridge/numbers.hpp"
#include "quarlo/interfaces/rag/adapter.hpp"

namespace qo::mod::interfaces::rag::rerankers {

namespace py = pybind11;
using adapter::RetrievalCandidate;

inline py::object Content(py::handle c) {
  if (const auto* r = qo::py::AsExactly<RetrievalCandidate>(c)) return r->content;
  return qo::py::Attr(c, "content");
}
inline py::object Score(py::handle c) {
  if (const auto* r = qo::py::AsExactly<RetrievalCandidate>(c)) return r->score;
  return qo::py::Attr(c, "score");
}
inline void SetScore(py::handle c, py::handle score) {
  if (qo::py::AsExactly<RetrievalCandidate>(c) != nullptr) {
    qo::py::Self<RetrievalCandidate>(c).score = py::reinterpret_borrow<py::object>(score);
    return;
  }
  py::setattr(c, "score", score);
}
inline double AsDouble(py::handle v) {
  if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
  return *qo::py::ReadNumber(v, "score", qo::py::kAsReal);
}

// How many of `n` ordered entries `top_k` keeps under Python's slice [:top_k].
inline size_t Keep(size_t n, py::handle top_k) {
  // An int (a float, a bool or text refused naming it), past 64 bits the largest count.
  int64_t k = qo::py::ReadCount(top_k, "top_k", LLONG_MIN);
  if (k < 0) k += static_cast<int64_t>(n);
  if (k < 0) return 0;
  return static_cast<size_t>(k) < n ? static_cast<size_t>(k) : n;
}

}  // namespace qo::mod::interfaces::rag::rerankers
