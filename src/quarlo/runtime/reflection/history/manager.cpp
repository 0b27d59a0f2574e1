// quarlo.runtime.reflection.history.manager: InMemoryReflectionHistoryManager, finished reflection
// results in process memory, by reflection id and per execution, with a trend report.
#include "bridge/bridge.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "lib/evaluation/sum.hpp"
#include "quarlo/runtime/assessment/result_history.hpp"

namespace qo::mod::runtime::reflection::history::manager {
namespace py = pybind11;


// The stored results in order of first store, of `reflection_type`, cut like [:limit].
py::list All(const assessment::ResultMaps& self, py::object reflection_type, Py_ssize_t limit) {
  static PyObject* const kType = qo::py::Name("reflection_type");
  py::list out;
  // PyDict_Values returns a new list, so the loop does not walk the dictionary itself while the
  // type test may run Python code. A dictionary keeps a key's position when its value is replaced,
  // so a result stored again under the same id stays at its first place.
  py::list values = qo::py::Steal<py::list>(PyDict_Values(self.history.ptr()));
  for (py::handle result : values) {
    // The filter runs before the cut, so the limit counts matching results and not stored ones.
    if (assessment::OfType(result, reflection_type, kType)) out.append(result);
  }
  // Slice rules apply to negative limits too: with five matches, a limit of -1 leaves the first
  // four.
  return assessment::CutList(out, limit);
}

// Reads the results of one execution, adds up their confidence adjustments and counts their types
// in a single pass. The report is built anew on each call and the stored results are only read.
py::dict AnalyzeTrends(const assessment::ResultMaps& self, py::object execution_id) {
  static PyObject* const kAdjustment = qo::py::Name("confidence_adjustment");
  static PyObject* const kType = qo::py::Name("reflection_type");
  static PyObject* const kValue = qo::py::Name("value");
  // None as the type switches the filter off, and 100 caps the report: of 250 results, the first
  // 100 in store order enter both the mean and the counts.
  py::list results = assessment::ResultsOfExecution(self, execution_id, py::none(), 100, kType);
  py::dict report;
  Py_ssize_t total = PyList_GET_SIZE(results.ptr());
  // Returning early avoids a division by zero. This report has no type_distribution key, so a
  // reader must not assume that it is present.
  if (total == 0) {
    report["total_reflections"] = py::int_(0);
    report["avg_confidence"] = py::float_(0.0);
    return report;
  }
  // Carries the rounding error along with the sum, so small adjustments are not lost beside larger
  // ones of opposite sign.
  qo::evaluation::CompensatedSum sum;
  py::dict distribution;
  // Iterates over a copy of the items, because the attribute reads in the loop may run Python
  // code.
  for (py::handle result : qo::py::ItemsCopy(results)) {
    py::object adjustment = qo::py::Attr(result, kAdjustment);
    sum.Add(*qo::py::ReadNumber(adjustment, "ReflectionResult confidence_adjustment", qo::py::kAsReal));
    py::object type = qo::py::Attr(result, kType);
    // An enum member is counted under its value and an object without a value attribute under
    // itself, so a member and the plain string equal to its value share one entry.
    py::object key = qo::py::AttrOr(type, kValue, type);
    // The lookup returns a borrowed reference. Null means either a missing key or an error such as
    // an unhashable key, and only the error flag tells them apart.
    PyObject* seen = PyDict_GetItemWithError(distribution.ptr(), key.ptr());
    if (seen == nullptr && PyErr_Occurred()) throw py::error_already_set();
    // A missing key starts from 0, so the first result of a type stores 1 and the second reads
    // that 1 and stores 2.
    py::int_ next((seen != nullptr ? PyLong_AsSsize_t(seen) : 0) + 1);  // own number: a count this report made
    if (PyDict_SetItem(distribution.ptr(), key.ptr(), next.ptr()) < 0) throw py::error_already_set();
  }
  report["total_reflections"] = py::int_(total);
  // The total is above 0 at this point. Adjustments of 0.5, -0.25 and 0.5 sum to 0.75 and give a
  // mean of 0.25.
  report["avg_confidence"] = py::float_(sum.Result() / static_cast<double>(total));
  report["type_distribution"] = distribution;
  return report;
}

}  // namespace qo::mod::runtime::reflection::history::manager


namespace qo::modules {

// Binds the history class through the template shared with the assessment package, configured by
// attribute names and doc texts, then adds the two methods defined in this file.
void BindRuntimeReflectionHistoryManager(py::module_& m) {
  namespace manager = qo::mod::runtime::reflection::history::manager;
  // The tag type is a template argument, which keeps this instantiation distinct from those made
  // with other tags. The two attribute names tell the shared code where a result keeps its id and
  // its type.
  auto cls = qo::mod::runtime::assessment::BindResultHistory<struct ReflectionHistoryTag>(
      m, {
             .module_doc = "InMemoryReflectionHistoryManager: finished reflection results in process memory.",
             .class_name = "InMemoryReflectionHistoryManager",
             .class_doc =
                 "Finished ReflectionResult records in process memory: by reflection id (a later result under\n"
                 "the same id replaces the earlier one) and per execution id in store order, with a trend report\n"
                 "per execution. Results are held by reference, never copied. Nothing is written anywhere and\n"
                 "nothing is kept per tenant: the history grows with every store until clear().",
             .id_attr = "reflection_id",
             .type_attr = "reflection_type",
             .history_doc = nullptr,
             .by_execution_doc = nullptr,
             .store_doc = "Keeps `result` under its reflection_id and appends that id to its execution's list.",
             .get_doc = "The result stored under `reflection_id`, or None.",
             .list_by_execution_doc =
                 "A new list of the execution's results, oldest first, of `reflection_type` when it is not None (a\n"
                 "member or its value), cut like [:limit].",
         });
  using History = decltype(cls)::type;
  // The limit is read with kNoFloor, so a negative number gets through to the slice in All.
  cls.def(
      "all",
      [](History& self, py::object reflection_type, py::handle limit) {
        return manager::All(self, std::move(reflection_type), static_cast<Py_ssize_t>(qo::py::ReadCount(limit, "limit", qo::py::kNoFloor)));
      },
      py::arg("reflection_type") = py::none(), py::arg("limit") = 100,
      "A new list of every result in order of first store, filtered and cut like list_by_execution.");
  // Takes no limit or type argument; the cap of 100 is fixed inside AnalyzeTrends.
  cls.def(
      "analyze_trends",
      [](History& self, py::object execution_id) {
        return manager::AnalyzeTrends(self, std::move(execution_id));
      },
      py::arg("execution_id"),
      "{\"total_reflections\", \"avg_confidence\" (Neumaier mean of confidence_adjustment), \"type_distribution\"}\n"
      "over the execution's first 100 results; the first two alone when there are none.");
}

}  // namespace qo::modules
