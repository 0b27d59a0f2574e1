// The vector helpers of quarlo.memory.text for the memory modules that use them from C++ (the
// Python functions of the same names call these).
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <optional>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::text {
namespace py = pybind11;

// vector_norm(v): the Euclidean norm; 0.0 for an empty vector. Raises TypeError for components
// that are not numbers.
double VectorNorm(py::handle v);

// cosine_similarity(a, b): 0.0 for different lengths or a zero vector.
double CosineSimilarity(py::handle a, py::handle b);

// cosine_similarity(query, v) for many v against one query, whose components and norm are read once.
class QueryCosine {
 public:
  explicit QueryCosine(py::handle query);
  double With(py::handle v) const;
  // With(record.embedding) for a record holding its embedding packed (memory/record.hpp,
  // PackedEmbedding), computed from the values without making the list the record would keep;
  // nullopt for any other record, whose embedding the caller reads.
  std::optional<double> WithPackedOf(py::handle record) const;

 private:
  std::vector<double> values_;
  double norm_ = 0.0;
};

// embed_query(embedder, query): the embedder's vector for `query`, or a new empty list when the
// embedder still needs fitting or no usable vector comes back.
qo::py::Task<py::object> EmbedQuery(py::object embedder, py::object query);

}  // namespace qo::mod::memory::text
