// quarlo.runtime.prediction.reporting: the calibration and audit reports over one namespace's
// prediction rows (the views and placeholders the runtime's list() and due() answer). Rates are
// withheld (INSUFFICIENT_DATA) where the independent evidence behind them is below the caller's
// floor. The row walk reads each view's fields once; the arithmetic (bands, correctly rounded
// means, counts) is plain C++.
//
// Concurrency: pure and synchronous; the caller's thread with the GIL held. A namespace may hold
// many rows: every loop over them lets threads waiting for the GIL have it as it goes (GilTurns),
// at steps where it holds only this call's own copies.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/base/stepped_map.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"
#include "bridge/plain.hpp"
#include "bridge/surface.hpp"
#include "bridge/object_keys.hpp"
#include "bridge/owned_items.hpp"
#include "lib/prediction/stats.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"
#include "quarlo/runtime/prediction/reporting.hpp"

namespace qo::mod::runtime::prediction::reporting {

namespace py = pybind11;
namespace contracts = qo::mod::runtime::prediction::contracts;


// The first four values double as indices: Read casts a loop position in Members::status straight
// to this type, so their order must match the PENDING, SETTLED, OVERDUE, ABANDONED name array
// there. kOtherStatus is the fallback when no member matches; such a row still counts in n, and it
// leaves its hypothesis set unresolved.
enum Status { kPending, kSettled, kOverdue, kAbandoned, kOtherStatus };
// The order must match both the verdict names in Members and the UNKNOWN, CORRECT, PARTIAL,
// INCORRECT array in the `_verdicts` step, since the values index VerdictCounts::n. kOtherVerdict
// is 4, one past the end of that four-slot array, so it has to be filtered out before indexing.
enum VerdictIndex { kUnknown, kCorrect, kPartial, kIncorrect, kOtherVerdict };

using contracts::Member;

// The facts of one readable view the statistics need, read once.
struct Facts {
  // Both enums start at their "other" value and Read overwrites them only on a match, so a status
  // or verdict outside the four known members stays visible as such instead of passing for PENDING
  // or UNKNOWN, whose value is 0.
  Status status = kOtherStatus;
  VerdictIndex verdict = kOtherVerdict;
  // An empty optional stands for Python's None. It is distinct from 0.0: a row with an error of
  // exactly 0.0 enters the mean and error_n, while a row with no error enters neither.
  std::optional<double> error;
  std::optional<double> confidence;
  // These two objects own the references that Classes and SetLevelOf use as raw PyObject* keys, so
  // the Facts must outlive the sets and maps built over them.
  py::object reference_class;  // None or text
  py::object hypothesis_set;   // None or text
};

// Borrowed pointers to the enum members, looked up once so that Read can classify a row by
// comparing addresses instead of fetching attributes for each one. Slot i of each array
// corresponds to value i of the matching C++ enum.
struct Members {
  PyObject* status[4];
  PyObject* verdict[4];
  Members() {
    const char* statuses[] = {"PENDING", "SETTLED", "OVERDUE", "ABANDONED"};
    const char* verdicts[] = {"UNKNOWN", "CORRECT", "PARTIAL", "INCORRECT"};
    for (int i = 0; i < 4; ++i) {
      status[i] = Member(contracts::StatusClass(), statuses[i]).ptr();  // members live as long as their class
      verdict[i] = Member(qo::py::Imported(qo::py::ImportName::kPredictionVerdict).ptr(), verdicts[i]).ptr();
    }
  }
};

// The table is built inside Once on first use rather than at load, because constructing it needs
// the status and verdict classes to be reachable. Callers keep the reference and compare pointers
// against it.
const Members& MemberTable() {
  return *qo::py::Once([] { return std::make_unique<const Members>(); });
}

// Maps None to an empty optional and converts anything else to a double.
std::optional<double> OptionalReal(py::handle value) {
  if (value.is_none()) return std::nullopt;
  double d = PyFloat_AsDouble(value.ptr());  // own number: a real its record checked
  // -1.0 is both PyFloat_AsDouble's error return and a legitimate value, for instance a signed
  // error of -1.0, so the pending exception has to be consulted to tell the two apart.
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

// Turns one view into Facts. When both the view and its prediction resolve to their C++ records
// the fields are copied directly; otherwise all six values come through Python attributes. The two
// paths must fill the same fields, or a row's figures would depend on how its object is
// represented.
Facts Read(py::handle view) {
  const Members& t = MemberTable();
  Facts f;
  const auto* v = contracts::RecordOf<contracts::PredictionView>(view, contracts::ViewClass());
  // Both levels have to resolve before the direct path is taken: a view with a C++ record may
  // still hold a prediction without one, and p stays null in that case.
  const contracts::Prediction* p = v != nullptr ? contracts::RecordOf<contracts::Prediction>(v->prediction, contracts::PredictionClass()) : nullptr;
  // These locals own the attribute results for the rest of the function, which keeps the pointers
  // compared below valid. On the direct path they hold additional references to the record's
  // fields.
  py::object status, verdict, error, prediction, confidence;
  if (p != nullptr) {
    status = v->status;
    verdict = v->verdict;
    error = v->error;
    confidence = p->stated_confidence;
    f.reference_class = p->reference_class;
    f.hypothesis_set = p->hypothesis_set;
  } else {
    status = view.attr("status");
    verdict = view.attr("verdict");
    error = view.attr("error");
    prediction = view.attr("prediction");
    confidence = prediction.attr("stated_confidence");
    f.reference_class = prediction.attr("reference_class");
    f.hypothesis_set = prediction.attr("hypothesis_set");
  }
  // Matching is by identity, not equality: a plain string equal to a member's value is not
  // recognised and leaves the fallback in place. Status and verdict are matched independently in
  // the same pass because both tables have four slots.
  for (int i = 0; i < 4; ++i) {
    if (status.ptr() == t.status[i]) f.status = static_cast<Status>(i);
    if (verdict.ptr() == t.verdict[i]) f.verdict = static_cast<VerdictIndex>(i);
  }
  f.error = OptionalReal(error);
  f.confidence = OptionalReal(confidence);
  return f;
}

// Splits the rows into views and placeholders, keeping input order within each list. Both builders
// call it before computing anything, so one foreign row refuses the whole report rather than being
// dropped from a count.
std::pair<py::list, py::list> Partition(py::handle rows) {
  py::list readable, unreadable;
  qo::py::GilTurns turns;
  for (py::handle row : rows) {
    turns.Step();
    // The exact type is compared first because that is a pointer test; the IsInstance branches
    // further down catch rows whose type is not exactly one of the two classes, such as
    // subclasses.
    PyTypeObject* type = Py_TYPE(row.ptr());
    if (type == reinterpret_cast<PyTypeObject*>(contracts::ViewClass())) {
      readable.append(row);
    } else if (type == reinterpret_cast<PyTypeObject*>(contracts::UnreadableClass())) {
      unreadable.append(row);
    } else if (contracts::IsInstance(row, contracts::ViewClass())) {
      readable.append(row);
    } else if (contracts::IsInstance(row, contracts::UnreadableClass())) {
      unreadable.append(row);
    } else {
      contracts::Message m;
      m << "a report row is a " << contracts::TypeName(row) << " (" << contracts::Render(row)
        << "), neither a PredictionView nor an UnreadablePrediction: `list()` and `due()` return exactly those two, "
           "and counting anything else -- or skipping it -- changes a denominator no caller can reconstruct from the "
           "report";
      contracts::Refuse(m);
    }
  }
  return {readable, unreadable};
}

using Index = qo::SteppedMap<PyObject*, int64_t, qo::py::ObjectHash, qo::py::ObjectEqual>;

// The number of distinct reference classes (labels compared as dict keys; None one class).
int64_t Classes(const std::vector<const Facts*>& rows) {
  // The set stores borrowed pointers and hashes and compares them as Python objects, so two
  // separate string objects with equal text count once. Rows labelled "a", "a" and None give 2.
  qo::SteppedSet<PyObject*, qo::py::ObjectHash, qo::py::ObjectEqual> seen;
  qo::py::GilTurns turns;
  for (const Facts* f : rows) {
    turns.Step();
    seen.insert(f->reference_class.ptr());
  }
  return static_cast<int64_t>(seen.size());
}

// The zero case keeps ratios defined for empty input: a namespace with no rows reports a
// settlement rate of 0.0 instead of NaN. Only the divisor is tested, so Share(3, 4) is 0.75 and
// Share(0, 4) is also 0.0.
double Share(int64_t part, int64_t whole) { return whole == 0 ? 0.0 : static_cast<double>(part) / whole; }

// One counter per known verdict, indexed by VerdictIndex. Rows with another verdict have no slot,
// so the four counters can add up to less than the number of rows passed in.
struct VerdictCounts {
  int64_t n[4] = {0, 0, 0, 0};
};

// Tallies verdicts without looking at status. Callers pass settled rows only, because an unsettled
// row would be counted here just the same.
VerdictCounts Verdicts(const std::vector<const Facts*>& settled) {
  VerdictCounts counts;
  for (const Facts* f : settled) {
    if (f->verdict != kOtherVerdict) ++counts.n[f->verdict];
  }
  return counts;
}

// Builds one stratum's CalibrationBucket. The floor is held against distinct reference classes
// among the correct and incorrect rows, not against the number of rows: 50 decided rows from one
// class fail a floor of 2, while one correct and one incorrect row from two classes pass it with a
// rate of 0.5.
py::object Bucket(const std::vector<const Facts*>& members, py::handle stratum, py::handle lower, py::handle upper,
                  int64_t floor) {
  // `settled` feeds the verdict counts and `scoring` feeds only the class count. Partial and
  // unknown rows are left out of `scoring`, so they can neither move the rate nor help a stratum
  // reach its floor.
  std::vector<const Facts*> settled, scoring;
  int64_t abandoned = 0;
  std::vector<double> errors;
  for (const Facts* f : members) {
    if (f->status == kSettled) {
      settled.push_back(f);
      if (f->verdict == kCorrect || f->verdict == kIncorrect) scoring.push_back(f);
    }
    if (f->status == kAbandoned) ++abandoned;
    // Errors are collected whatever the row's status, so error_n is independent of the settled
    // count and can exceed it.
    if (f->error) errors.push_back(*f->error);
  }
  VerdictCounts counts = Verdicts(settled);
  int64_t classes = Classes(scoring);
  // The denominator of the rate is correct plus incorrect. With 3 correct, 1 incorrect and 4
  // partial rows the rate is 3/4 = 0.75, not 3/8.
  int64_t decided = counts.n[kCorrect] + counts.n[kIncorrect];
  // With a floor of at least 1, as RequireFloor guarantees, reaching the float branch means at
  // least one scoring row exists, so Share's zero case is not what produces a rate of 0.0 there.
  py::object rate =
      classes < floor
          ? py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPredictionInsufficientData))
          : py::object(py::float_(Share(counts.n[kCorrect], decided)));
  // The mean is not subject to the floor: a single error is enough to give one. The empty
  // optional, for no errors at all, becomes None in the bucket.
  std::optional<double> mean = qo::prediction::ExactMean(errors);
  return qo::py::Imported(qo::py::ImportName::kCalibrationBucket)(
      py::arg("stratum") = stratum, py::arg("lower") = lower, py::arg("upper") = upper,
      py::arg("n") = members.size(), py::arg("settled") = settled.size(), py::arg("abandoned") = abandoned,
      py::arg("correct") = counts.n[kCorrect], py::arg("partial") = counts.n[kPartial],
      py::arg("incorrect") = counts.n[kIncorrect], py::arg("unknown") = counts.n[kUnknown], py::arg("rate") = rate,
      py::arg("error_mean") = mean ? py::object(py::float_(*mean)) : py::object(py::none()),
      py::arg("error_n") = errors.size(), py::arg("distinct_reference_classes") = classes);
}

// Result of scoring whole hypothesis sets instead of single rows. `distinct` counts the sets seen
// among readable rows and `scored` only those that yielded a hit or a miss, so scored never
// exceeds distinct.
struct SetLevel {
  py::object rate;
  int64_t distinct = 0;
  int64_t scored = 0;
};

// Groups the readable rows by hypothesis set and gives each set at most one outcome. A set is a
// hit if one of its settled members is correct and a miss if all of its settled members are
// incorrect; otherwise it is not scored. The floor is compared with the number of scored sets
// here, unlike in Bucket, where it is compared with reference classes.
SetLevel SetLevelOf(const std::vector<Facts>& readable, const py::list& unreadable, int64_t floor) {
  // `order`, `groups` and the values in `position` share one index: set number i has its label in
  // order[i] and its rows in groups[i]. They have to grow together.
  std::vector<PyObject*> order;
  Index position;
  std::vector<std::vector<const Facts*>> groups;
  qo::py::GilTurns turns;
  for (const Facts& f : readable) {
    turns.Step();
    // A row without a hypothesis set belongs to no group; treating None as a label would merge
    // unrelated predictions into one set.
    if (f.hypothesis_set.is_none()) continue;
    // The candidate index is groups.size() before the insertion, which is the slot emplace_back
    // fills when the label is new. For a label already present, try_emplace leaves the stored
    // index alone and `it` points to the existing entry.
    auto [it, created] = position.try_emplace(f.hypothesis_set.ptr(), static_cast<int64_t>(groups.size()));
    if (created) {
      order.push_back(f.hypothesis_set.ptr());
      groups.emplace_back();
    }
    groups[static_cast<size_t>(it->second)].push_back(&f);
  }
  // Each attribute lookup returns a new reference while `blocked` stores only raw pointers. This
  // vector owns the labels, so it must live as long as the set is queried.
  std::vector<py::object> blocked_labels;
  qo::SteppedSet<PyObject*, qo::py::ObjectHash, qo::py::ObjectEqual> blocked;
  for (py::handle row : qo::py::ItemsCopy(unreadable)) {
    turns.Step();
    blocked_labels.push_back(row.attr("prediction").attr("hypothesis_set"));
    // An unreadable member hides its outcome, so its whole set is disqualified. A set that appears
    // only in unreadable rows is blocked too, but it never enters `order` and so is not part of
    // the distinct count.
    if (!blocked_labels.back().is_none()) blocked.insert(blocked_labels.back().ptr());
  }
  int64_t scored = 0, hits = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    turns.Step();
    // The set is skipped for scoring but still counted in `distinct`, which is taken from
    // order.size() at the end.
    if (blocked.count(order[i]) != 0) continue;
    const auto& views = groups[i];
    // all_incorrect starts true and is cleared by the first settled row with another verdict, so
    // it means something only once any_settled is true.
    bool unresolved = false, any_settled = false, any_correct = false, all_incorrect = true;
    for (const Facts* f : views) {
      // One member that is neither settled nor abandoned postpones the whole set, even if another
      // member is already correct: {CORRECT, PENDING} is not scored. Scoring it early would let
      // sets enter as hits before sets that can only end as misses.
      if (f->status != kSettled && f->status != kAbandoned) unresolved = true;
    }
    if (unresolved) continue;
    for (const Facts* f : views) {
      // Abandoned members do not block a set, but they carry no evidence either: {INCORRECT,
      // ABANDONED} is a miss, and {ABANDONED} alone stops at the any_settled test and is not
      // scored.
      if (f->status != kSettled) continue;
      any_settled = true;
      if (f->verdict == kCorrect) any_correct = true;
      if (f->verdict != kIncorrect) all_incorrect = false;
    }
    if (!any_settled) continue;
    // One correct member is enough, so {CORRECT, INCORRECT, INCORRECT} is one hit and not one out
    // of three. A set such as {PARTIAL, INCORRECT} falls through both branches and raises neither
    // counter.
    if (any_correct) {
      ++scored;
      ++hits;
    } else if (all_incorrect) {
      ++scored;
    }
  }
  SetLevel out;
  out.rate = scored < floor
                 ? py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPredictionInsufficientData))
                 : py::object(py::float_(Share(hits, scored)));
  out.distinct = static_cast<int64_t>(order.size());
  out.scored = scored;
  return out;
}

// Validates min_n and returns it as an int64. The code after each refusal relies on Refuse not
// returning.
int64_t RequireFloor(py::handle min_n) {
  // bool is a subclass of int in Python, so PyLong_Check alone would accept True as a floor of 1;
  // the bool test has to be there as well.
  if (PyBool_Check(min_n.ptr()) || !PyLong_Check(min_n.ptr())) {
    contracts::Message m;
    m << "min_n is a " << contracts::TypeName(min_n) << " (" << contracts::Render(min_n)
      << "), not an int: it is a FLOOR (K9), so it keeps a live numeric value and None is not accepted -- a dead "
         "floor reproduces the '3 samples -> 67% accurate' answer this report exists to refuse";
    contracts::Refuse(m);
  }
  py::object floor = contracts::ExactNumber(min_n);
  if (contracts::Less(floor, py::int_(1))) {
    contracts::Message m;
    m << "min_n is " << contracts::Render(floor) << ": a floor below one admits a rate computed over nothing at all";
    contracts::Refuse(m);
  }
  // Values below 1 are already refused, so an overflow can only be a huge positive number.
  // Saturating at INT64_MAX keeps its meaning: no count of classes or sets reaches it, and the
  // rates come out withheld. Overflow is signalled through the flag and not as a Python exception.
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(floor.ptr(), &overflow);  // own number: an int checked above
  return overflow != 0 ? INT64_MAX : value;
}

// Applies the same type and lower-bound checks as RequireFloor, but a value that is too large is
// an error here instead of being saturated, because the result becomes the length of a vector.
int64_t RequireBands(py::handle bucket_count) {
  if (PyBool_Check(bucket_count.ptr()) || !PyLong_Check(bucket_count.ptr())) {
    contracts::Message m;
    m << "bucket_count is a " << contracts::TypeName(bucket_count) << " (" << contracts::Render(bucket_count) << "), not an int";
    contracts::Refuse(m);
  }
  py::object bands = contracts::ExactNumber(bucket_count);
  if (contracts::Less(bands, py::int_(1))) {
    contracts::Message m;
    m << "bucket_count is " << contracts::Render(bands) << ": there is no curve to draw with fewer than one band";
    contracts::Refuse(m);
  }
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(bands.ptr(), &overflow);  // own number: an int checked above
  // The overflow flag has to be tested along with the limit, since the returned value is -1 on
  // overflow and would pass the comparison on its own. A count of exactly 2^31 is still accepted.
  if (overflow != 0 || value > (int64_t{1} << 31)) {
    qo::py::RaiseBuiltin(PyExc_MemoryError, "bucket_count is too large to build one bucket per band");
  }
  return value;
}

// Validates the two numbers, splits the rows, reads each view into Facts, sorts the Facts into
// strata and builds one bucket per stratum. The totals are then computed from the same Facts, so
// the buckets' n values add up to the report's n.
py::object BuildCalibration(py::handle views, py::handle min_n, py::handle bucket_count) {
  int64_t floor = RequireFloor(min_n);
  int64_t bands = RequireBands(bucket_count);
  auto [readable, unreadable] = Partition(views);
  // The vectors below hold pointers into `facts`, so it has to be completely filled before the
  // first pointer is taken and must not grow afterwards.
  std::vector<Facts> facts;
  facts.reserve(readable.size());
  qo::py::GilTurns turns;
  for (py::handle view : qo::py::ItemsCopy(readable)) {
    turns.Step();
    facts.push_back(Read(view));
  }
  // One slot per band, created up front, so a band without rows still yields a bucket with n = 0
  // and the report has bands + 1 buckets whatever the input.
  std::vector<std::vector<const Facts*>> strata(static_cast<size_t>(bands));
  std::vector<const Facts*> unstated, all, settled;
  int64_t abandoned = 0;
  for (const Facts& f : facts) {
    all.push_back(&f);
    if (!f.confidence) {
      unstated.push_back(&f);
    } else {
      // The index is used unchecked, so StratumIndex has to return a value from 0 to bands - 1.
      // Rows without a confidence are diverted before this point, because the optional must hold a
      // value to be dereferenced.
      strata[static_cast<size_t>(qo::prediction::StratumIndex(*f.confidence, bands))].push_back(&f);
    }
    if (f.status == kSettled) settled.push_back(&f);
    if (f.status == kAbandoned) ++abandoned;
  }
  py::object decile = Member(qo::py::Imported(qo::py::ImportName::kPredictionConfidenceStratum).ptr(), "DECILE");
  py::list buckets;
  for (int64_t i = 0; i < bands; ++i) {
    // Each edge is computed by a single division instead of by adding a step, so band i's upper
    // edge and band i + 1's lower edge are the same double and no gap opens between them. With 10
    // bands, band 3 runs from 3/10 to 4/10.
    py::float_ lower(static_cast<double>(i) / static_cast<double>(bands));
    py::float_ upper(static_cast<double>(i + 1) / static_cast<double>(bands));
    buckets.append(Bucket(strata[static_cast<size_t>(i)], decile, lower, upper, floor));
  }
  // The bucket for unstated confidence comes last, after the bands in ascending order, and has
  // None for both bounds, which CheckBucket requires of this stratum.
  buckets.append(Bucket(unstated,
                        Member(qo::py::Imported(qo::py::ImportName::kPredictionConfidenceStratum).ptr(), "UNSTATED"),
                        py::none(), py::none(), floor));
  VerdictCounts counts = Verdicts(settled);
  int64_t decided = counts.n[kCorrect] + counts.n[kIncorrect];
  // `below` counts withheld buckets, including empty ones and the unstated one: with no rows and
  // 10 bands it is 11. `mass_below` adds up their settled rows, which shows how much of the
  // settled evidence has no published rate behind it.
  int64_t below = 0, mass_below = 0;
  for (py::handle bucket : buckets) {
    int equal =
        PyObject_RichCompareBool(py::object(bucket.attr("rate")).ptr(),
                                 qo::py::Imported(qo::py::ImportName::kPredictionInsufficientData).ptr(), Py_EQ);
    // RichCompareBool returns -1 when the comparison itself raised; the pending exception must be
    // passed on before the result is read as a yes or no.
    if (equal < 0) throw py::error_already_set();
    if (equal == 1) {
      ++below;
      mass_below += py::cast<int64_t>(bucket.attr("settled"));  // own number: a count this report made
    }
  }
  // Unreadable rows take part only here, to block their sets, and in the report's `unreadable`
  // count. They are not in n or in the denominators of the settlement and abandonment rates.
  SetLevel set_level = SetLevelOf(facts, unreadable, floor);
  int64_t n = static_cast<int64_t>(facts.size());
  // Three figures here are not subject to the floor: the settlement, abandonment and majority
  // class rates. With 6 correct and 2 incorrect rows the majority class rate is 6/8 = 0.75, the
  // accuracy of always guessing the commoner outcome. The class count covers all readable rows,
  // whereas a bucket's covers only its scoring rows.
  return qo::py::Imported(qo::py::ImportName::kCalibrationReport)(
      py::arg("buckets") = py::tuple(buckets), py::arg("n") = n, py::arg("unreadable") = unreadable.size(),
      py::arg("settled") = settled.size(), py::arg("abandoned") = abandoned, py::arg("correct") = counts.n[kCorrect],
      py::arg("partial_excluded") = counts.n[kPartial], py::arg("incorrect") = counts.n[kIncorrect],
      py::arg("unknown") = counts.n[kUnknown],
      py::arg("settlement_rate") = Share(static_cast<int64_t>(settled.size()), n),
      py::arg("abandonment_rate") = Share(abandoned, n), py::arg("distinct_reference_classes") = Classes(all),
      py::arg("strata_below_floor") = below, py::arg("settled_mass_below_floor") = mass_below,
      py::arg("majority_class_rate") = Share(std::max(counts.n[kCorrect], counts.n[kIncorrect]), decided),
      py::arg("set_level_rate") = set_level.rate, py::arg("distinct_hypothesis_sets") = set_level.distinct,
      py::arg("scored_hypothesis_sets") = set_level.scored, py::arg("min_n") = floor);
}

// Sorts prediction ids into attention lists in one pass over the views. The tests are independent,
// so one id can appear in several lists, and a view that meets none of them is absent from the
// report.
py::object BuildAudit(py::handle views, py::handle trust_gate_armed) {
  auto [readable, unreadable] = Partition(views);
  py::list overdue, self_observed, only_unusable, unread;
  // Borrowed from the shared table, so the status test below is an identity comparison, as in
  // Read.
  PyObject* overdue_member = MemberTable().status[kOverdue];
  py::int_ zero(0);
  qo::py::GilTurns turns;
  for (py::handle view : qo::py::ItemsCopy(readable)) {
    turns.Step();
    // Unlike Read, this falls back separately at each level: a view with a C++ record but a
    // prediction without one still supplies its own four fields directly, and only the id goes
    // through attributes.
    const auto* v = contracts::RecordOf<contracts::PredictionView>(view, contracts::ViewClass());
    const contracts::Prediction* p = v != nullptr ? contracts::RecordOf<contracts::Prediction>(v->prediction, contracts::PredictionClass()) : nullptr;
    py::object id = p != nullptr ? p->id : py::object(view.attr("prediction").attr("id"));
    py::object status = v != nullptr ? v->status : py::object(view.attr("status"));
    py::object observed = v != nullptr ? v->self_observed : py::object(view.attr("self_observed"));
    py::object count = v != nullptr ? v->evidence_count : py::object(view.attr("evidence_count"));
    py::object unusable = v != nullptr ? v->unusable_evidence_count : py::object(view.attr("unusable_evidence_count"));
    if (status.ptr() == overdue_member) overdue.append(id);
    // The two bool singletons are settled by pointer comparison; only some other object needs
    // Truthy to evaluate it.
    if (observed.ptr() == Py_True || (observed.ptr() != Py_False && qo::py::Truthy(observed))) self_observed.append(id);
    // The count must be positive first, because 0 unusable out of 0 would otherwise match as
    // equal. With 3 pieces of evidence the id is listed when 3 are unusable, but not when 2 are.
    if (contracts::Less(zero, count)) {
      int equal = PyObject_RichCompareBool(unusable.ptr(), count.ptr(), Py_EQ);
      if (equal < 0) throw py::error_already_set();
      if (equal == 1) only_unusable.append(id);
    }
  }
  for (py::handle row : qo::py::ItemsCopy(unreadable)) {
    turns.Step();
    unread.append(row.attr("prediction").attr("id"));
  }
  // The gate flag is passed through as given. opposition_flagged is set to the NOT_EVALUATED
  // member and not to an empty tuple, since an empty tuple would claim that a check ran and found
  // nothing.
  return qo::py::Imported(qo::py::ImportName::kPredictionAuditReport)(
      py::arg("trust_gate_armed") = trust_gate_armed, py::arg("overdue") = py::tuple(overdue),
      py::arg("self_observed") = py::tuple(self_observed), py::arg("only_unusable_evidence") = py::tuple(only_unusable),
      py::arg("opposition_flagged") =
          Member(qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr(), "NOT_EVALUATED"),
      py::arg("unreadable") = py::tuple(unread));
}

// ---- records ----

struct CalibrationBucket {
  py::object stratum, lower, upper, n, settled, abandoned, correct, partial, incorrect, unknown, rate, error_mean,
      error_n, distinct_reference_classes;
};

struct CalibrationReport {
  py::object buckets, n, unreadable, settled, abandoned, correct, partial_excluded, incorrect, unknown,
      settlement_rate, abandonment_rate, distinct_reference_classes, strata_below_floor, settled_mass_below_floor,
      majority_class_rate, set_level_rate, distinct_hypothesis_sets, scored_hypothesis_sets, min_n;
};

struct PredictionAuditReport {
  py::object trust_gate_armed, overdue, self_observed, only_unusable_evidence, opposition_flagged, unreadable;
};

// Runs after each CalibrationBucket is initialised, so it covers buckets constructed from Python
// as well as those built by Bucket. It checks the rate first, then the bounds the stratum calls
// for.
void CheckBucket(const CalibrationBucket& b) {
  int sentinel = PyObject_RichCompareBool(
      b.rate.ptr(), qo::py::Imported(qo::py::ImportName::kPredictionInsufficientData).ptr(), Py_EQ);
  if (sentinel < 0) throw py::error_already_set();
  // The sentinel is recognised by equality; anything else has to pass as a real, finite number,
  // which keeps NaN, infinities and None out of `rate`.
  if (sentinel == 0) {
    contracts::RequireRealFiniteNumber(py::str("calibration_bucket.rate"), b.rate,
                                       py::str("it is the accuracy a caller reads off this stratum. The only other value it "
                                       "may hold is the literal 'insufficient_data', which is how the floor becomes "
                                       "structural instead of a promise"));
  }
  // The member is recognised by identity. Whatever is not UNSTATED goes on to the band checks, so
  // bounds are demanded of it.
  if (b.stratum.ptr() ==
      Member(qo::py::Imported(qo::py::ImportName::kPredictionConfidenceStratum).ptr(), "UNSTATED").ptr()) {
    // Either bound alone is enough for a refusal, here and in the opposite test for banded strata:
    // the two are present together or absent together.
    if (!b.lower.is_none() || !b.upper.is_none()) {
      contracts::Message m;
      m << "an UNSTATED stratum carries decile bounds (" << contracts::Render(b.lower) << ", " << contracts::Render(b.upper)
        << "): it holds the predictions whose caller stated no confidence at all, so a band would be a claim nobody "
           "made";
      contracts::Refuse(m);
    }
    return;
  }
  if (b.lower.is_none() || b.upper.is_none()) {
    contracts::Message m;
    m << "a DECILE stratum has no bounds: without them the caller cannot tell which band a rate belongs to, and two "
         "buckets become indistinguishable";
    contracts::Refuse(m);
  }
  contracts::RequireRealFiniteNumber(py::str("calibration_bucket.lower"), b.lower, py::str("it is a band edge"));
  contracts::RequireRealFiniteNumber(py::str("calibration_bucket.upper"), b.upper, py::str("it is a band edge"));
  // The comparison is strict because a band is half-open: [0.3, 0.3) contains nothing and is
  // refused just like an inverted pair. It comes after the finiteness checks, since comparing with
  // NaN or a non-number would give no usable answer.
  if (!contracts::Less(b.lower, b.upper)) {
    contracts::Message m;
    m << "calibration_bucket bounds [" << contracts::Render(b.lower) << ", " << contracts::Render(b.upper)
      << ") are empty or inverted: no stated confidence can fall inside them, so the stratum can never hold anything";
    contracts::Refuse(m);
  }
}

// Limits which contradiction verdict may stand in the opposition_flagged field. A value that is
// not an instance of that enum, such as a tuple of ids, returns at once and is not examined
// further.
void CheckAudit(const PredictionAuditReport& r) {
  if (!contracts::IsInstance(r.opposition_flagged, qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr()))
    return;
  py::object not_evaluated =
      Member(qo::py::Imported(qo::py::ImportName::kPredictionContradictionVerdict).ptr(), "NOT_EVALUATED");
  // Enum members are singletons, so identity is enough. The remaining members are refused because
  // a check that did run is expected to deliver ids.
  if (r.opposition_flagged.ptr() == not_evaluated.ptr()) return;
  contracts::Message m;
  m << "opposition_flagged is " << py::repr(r.opposition_flagged.attr("value"))
    << ": the only verdict that may replace the list of ids is " << py::repr(not_evaluated.attr("value"))
    << ". A contradiction check that ran reports its ids -- an empty tuple for 'looked, found none'";
  contracts::Refuse(m);
}

}  // namespace qo::mod::runtime::prediction::reporting

namespace qo::mod::runtime::prediction::reporting {

// The calibration records: one stratum's bucket and the namespace's report.
void BindCalibrationRecords(py::module_& m) {
  qo::py::Record<CalibrationBucket> bucket(m, "CalibrationBucket", "The calibration figures of one stratum.");
  bucket.field("stratum", &CalibrationBucket::stratum,
             "Which ConfidenceStratum this bucket is.")
      .field("lower", &CalibrationBucket::lower,
             "The band's lower edge (bands read [lower, upper)); None for the UNSTATED stratum.")
      .field("upper", &CalibrationBucket::upper,
             "The band's upper edge; None for the UNSTATED stratum.")
      .field("n", &CalibrationBucket::n,
             "Readable rows in the stratum.")
      .field("settled", &CalibrationBucket::settled,
             "Of them, rows whose status is settled.")
      .field("abandoned", &CalibrationBucket::abandoned,
             "Of them, rows whose status is abandoned.")
      .field("correct", &CalibrationBucket::correct,
             "Settled rows with verdict correct.")
      .field("partial", &CalibrationBucket::partial,
             "Settled rows with verdict partial.")
      .field("incorrect", &CalibrationBucket::incorrect,
             "Settled rows with verdict incorrect.")
      .field("unknown", &CalibrationBucket::unknown,
             "Settled rows with verdict unknown.")
      .field("rate", &CalibrationBucket::rate,
             "The stratum's accuracy, or INSUFFICIENT_DATA when its support is below the floor.")
      .field("error_mean", &CalibrationBucket::error_mean,
             "The mean signed numeric error of the rows that carry one; None when none does.")
      .field("error_n", &CalibrationBucket::error_n,
             "Rows that carry a numeric error.")
      .field("distinct_reference_classes", &CalibrationBucket::distinct_reference_classes,
             "Distinct reference classes behind the rate: the count the floor is held against.")
      .frozen();
  // 14 is the number of fields chained above and also the number of names after self in the text
  // signature. Adding or removing a field means changing the struct, the chain, this number, the
  // signature text and the call in Bucket together.
  qo::py::SetRecordSignature(bucket.cls(), 14);
  qo::py::CheckAfterInit(bucket.cls(), "CalibrationBucket", [](const CalibrationBucket& b) { CheckBucket(b); });
  qo::py::SetTextSignature(bucket.cls().attr("__init__"),
                           "self, stratum, lower, upper, n, settled, abandoned, correct, partial, incorrect, unknown, "
                           "rate, error_mean, error_n, distinct_reference_classes");

  qo::py::Record<CalibrationReport> report(m, "CalibrationReport",
                                                      "Calibration of one namespace's predictions by stated-confidence band.");
  report.field("buckets", &CalibrationReport::buckets,
             "The strata's CalibrationBucket records, as a tuple.")
      .field("n", &CalibrationReport::n,
             "Readable rows.")
      .field("unreadable", &CalibrationReport::unreadable,
             "Unreadable rows.")
      .field("settled", &CalibrationReport::settled,
             "Readable rows whose status is settled.")
      .field("abandoned", &CalibrationReport::abandoned,
             "Readable rows whose status is abandoned.")
      .field("correct", &CalibrationReport::correct,
             "Settled rows with verdict correct.")
      .field("partial_excluded", &CalibrationReport::partial_excluded,
             "Settled rows with verdict partial; no accuracy figure counts them.")
      .field("incorrect", &CalibrationReport::incorrect,
             "Settled rows with verdict incorrect.")
      .field("unknown", &CalibrationReport::unknown,
             "Settled rows with verdict unknown.")
      .field("settlement_rate", &CalibrationReport::settlement_rate,
             "Settled rows over readable rows.")
      .field("abandonment_rate", &CalibrationReport::abandonment_rate,
             "Abandoned rows over readable rows.")
      .field("distinct_reference_classes", &CalibrationReport::distinct_reference_classes,
             "Distinct reference classes among the readable rows.")
      .field("strata_below_floor", &CalibrationReport::strata_below_floor,
             "Buckets whose rate is INSUFFICIENT_DATA.")
      .field("settled_mass_below_floor", &CalibrationReport::settled_mass_below_floor,
             "Settled rows inside those buckets.")
      .field("majority_class_rate", &CalibrationReport::majority_class_rate,
             "The larger of correct and incorrect over their sum.")
      .field("set_level_rate", &CalibrationReport::set_level_rate,
             "The hit rate over hypothesis sets, or INSUFFICIENT_DATA.")
      .field("distinct_hypothesis_sets", &CalibrationReport::distinct_hypothesis_sets,
             "Hypothesis sets seen.")
      .field("scored_hypothesis_sets", &CalibrationReport::scored_hypothesis_sets,
             "Hypothesis sets that were scored.")
      .field("min_n", &CalibrationReport::min_n,
             "The support floor the report was built with.")
      .frozen();
}

// The steps of the reports, one by one, for the Python tests of each.
void BindReportSteps(py::module_& m) {
  qo::py::DefFunction(
      m, "_require_floor", [](py::object min_n) { return RequireFloor(min_n); }, "min_n",
      "The accepted floor (a plain int of at least 1).");
  qo::py::DefFunction(
      m, "_stratum_index",
      [](double confidence, int64_t bucket_count) { return qo::prediction::StratumIndex(confidence, bucket_count); },
      "confidence, bucket_count", "The band index of a stated confidence.");
  qo::py::DefFunction(
      m, "_bucket",
      [](py::object members, py::object stratum, py::object lower, py::object upper, int64_t floor) {
        // Two loops are needed: `facts` may reallocate while it grows, which would leave pointers
        // taken during the first loop dangling. The same pattern is used in the other steps that
        // pass pointers.
        std::vector<Facts> facts;
        for (py::handle v : members) facts.push_back(Read(v));
        std::vector<const Facts*> rows;
        for (const auto& f : facts) rows.push_back(&f);
        return Bucket(rows, stratum, lower, upper, floor);
      },
      "members, *, stratum, lower, upper, floor", "The CalibrationBucket of one stratum's views.");
  qo::py::DefFunction(
      m, "_set_level",
      [](py::object readable, py::object unreadable, int64_t floor) {
        std::vector<Facts> facts;
        for (py::handle v : readable) facts.push_back(Read(v));
        // The unreadable argument is converted to a list because SetLevelOf takes a py::list; the
        // pointers it keeps into `facts` last only for this call.
        SetLevel s = SetLevelOf(facts, py::list(unreadable), floor);
        return py::make_tuple(s.rate, s.distinct, s.scored);
      },
      "readable, unreadable, *, floor", "(rate, distinct hypothesis sets, scored hypothesis sets).");
  qo::py::DefFunction(
      m, "_verdicts",
      [](py::object settled) {
        std::vector<Facts> facts;
        for (py::handle v : settled) facts.push_back(Read(v));
        std::vector<const Facts*> rows;
        for (const auto& f : facts) rows.push_back(&f);
        VerdictCounts counts = Verdicts(rows);
        py::dict out;
        // The names follow VerdictIndex order so that names[i] labels counts.n[i]. Each member
        // gets an entry, including those with a count of 0.
        const char* names[] = {"UNKNOWN", "CORRECT", "PARTIAL", "INCORRECT"};
        for (int i = 0; i < 4; ++i)
          out[Member(qo::py::Imported(qo::py::ImportName::kPredictionVerdict).ptr(), names[i])] = counts.n[i];
        return out;
      },
      "settled", "A count for every Verdict member.");
  qo::py::DefFunction(
      m, "_classes",
      [](py::object views) {
        std::vector<Facts> facts;
        for (py::handle v : views) facts.push_back(Read(v));
        std::vector<const Facts*> rows;
        for (const auto& f : facts) rows.push_back(&f);
        return Classes(rows);
      },
      "views", "The number of distinct reference classes (None one class of its own).");
  qo::py::DefFunction(
      m, "_share", [](int64_t part, int64_t whole) { return Share(part, whole); }, "part, whole",
      "part / whole, 0.0 when whole is 0.");
  qo::py::DefFunction(
      m, "_mean",
      [](py::object values) -> py::object {
        std::vector<double> v;
        for (py::handle x : values) {
          // Infinity is then examined together with the item's type: a float infinity is passed on
          // to ExactMean as it is, while an int that became infinite is refused.
          v.push_back(qo::py::ReadNumber(x, "an item of values"));
          // An int past a double's range has no mean a float can give.
          if (std::isinf(v.back()) && PyLong_Check(x.ptr())) {
            qo::py::RaiseBuiltin(PyExc_OverflowError, "an item of values is too large to convert to float");
          }
        }
        std::optional<double> mean = qo::prediction::ExactMean(v);
        return mean ? py::object(py::float_(*mean)) : py::object(py::none());
      },
      "values", "The correctly rounded mean, None for no values.");
}

}  // namespace qo::mod::runtime::prediction::reporting

namespace qo::modules {

void BindRuntimePredictionReporting(py::module_& m) {
  namespace reporting = qo::mod::runtime::prediction::reporting;
  namespace contracts = qo::mod::runtime::prediction::contracts;
  m.doc() = "Calibration and audit reports over one namespace's prediction rows.";
  qo::py::ImportModule("quarlo.runtime.prediction.contracts");

  // The sentinel's class derives from str, so INSUFFICIENT_DATA is a string that can be compared
  // and printed as text, while its separate type still distinguishes it from an ordinary string.
  py::object insufficient_cls = qo::py::MakeClass(
      m, "InsufficientData",
      "The type of INSUFFICIENT_DATA: the one value a rate holds when its support is below the caller's floor.",
      py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type))));
  py::object insufficient = insufficient_cls(py::str("insufficient_data"));
  insufficient_cls.attr("__signature__") = qo::py::ClassSignature("object='insufficient_data'");
  m.attr("INSUFFICIENT_DATA") = insufficient;
  // Re-inserted in the order the module defines its names.
  m.attr("InsufficientData") = insufficient_cls;
  // The member names DECILE and UNSTATED are looked up by string in BuildCalibration and
  // CheckBucket, so renaming one here breaks those lookups at run time and not at compile time.
  // DECILE labels the bands whatever their number.
  py::object stratum = qo::py::MakeEnumClass(m, "ConfidenceStratum", {{"DECILE", "decile"}, {"UNSTATED", "unstated"}},
                                              qo::py::EnumKind::kStr, "A calibration stratum: one confidence band, or "
                                                                       "the predictions that stated no confidence.");

  reporting::BindCalibrationRecords(m);

  py::object status = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPredictionStatus));
  // The same two statuses are written out separately in SetLevelOf's unresolved test, which does
  // not read this set; a change to what counts as terminal has to be made in both places.
  m.attr("_TERMINAL") = py::frozenset(py::make_tuple(status.attr("SETTLED"), status.attr("ABANDONED")));
  qo::py::DefFunction(
      m, "_partition",
      [](py::object rows) {
        auto [readable, unreadable] = reporting::Partition(rows);
        return py::make_tuple(readable, unreadable);
      },
      "rows", "(views, placeholders) of report rows, each in input order; refuses any other row.");

  qo::py::Record<reporting::PredictionAuditReport> audit(m, "PredictionAuditReport",
                                                         "The predictions of one namespace that need a reviewer's attention.");
  audit.field("trust_gate_armed", &reporting::PredictionAuditReport::trust_gate_armed,
              "Whether the caller's trust gate is armed, as the caller stated it; nothing in the report depends on it.")
      .field("overdue", &reporting::PredictionAuditReport::overdue,
             "Ids of readable predictions whose status is OVERDUE, as a tuple.")
      .field("self_observed", &reporting::PredictionAuditReport::self_observed,
             "Ids of readable predictions whose view is self-observed.")
      .field("only_unusable_evidence", &reporting::PredictionAuditReport::only_unusable_evidence,
             "Ids of readable predictions that have evidence and none of it usable.")
      .field("opposition_flagged", &reporting::PredictionAuditReport::opposition_flagged,
             "Ids a contradiction check flagged, or NOT_EVALUATED when no check ran (an empty tuple: it ran and found nothing).")
      .field("unreadable", &reporting::PredictionAuditReport::unreadable,
             "Ids of the unreadable rows.")
      .frozen();
  // 6 matches the fields chained above and the names after self in the text signature below; the
  // three have to change together.
  qo::py::SetRecordSignature(audit.cls(), 6);
  qo::py::CheckAfterInit(audit.cls(), "PredictionAuditReport",
                         [](const reporting::PredictionAuditReport& a) { reporting::CheckAudit(a); });
  qo::py::SetTextSignature(audit.cls().attr("__init__"),
                           "self, trust_gate_armed, overdue, self_observed, only_unusable_evidence, opposition_flagged, "
                           "unreadable");

  qo::py::DefFunction(
      m, "build_audit", [](py::object views, py::object armed) { return reporting::BuildAudit(views, armed); },
      "views, *, trust_gate_armed: bool",
      "The audit report of report rows: overdue, self-observed, only-unusable-evidence and unreadable ids, each in\n"
      "input order; opposition_flagged is NOT_EVALUATED (no contradiction check runs here).");
  qo::py::DefFunction(
      m, "build_calibration",
      [](py::object views, py::object min_n, py::object bucket_count) {
        return reporting::BuildCalibration(views, min_n, bucket_count);
      },
      "views, *, min_n: int, bucket_count: int = 10",
      "The calibration report of report rows: one bucket per confidence band and one for unstated confidence, each\n"
      "rate INSUFFICIENT_DATA where fewer than min_n distinct reference classes scored in it.");
  reporting::BindReportSteps(m);
  m.attr("__all__") = py::list(py::make_tuple("INSUFFICIENT_DATA", "CalibrationBucket", "CalibrationReport",
                                              "ConfidenceStratum", "InsufficientData", "PredictionAuditReport",
                                              "build_audit", "build_calibration"));
}

}  // namespace qo::modules
