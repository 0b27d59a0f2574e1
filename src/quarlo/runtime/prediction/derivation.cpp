// quarlo.runtime.prediction.derivation: status, verdict, error kind and highest grade of a
// prediction, from its stored record, its evidence ledger and one clock reading.
//
// Concurrency: pure functions on the caller's thread with the GIL held.
#include "quarlo/runtime/prediction/derivation.hpp"
#include "bridge/names.hpp"

#include "quarlo/runtime/prediction/contracts.hpp"

namespace qo::mod::runtime::prediction::derivation {

namespace c = qo::mod::runtime::prediction::contracts;

PyObject* g_comparator_error = nullptr;
PyObject* g_outcome_cls = nullptr;
PyObject* g_verdict_cls = nullptr;

py::object Member(PyObject* cls, const char* name) { return py::handle(cls).attr(name); }

py::object DeriveStatus(py::handle prediction, py::handle evidence, py::handle now) {
  if (!py::object(prediction.attr("abandoned_reason")).is_none()) return Member(c::g_status_cls, "ABANDONED");
  py::object falsifier = prediction.attr("falsifier");
  py::object window = prediction.attr("window");
  if (!c::SettlingEvidence(evidence, falsifier, window).empty()) return Member(c::g_status_cls, "SETTLED");
  py::object horizon = prediction.attr("horizon_at");
  return Member(c::g_status_cls, c::Less(horizon, now) ? "OVERDUE" : "PENDING");
}

py::object DeriveVerdict(py::handle prediction, py::handle evidence, py::handle comparator, py::handle now) {
  py::object falsifier = prediction.attr("falsifier");
  py::object window = prediction.attr("window");
  py::list settling = c::SettlingEvidence(evidence, falsifier, window);
  if (settling.empty()) return py::handle(g_outcome_cls)(Member(g_verdict_cls, "UNKNOWN"));
  try {
    return comparator.attr("decide")(settling, falsifier, window, now);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e) || e.matches(c::g_prediction_error)) throw;
    py::object cause = e.value();
    c::Message m;
    m << "comparator " << c::Render(falsifier.attr("comparator")) << " (" << c::TypeName(comparator) << ") raised "
      << c::TypeName(cause) << ": " << py::str(cause);
    c::RaiseFrom(g_comparator_error, m.Text(), cause);
  }
}

py::object DeriveErrorKind(py::handle evidence, py::handle falsifier, py::handle window) {
  py::list settling = c::SettlingEvidence(evidence, falsifier, window);
  if (settling.empty()) return Member(c::g_error_kind_cls, "UNKNOWN");
  return c::LatestEvidence(settling).attr("error_kind");
}

py::object HighestGrade(py::handle evidence, py::handle falsifier, py::handle window) {
  py::object inferred = Member(c::g_grade_cls, "INFERRED");
  bool saw_inferred = false;
  for (py::handle item : c::UsableEvidence(evidence, falsifier, window)) {
    py::object grade = item.attr("grade");
    if (c::Rank(grade) >= c::g_settling_rank) return grade;
    if (grade.ptr() == inferred.ptr()) saw_inferred = true;
  }
  return saw_inferred ? inferred : Member(c::g_grade_cls, "UNKNOWN");
}

}  // namespace qo::mod::runtime::prediction::derivation

namespace qo::modules {

void BindRuntimePredictionDerivation(py::module_& m) {
  namespace d = qo::mod::runtime::prediction::derivation;
  using py::arg;
  m.doc() = "Status, verdict, error kind and highest grade of a prediction, derived on every read.";
  py::module_::import("quarlo.runtime.prediction.contracts");
  py::module_::import("quarlo.runtime.prediction.errors");
  d::g_comparator_error = qo::py::Imported(qo::py::ImportName::kPredictionComparatorError).inc_ref().ptr();
  d::g_outcome_cls = qo::py::Imported(qo::py::ImportName::kPredictionComparisonOutcome).inc_ref().ptr();
  d::g_verdict_cls = qo::py::Imported(qo::py::ImportName::kPredictionVerdict).inc_ref().ptr();
  qo::py::DefFunction(
      m, "derive_status",
      [](py::object prediction, py::object evidence, py::object now) {
        return d::DeriveStatus(prediction, evidence, now);
      },
      "prediction, evidence, now",
      "ABANDONED when abandoned_reason is set, else SETTLED when some evidence settles, else OVERDUE once now is\n"
      "past horizon_at, else PENDING.");
  qo::py::DefFunction(
      m, "derive_verdict",
      [](py::object prediction, py::object evidence, py::object comparator, py::object now) {
        return d::DeriveVerdict(prediction, evidence, comparator, now);
      },
      "prediction, evidence, comparator, now",
      "The comparator's outcome over the settling evidence; UNKNOWN without calling it when nothing settles. An\n"
      "ordinary error of the comparator becomes PredictionComparatorError with it as cause.");
  qo::py::DefFunction(
      m, "derive_error_kind",
      [](py::object evidence, py::object falsifier, py::object window) {
        return d::DeriveErrorKind(evidence, falsifier, window);
      },
      "evidence, falsifier, window", "The error kind of the latest settling item; UNKNOWN when nothing settles.");
  qo::py::DefFunction(
      m, "highest_grade",
      [](py::object evidence, py::object falsifier, py::object window) {
        return d::HighestGrade(evidence, falsifier, window);
      },
      "evidence, falsifier, window",
      "The grade of the first settling usable item; INFERRED when only inferred usable items exist; else UNKNOWN.");
}

}  // namespace qo::modules
