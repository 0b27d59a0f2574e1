/*
 * Provides the steps that strategies build on: picking and awaiting evaluators, listing the enum's
 * members, averaging scores and creating a score record. Select delivers its results through the
 * list it is handed, so the caller must keep that list and read it after the await. Apart from
 * attribute names, only AllTypes keeps data between calls: one vector, filled on first use.
 */
#include "quarlo/runtime/evaluation/strategies/evaluator_selection.hpp"
#include "bridge/await_method.hpp"

#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "lib/evaluation/sum.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/evaluation/types/models.hpp"

namespace qo::mod::runtime::evaluation::strategies::selection {

qo::py::Task<void> Select(py::object context, py::object evaluators, py::list scores) {
  static PyObject* const kType = qo::py::Name("evaluation_type");
  static PyObject* const kTypes = qo::py::Name("supported_types");
  static PyObject* const kEvaluate = qo::py::Name("evaluate");
  py::object it = qo::py::Steal(PyObject_GetIter(evaluators.ptr()));
  for (;;) {
    py::object evaluator = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()));
    if (!evaluator) {
      // PyIter_Next returns null both at the end and on an error; only the error indicator tells
      // them apart.
      if (PyErr_Occurred()) throw py::error_already_set();
      break;
    }
    // Both attributes are read anew for each evaluator, so a change made during one await counts
    // from the next evaluator on.
    py::object type = qo::py::Attr(context, kType);
    py::object types = qo::py::Attr(evaluator, kTypes);
    int found = PySequence_Contains(types.ptr(), type.ptr());
    if (found < 0) throw py::error_already_set();
    if (found == 0) continue;
    py::object produced = co_await qo::py::AwaitMethod(evaluator, kEvaluate, context);
    // An exact list is spliced on in one call: an index beyond the end is clipped to the end, so
    // no earlier record is replaced. Other iterables, list subclasses included, are walked one
    // record at a time.
    if (PyList_CheckExact(produced.ptr())) {
      if (PyList_SetSlice(scores.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, produced.ptr()) < 0) {
        throw py::error_already_set();
      }
    } else {
      for (py::handle record : py::iter(produced)) scores.append(record);
    }
  }
}

py::list AllTypes() {
  // Made on first use and kept. A plain pointer that the GIL guards, not a static initialised by
  // the walk: that would hold the static's guard while the enum's iteration runs Python code.
  static std::vector<py::object>* members = nullptr;
  if (members == nullptr) {
    auto* made = new std::vector<py::object>();
    for (py::handle member : py::iter(qo::py::Imported(qo::py::ImportName::kEvaluationType))) {
      made->push_back(py::reinterpret_borrow<py::object>(member));
    }
    if (members == nullptr) {
      members = made;
    } else {
      delete made;  // another thread made them while this walk let the GIL go
    }
  }
  py::list out(members->size());
  for (std::size_t i = 0; i < members->size(); ++i) {
    // The new list starts with empty slots and PyList_SET_ITEM steals a reference, so each member
    // gets an extra one first and the cache keeps its own.
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), (*members)[i].inc_ref().ptr());
  }
  return out;
}

double MeanScore(py::handle scores) {
  static PyObject* const kScore = qo::py::Name("score");
  qo::evaluation::CompensatedSum sum;
  Py_ssize_t n = 0;
  // Records are counted during the walk, so `scores` needs no length. Scores 0.5 and 1.0 give 1.5
  // / 2 = 0.75.
  for (py::handle record : py::iter(scores)) {
    py::object value = qo::py::Attr(record, kScore);
    sum.Add(PyFloat_CheckExact(value.ptr()) ? PyFloat_AS_DOUBLE(value.ptr())
                                            : *qo::py::ReadNumber(value, "evaluation score", qo::py::kAsReal));
    ++n;
  }
  return sum.Result() / static_cast<double>(n);
}

py::object NewScore(py::handle metric_name, double score, double weight, double normalized, double confidence,
                    py::handle reasoning, py::handle metadata) {
  // The handles are borrowed: reinterpret_borrow adds a reference to each, so the caller's own
  // references stay untouched.
  return types::models::NewScore(py::str(qo::telemetry::NewUuid4()), py::reinterpret_borrow<py::object>(metric_name),
                                 py::float_(score), py::float_(weight), py::float_(normalized),
                                 py::float_(confidence), py::reinterpret_borrow<py::object>(reasoning),
                                 py::reinterpret_borrow<py::object>(metadata));
}

}  // namespace qo::mod::runtime::evaluation::strategies::selection
