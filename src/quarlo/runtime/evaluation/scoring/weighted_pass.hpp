// What the three evaluation scorers share: one pass over a list of EvaluationScore records with the
// effective weight of each (the `weights` entry of its metric_name, else its own weight).
//
// Concurrency: event-loop thread, GIL held; pure functions.
#pragma once

#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::scoring::weighted_pass {
namespace py = pybind11;

struct Entry {
  py::object name;        // metric_name
  py::object normalized;  // normalized_score, as given
  double score = 0.0;     // float(score), read only when asked for
  double normalized_value = 0.0;
  double weight = 0.0;    // the effective weight
};

// The entries of `scores` in list order; `raw` reads `score`, otherwise `normalized_score`.
std::vector<Entry> Read(py::handle scores, py::handle weights, bool raw);

// float() of a score or a weight (a bool 0 or 1, NaN kept); text and None refused, naming `what`.
double AsDouble(py::handle value, const char* what = "weighted score");

// Binds a stateless scorer class with `name` and `async def score(self, scores, weights)`.
template <class T>
void BindScorer(py::module_& m, const char* cls_name, const char* doc, const char* name,
                py::object (*score)(py::handle self, py::handle scores, py::handle weights), const char* score_doc) {
  py::class_<T> cls(m, cls_name, doc);
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A scorer.");
  py::str name_text(name);
  qo::py::DefPlainProperty(
      cls, "name", [name_text](py::handle) { return py::object(name_text); }, "The scorer's fixed name.");
  qo::py::DefAsyncImmediate(cls, "score", qo::py::MakeFast("score", score), "self, scores, weights", score_doc);
}

}  // namespace qo::mod::runtime::evaluation::scoring::weighted_pass
