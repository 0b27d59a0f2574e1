// quarlo.runtime.prediction.derivation: status, verdict, error kind and highest grade of a
// prediction, from its stored record, its evidence ledger and one clock reading.
//
// Concurrency: pure functions on the caller's thread with the GIL held; a loop over a ledger (which
// may hold many rows) lets threads waiting for the GIL have it as it goes.
#include "quarlo/runtime/prediction/derivation.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"

#include "quarlo/runtime/prediction/contracts.hpp"

namespace qo::mod::runtime::prediction::derivation {

namespace contracts = qo::mod::runtime::prediction::contracts;


using contracts::Member;

// The order of the checks is the precedence: an abandonment mark wins even when the ledger holds
// settling evidence, and settling evidence wins over a horizon that has passed. An abandoned
// prediction returns before its falsifier, window or ledger is read.
py::object DeriveStatus(py::handle prediction, py::handle evidence, py::handle now) {
  if (!py::object(prediction.attr("abandoned_reason")).is_none()) return Member(contracts::StatusClass(), "ABANDONED");
  py::object falsifier = prediction.attr("falsifier");
  py::object window = prediction.attr("window");
  if (!contracts::SettlingEvidence(evidence, falsifier, window).empty()) return Member(contracts::StatusClass(), "SETTLED");
  py::object horizon = prediction.attr("horizon_at");
  // The comparison is strict: with a horizon of 12:00, a now of exactly 12:00 still gives PENDING
  // and 12:01 gives OVERDUE.
  return Member(contracts::StatusClass(), contracts::Less(horizon, now) ? "OVERDUE" : "PENDING");
}

// The ledger is narrowed by the same SettlingEvidence call that DeriveStatus uses, so for a
// prediction that is not abandoned the comparator is consulted exactly when the status is SETTLED.
py::object DeriveVerdict(py::handle prediction, py::handle evidence, py::handle comparator, py::handle now) {
  py::object falsifier = prediction.attr("falsifier");
  py::object window = prediction.attr("window");
  py::list settling = contracts::SettlingEvidence(evidence, falsifier, window);
  if (settling.empty())
    return qo::py::Imported(qo::py::ImportName::kPredictionComparisonOutcome)(
        Member(qo::py::Imported(qo::py::ImportName::kPredictionVerdict).ptr(), "UNKNOWN"));
  try {
    // The comparator gets the settling items alone, not the whole ledger, and the list is never
    // empty here.
    return comparator.attr("decide")(settling, falsifier, window, now);
  } catch (py::error_already_set& e) {
    // Errors of the PredictionError family, and those IsOrdinary turns down, pass through
    // unchanged; the rest are wrapped so that callers can catch the family root.
    if (!qo::py::IsOrdinary(e) || e.matches(contracts::PredictionErrorClass())) throw;
    py::object cause = e.value();
    contracts::Message m;
    // A falsifier comparator of 'exact' run by a class Exact that raises ValueError("bad") reads:
    // comparator 'exact' (Exact) raised ValueError: bad.
    m << "comparator " << contracts::Render(falsifier.attr("comparator")) << " (" << contracts::TypeName(comparator) << ") raised "
      << contracts::TypeName(cause) << ": " << py::str(cause);
    contracts::RaiseFrom(qo::py::Imported(qo::py::ImportName::kPredictionComparatorError).ptr(), m.Text(), cause);
  }
}

py::object DeriveErrorKind(py::handle evidence, py::handle falsifier, py::handle window) {
  py::list settling = contracts::SettlingEvidence(evidence, falsifier, window);
  // Returning here means LatestEvidence is only ever asked about a list with at least one item.
  if (settling.empty()) return Member(contracts::ErrorKindClass(), "UNKNOWN");
  return contracts::LatestEvidence(settling).attr("error_kind");
}

// Ledger order decides among settling grades, not rank: with a threshold of 2, items ranked 1, 2,
// 3 give the grade of the second, and the third is never looked at.
py::object HighestGrade(py::handle evidence, py::handle falsifier, py::handle window) {
  py::object inferred = Member(contracts::GradeClass(), "INFERRED");
  bool saw_inferred = false;
  qo::py::GilTurns turns;
  // Usable evidence is walked rather than settling evidence, because inferred items that settle
  // nothing must still be seen for the fallback answer.
  for (py::handle item : contracts::UsableEvidence(evidence, falsifier, window)) {
    turns.Step();
    py::object grade = item.attr("grade");
    if (contracts::Rank(grade) >= contracts::g_settling_rank) return grade;
    // Enumeration members are single objects, so identity is enough; a plain string equal to the
    // member's value would not count.
    if (grade.ptr() == inferred.ptr()) saw_inferred = true;
  }
  return saw_inferred ? inferred : Member(contracts::GradeClass(), "UNKNOWN");
}

}  // namespace qo::mod::runtime::prediction::derivation

namespace qo::modules {

void BindRuntimePredictionDerivation(py::module_& m) {
  namespace derivation = qo::mod::runtime::prediction::derivation;
  using py::arg;
  m.doc() = "Status, verdict, error kind and highest grade of a prediction, derived on every read.";
  // This import must come before any call: it sets g_settling_rank, which HighestGrade reads as a
  // plain variable with no check that it was filled in.
  qo::py::ImportModule("quarlo.runtime.prediction.contracts");
  qo::py::ImportModule("quarlo.runtime.prediction.errors");
  qo::py::DefFunction(
      m, "derive_status",
      [](py::object prediction, py::object evidence, py::object now) {
        return derivation::DeriveStatus(prediction, evidence, now);
      },
      "prediction, evidence, now",
      "ABANDONED when abandoned_reason is set, else SETTLED when some evidence settles, else OVERDUE once now is\n"
      "past horizon_at, else PENDING.");
  qo::py::DefFunction(
      m, "derive_verdict",
      [](py::object prediction, py::object evidence, py::object comparator, py::object now) {
        return derivation::DeriveVerdict(prediction, evidence, comparator, now);
      },
      "prediction, evidence, comparator, now",
      "The comparator's outcome over the settling evidence; UNKNOWN without calling it when nothing settles. An\n"
      "ordinary error of the comparator becomes PredictionComparatorError with it as cause.");
  qo::py::DefFunction(
      m, "derive_error_kind",
      [](py::object evidence, py::object falsifier, py::object window) {
        return derivation::DeriveErrorKind(evidence, falsifier, window);
      },
      "evidence, falsifier, window", "The error kind of the latest settling item; UNKNOWN when nothing settles.");
  qo::py::DefFunction(
      m, "highest_grade",
      [](py::object evidence, py::object falsifier, py::object window) {
        return derivation::HighestGrade(evidence, falsifier, window);
      },
      "evidence, falsifier, window",
      "The grade of the first settling usable item; INFERRED when only inferred usable items exist; else UNKNOWN.");
}

}  // namespace qo::modules
