// The settlement primitives of quarlo.runtime.prediction.contracts (evidence order, the window,
// the usable and settling evidence, the settlement time), the comparison outcome, the comparator
// contract and the prediction view.
//
// Concurrency: needs the GIL.
#include "quarlo/runtime/prediction/contract_settlement.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "bridge/gil_turns.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/surface.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"
#include "quarlo/runtime/prediction/contract_records.hpp"

namespace qo::mod::runtime::prediction::contracts {
namespace py = pybind11;

// Settlement primitives. They read the records' fields by attribute and check nothing: the records'
// construction checks and the read gates have done that.

py::object TextForm(py::handle value) {
  // None becomes the text 'None', so a missing value can be ordered against a present one; Python
  // itself defines no order between None and a str.
  return qo::py::Steal(PyObject_Str(value.ptr()));
}

// Python orders tuples by the first element that differs, so seq outweighs everything after it:
// seq 7 beats seq 5 even when the record with seq 5 has the later observed_at. The timestamps and
// the remaining fields matter on equal seq, and changing the order of the elements changes which
// record LatestEvidence picks.
py::tuple EvidenceOrder(py::handle item) {
  // These three go in as they are, to compare as numbers and datetimes. As texts, seq 10 would
  // sort before seq 9.
  return py::make_tuple(item.attr("seq"), item.attr("observed_at"), item.attr("event_at"),
                        TextForm(item.attr("operation_id")), TextForm(item.attr("grade")),
                        TextForm(item.attr("error_kind")), TextForm(item.attr("source_type")),
                        TextForm(item.attr("source_id")), TextForm(item.attr("observer")),
                        // own number: the evidence's confidence, a real its record checked
                        qo::py::Steal(PyNumber_Float(py::object(item.attr("confidence")).ptr())), TextForm(item.attr("content")));
}

// A single pass that keeps the best record together with its key, so each record's key is built
// once and not again for later comparisons.
py::object LatestEvidence(py::handle items) {
  py::object best;
  py::tuple best_key;
  qo::py::GilTurns turns;  // a prediction's ledger may hold many rows: waiting threads are let in
  for (py::handle item : items) {
    turns.Step();
    py::tuple key = EvidenceOrder(item);
    // The replacement needs a strictly greater key. With seq 2, 5, 5 and otherwise equal records,
    // the second replaces the first and the third changes nothing.
    if (!best || Less(best_key, key)) {
      // The loop's handle owns no reference, so best takes its own to keep the record alive after
      // the iterator moves on.
      best = py::reinterpret_borrow<py::object>(item);
      best_key = key;
    }
  }
  // best is still null here when the loop met no record at all; there is no None result for a
  // caller to test.
  if (!best) qo::py::RaiseBuiltin(PyExc_ValueError, "latest_evidence() arg is an empty sequence");
  return best;
}

// Python's a <= b for two timestamps. A comparison that raises, such as an aware datetime against
// a naive one, leaves as that Python exception and is not read as false.
bool NotLater(py::handle a, py::handle b) {
  int le = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LE);
  if (le < 0) throw py::error_already_set();
  return le == 1;
}

// The first stage of a chain: UsableEvidence filters this result, SettlingEvidence filters that
// one, and SettlementTime reduces the last to one time. The caller's evidence is iterated here
// alone, so a one-shot iterator works for the later stages too.
py::list InWindow(py::handle evidence, py::handle window) {
  py::object opens = window.attr("opens_at");
  py::object horizon = window.attr("horizon_at");
  py::list kept;
  qo::py::GilTurns turns;
  for (py::handle item : evidence) {
    turns.Step();
    py::object event_at = item.attr("event_at");
    // Tests opens_at <= event_at <= horizon_at. For a window from 09:00 to 17:00, events at
    // exactly 09:00 and 17:00 stay and one at 17:00:01 is dropped. A window whose opening is later
    // than its horizon keeps nothing.
    if (NotLater(opens, event_at) && NotLater(event_at, horizon)) kept.append(item);
  }
  return kept;
}

// Adds the source-type test to the window test and keeps input order. An empty
// required_source_types matches no record, so the result is then an empty list.
py::list UsableEvidence(py::handle evidence, py::handle falsifier, py::handle window) {
  py::object required = falsifier.attr("required_source_types");
  py::list kept;
  qo::py::GilTurns turns;
  for (py::handle item : qo::py::ItemsCopy(InWindow(evidence, window))) {
    turns.Step();
    // Membership follows the container's own rule, as Python's `in` does. The temporary object
    // holds the source_type alive until the call returns, and the -1 of a failed lookup must be
    // told apart from 0, not found.
    int found = PySequence_Contains(required.ptr(), py::object(item.attr("source_type")).ptr());
    if (found < 0) throw py::error_already_set();
    if (found == 1) kept.append(item);
  }
  return kept;
}

// Narrows the usable records by grade, so a strong grade cannot make up for an event outside the
// window or a source type the falsifier does not require.
py::list SettlingEvidence(py::handle evidence, py::handle falsifier, py::handle window) {
  py::list kept;
  qo::py::GilTurns turns;
  for (py::handle item : qo::py::ItemsCopy(UsableEvidence(evidence, falsifier, window))) {
    turns.Step();
    // g_settling_rank is the rank of OBSERVED, 2, so OBSERVED and CONFIRMED stay while UNKNOWN (0)
    // and INFERRED (1) drop out. BindEvidenceGrades must have run first: before it the threshold
    // is 0, which every grade in the table reaches.
    if (Rank(item.attr("grade")) >= g_settling_rank) kept.append(item);
  }
  return kept;
}

// Records are selected by event_at but dated by observed_at. Two settling records with events at
// 10:00 and 11:00, observed at 15:00 and 12:00, give 12:00. The result can therefore lie after the
// horizon, when an event inside the window was observed late.
py::object SettlementTime(py::handle evidence, py::handle falsifier, py::handle window) {
  py::object earliest = py::none();
  qo::py::GilTurns turns;
  for (py::handle item : qo::py::ItemsCopy(SettlingEvidence(evidence, falsifier, window))) {
    turns.Step();
    py::object observed = item.attr("observed_at");
    // The None test comes first because None, the starting value, has no order against a datetime.
    if (earliest.is_none() || Less(observed, earliest)) earliest = observed;
  }
  return earliest;
}

// What a comparator's decide() returns. The construction check covers error alone; verdict is
// stored without a test here.
struct ComparisonOutcome {
  py::object verdict;
  py::object error;
};


void CheckComparisonOutcome(const ComparisonOutcome& o) {
  // None means nothing was measured, which is a valid outcome and must not reach the number gate,
  // where it would be refused as not a number.
  if (o.error.is_none()) return;
  // Called for its refusals: a bool, a non-number, nan, inf, or an int too large for a float, such
  // as 10**400. The exact number it returns is not used, so the record keeps the object it was
  // given.
  RequireRealFiniteNumber(
      py::str("comparison_outcome.error"), o.error,
      py::str("it is the magnitude a caller reads off `PredictionView.error` and the only measured number this "
              "subsystem produces. A non-number cannot be compared or averaged at all, and one nan or inf silently "
              "makes every aggregate computed over it nan or inf \xe2\x80\x94 a confidently wrong number produced by "
              "the call that exists to measure honesty"));
}

// Ties status and settled_at together: a settled view must have a time, and a view in another
// status must have none. The first two tests enforce the pairing and the third checks the type of
// the time.
void CheckPredictionView(const PredictionView& v) {
  PyObject* settled = qo::py::Once([&] { return py::object(py::handle(StatusClass()).attr("SETTLED")); }).ptr();
  // Identity, not equality: the plain text 'settled' does not count as SETTLED here, so a view
  // built with that text and a settlement time is refused by the second test.
  bool is_settled = v.status.ptr() == settled;
  if (is_settled && v.settled_at.is_none()) {
    RefuseText(
        "status is SETTLED and settled_at is None: a settlement nobody can date is one spec 8.3 layer 4's second "
        "exit cannot count, and the exit fails CLOSED on a missing stamp \xe2\x80\x94 so the omission would be both "
        "invisible and consequential");
  }
  if (!is_settled && !v.settled_at.is_none()) {
    Message m;
    m << "status is " << Render(v.status) << " and settled_at is " << Render(v.settled_at)
      << ": a prediction that did not settle must not carry a timestamp that makes it look as though it did. A "
         "quarantined lesson counts the predictions that settled AFTER it was written, and this is the field it "
         "counts on";
    Refuse(m);
  }
  // A time that gets this far belongs to a settled view, since the test above refused the other
  // case. Subclasses of datetime pass.
  if (!v.settled_at.is_none() && !IsInstance(v.settled_at, DatetimeClass())) {
    Message m;
    m << "settled_at is a " << TypeName(v.settled_at) << " (" << Render(v.settled_at)
      << "), not a datetime: it is compared against the moment a lesson was written, and a value that cannot be "
         "compared fails inside that read";
    Refuse(m);
  }
}


// Settlement primitives.
void BindSettlement(py::module_& m) {
  using py::arg;
  // The bound functions take bare handles, so pybind11 passes arguments through without
  // conversion: evidence may be any iterable, and a wrong type shows up as the Python error of the
  // attribute read or iteration that meets it.
  m.def("evidence_order", &EvidenceOrder, arg("item"), "The total-order key of an evidence record.");
  m.def("latest_evidence", &LatestEvidence, arg("items"),
        "The item with the greatest evidence_order key (the first of equals); ValueError when empty. A long ledger "
        "lets other threads run every few records, as a Python loop would: `items` is read as iterating it reads it.");
  m.def("in_window", &InWindow, arg("evidence"), arg("window"),
        "The records whose event_at lies in the window, both bounds inclusive, in input order. A long ledger lets "
        "other threads run every few records, as a Python loop would: `evidence` is read once, as iterating it reads "
        "it.");
  m.def("usable_evidence", &UsableEvidence, arg("evidence"), arg("falsifier"), arg("window"),
        "The records in the window whose source_type the falsifier requires. A long ledger lets other threads run "
        "every few records, as a Python loop would: `evidence` is read once, as iterating it reads it.");
  m.def("settling_evidence", &SettlingEvidence, arg("evidence"), arg("falsifier"), arg("window"),
        "The usable records whose grade settles. A long ledger lets other threads run every few records, as a Python "
        "loop would: `evidence` is read once, as iterating it reads it.");
  m.def("settlement_time", &SettlementTime, arg("evidence"), arg("falsifier"), arg("window"),
        "The earliest observed_at of the settling records, or None.");
}

// Comparison outcome, comparator contract and prediction view.
void BindComparison(py::module_& m) {
  using py::arg;
  qo::py::Record<ComparisonOutcome> outcome(m, "ComparisonOutcome", "A comparator's verdict and measured error.");
  outcome.field("verdict", &ComparisonOutcome::verdict,
                "The comparator's Verdict.")
      .field("error", &ComparisonOutcome::error, qo::py::kNone,
             "The measured error, whose absolute value is compared with the falsifier's tolerance; None when nothing was measured.")
      .frozen();
  // The 1 equals the number of fields declared without a default, here verdict. It has to stay in
  // step with the declarations above and the signature text below.
  qo::py::SetRecordSignature(outcome.cls(), 1);
  // The check sees the record through a const reference, so it can refuse the values but not
  // rewrite them.
  qo::py::CheckAfterInit(outcome.cls(), "ComparisonOutcome",
                         [](const ComparisonOutcome& o) { CheckComparisonOutcome(o); });
  qo::py::SetTextSignature(outcome.cls().attr("__init__"),
                           "self, verdict, error=None");
  py::object comparator = qo::py::MakeAbstractClass(
      m, "Comparator", "The contract of a comparator: a name, and decide() judging evidence against a falsifier.");
  qo::py::AbstractProperty(comparator, "name", "The name a falsifier's comparator field gives.");
  qo::py::AbstractMethod(comparator, "decide", "self, evidence, falsifier, window, now",
                         "Judges the evidence against the falsifier over the window at `now`; a ComparisonOutcome.");
  qo::py::FinishAbstractClass(comparator);
  // The order of the fields matches the signature text below. error and calibrated_confidence may
  // be None yet have no default, so a caller has to state their absence; settled_at may simply be
  // left out.
  qo::py::Record<PredictionView> view(m, "PredictionView", "The derived read model of one prediction.");
  view.field("prediction", &PredictionView::prediction,
             "The Prediction viewed.")
      .field("status", &PredictionView::status,
             "Its derived PredictionStatus.")
      .field("verdict", &PredictionView::verdict,
             "Its derived Verdict.")
      .field("error", &PredictionView::error,
             "The measured error of the comparison outcome behind the verdict, or None.")
      .field("error_kind", &PredictionView::error_kind,
             "Its derived PredictionErrorKind.")
      .field("calibrated_confidence", &PredictionView::calibrated_confidence,
             "The calibrated confidence, or None when there is none.")
      .field("calibration_basis", &PredictionView::calibration_basis,
             "The CalibrationBasis: why calibrated_confidence is present or absent.")
      .field("prior_at_creation", &PredictionView::prior_at_creation,
             "The prediction's prior at creation, copied unchanged.")
      .field("evidence_count", &PredictionView::evidence_count,
             "How many evidence records the view was derived from.")
      .field("highest_grade", &PredictionView::highest_grade,
             "The highest EvidenceGrade among that evidence.")
      .field("self_observed", &PredictionView::self_observed,
             "Whether evidence behind the view was observed by the prediction's own author.")
      .field("unusable_evidence_count", &PredictionView::unusable_evidence_count,
             "How many evidence records could not be used: their event_at lies outside the window (before "
             "opens_at, or after horizon_at: evidence recorded after the horizon with the default event_at, "
             "now, is such evidence and settles nothing), or their source type is not a required one.")
      .field("settled_at", &PredictionView::settled_at, qo::py::kNone,
             "When the prediction settled; None unless it is settled.")
      .field("metadata", &PredictionView::metadata, qo::py::kNewDict,
             "Free annotations of the view (a new dict for each view).")
      .frozen();
  // Twelve fields, prediction through unusable_evidence_count, have no default; settled_at and
  // metadata do. A new required field changes this number and the signature text too.
  qo::py::SetRecordSignature(view.cls(), 12);
  qo::py::CheckAfterInit(view.cls(), "PredictionView", [](const PredictionView& v) { CheckPredictionView(v); });
  // The default of metadata is a new dict for each view rather than one fixed value, so its text
  // comes from SignatureDefault instead of being written out in the literal.
  qo::py::SetTextSignature(view.cls().attr("__init__"),
                           "self, prediction, status, verdict, error, error_kind, calibrated_confidence, calibration_basis, "
                           "prior_at_creation, evidence_count, highest_grade, self_observed, unusable_evidence_count, "
                           "settled_at=None, metadata=" + qo::py::SignatureDefault(py::object(), /*made_afresh=*/true));
}

}  // namespace qo::mod::runtime::prediction::contracts
