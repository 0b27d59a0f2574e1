// quarlo.runtime.prediction.comparators: the built-in comparators that judge a prediction's latest
// settling evidence against its falsifier (exact text, numbers within a tolerance, sets of
// "|"-separated members) and the registry the runtime resolves a falsifier's comparator through.
//
// Concurrency: comparators hold no state; the registry is filled before it is shared and only read
// afterwards. Every function needs the GIL.
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"

namespace qo::mod::runtime::prediction::comparators {

namespace py = pybind11;
namespace contracts = qo::mod::runtime::prediction::contracts;

// Judges a prediction by reducing its evidence to the latest settling item and comparing that
// item's content with the falsifier's expected outcome. The three decide functions share the
// helpers that pick the item and build the outcome, and differ in how they read and compare the
// two texts. The empty structs exist because pybind11 ties one Python class to one C++ type; a
// single template binds them and attaches the matching decide function. A registry maps a
// comparator's own name to the comparator object, and builtin_comparators builds a new registry
// holding the three.
struct ExactComparator {};
struct NumericComparator {};
struct SetOverlapComparator {};

struct Registry {
  // Keys are the comparators' `name` attributes and values the comparator objects, to which the
  // dict holds strong references.
  py::dict by_name;
};

// The member is fetched by attribute, so a name the enumeration lacks raises AttributeError: at
// module load for the reachable verdicts, at decide time for an outcome.
py::object VerdictMember(const char* name) {
  return qo::py::Imported(qo::py::ImportName::kPredictionVerdict).attr(name);
}

// The None default is a temporary that lives until the caller's full expression ends, so the
// borrowed handle stays valid through the call. DecideNumeric is the one caller here that passes
// an error.
py::object Outcome(const char* verdict, py::handle error = py::none()) {
  return qo::py::Imported(qo::py::ImportName::kPredictionComparisonOutcome)(VerdictMember(verdict),
                                                                            py::arg("error") = error);
}

// float(text) of a text holding no "_", when finite; nothing for any text float() refuses.
std::optional<double> ParseFiniteNumber(py::handle text) {
  // Comes first because the length macro on the next line requires a str; a non-str yields nothing
  // instead of raising.
  if (!PyUnicode_Check(text.ptr())) return std::nullopt;
  // float() itself would read "1_000" as 1000.0, so underscores are looked for by hand. The search
  // returns -1 for absent and -2 for a raised error, hence the two separate tests.
  Py_ssize_t found = PyUnicode_FindChar(text.ptr(), '_', 0, PyUnicode_GET_LENGTH(text.ptr()), 1);
  if (found == -2) throw py::error_already_set();
  if (found >= 0) return std::nullopt;
  PyObject* number = PyFloat_FromString(text.ptr());
  if (number == nullptr) {
    // ValueError is how float() reports text that is not a number. Other exceptions, such as
    // running out of memory, are not answers about the text and propagate.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    // The exception must be cleared before a normal return, or Python would find an error set
    // beside a valid result.
    PyErr_Clear();
    return std::nullopt;
  }
  double value = PyFloat_AS_DOUBLE(number);
  Py_DECREF(number);
  // float() accepts "nan" and "inf", and "1e999" overflows to infinity. Letting a NaN through
  // would make the later tolerance test false and report INCORRECT where UNKNOWN is meant.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The latest settling item, or null when nothing settles.
py::object LatestSettling(py::handle evidence, py::handle falsifier, py::handle window) {
  py::list settling = contracts::SettlingEvidence(evidence, falsifier, window);
  // A null object, not Python's None: the decide functions test it with `!item` before touching an
  // attribute.
  if (settling.empty()) return py::object();
  return contracts::LatestEvidence(settling);
}

py::object DecideExact(py::handle evidence, py::handle falsifier, py::handle window) {
  py::object item = LatestSettling(evidence, falsifier, window);
  if (!item) return Outcome("UNKNOWN");
  // The py::object temporaries keep both attribute values alive until the comparison returns. The
  // comparison is Python equality without trimming or case folding, so "Yes" against "yes" is
  // INCORRECT; a negative result means the comparison raised.
  int equal = PyObject_RichCompareBool(py::object(item.attr("content")).ptr(),
                                       py::object(falsifier.attr("expected_outcome")).ptr(), Py_EQ);
  if (equal < 0) throw py::error_already_set();
  return Outcome(equal == 1 ? "CORRECT" : "INCORRECT");
}

// With expected "10" and tolerance 0.5, content "10.5" gives error 0.5 and CORRECT, while content
// "9" gives error -1.0 and INCORRECT.
py::object DecideNumeric(py::handle evidence, py::handle falsifier, py::handle window) {
  py::object item = LatestSettling(evidence, falsifier, window);
  if (!item) return Outcome("UNKNOWN");
  std::optional<double> actual = ParseFiniteNumber(item.attr("content"));
  std::optional<double> expected = ParseFiniteNumber(falsifier.attr("expected_outcome"));
  // Tested before the tolerance, so an unreadable number gives UNKNOWN even when the falsifier has
  // no tolerance. This outcome carries no error, since none could be computed.
  if (!actual || !expected) return Outcome("UNKNOWN");
  // Positive when the actual value lies above the expected one. The sign is kept for the outcome;
  // the bound is applied to the magnitude.
  double error = *actual - *expected;
  py::object tolerance = falsifier.attr("tolerance");
  py::float_ signed_error(error);
  // Without a tolerance neither CORRECT nor INCORRECT could be justified, so the falsifier is
  // refused instead of being judged against an assumed bound.
  if (tolerance.is_none()) {
    contracts::Message m;
    m << "comparator " << contracts::Render(py::str("numeric")) << " was handed a falsifier with no tolerance (comparator="
      << contracts::Render(falsifier.attr("comparator")) << "): there is no bound to compare an error of "
      << contracts::Render(signed_error) << " against";
    contracts::Refuse(m);
  }
  double bound = py::cast<double>(tolerance);  // own number: a tolerance the falsifier checked as a real
  // The bound is inclusive: an error exactly equal to the tolerance is CORRECT.
  return Outcome(std::fabs(error) <= bound ? "CORRECT" : "INCORRECT", signed_error);
}

// Splits on "|" into a set, so order and repeats do not count and empty pieces vanish: "b||a|b"
// gives {a, b} and "" gives an empty set. Spaces are kept, so "a| b" holds "a" and " b".
std::set<std::string> Members(py::handle text) {
  Py_ssize_t size = 0;
  // The buffer belongs to the str object and is not freed here; the text has to stay alive while
  // the view over it is in use.
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  std::set<std::string> out;
  if (data == nullptr) {  // a text UTF-8 cannot hold: compare its pieces as Python text instead
    PyErr_Clear();
    for (py::handle piece : py::reinterpret_borrow<py::str>(text).attr("split")("|")) {
      if (PyUnicode_GET_LENGTH(piece.ptr()) > 0) out.insert(py::cast<std::string>(py::repr(piece)));
    }
    return out;
  }
  std::string_view all(data, static_cast<size_t>(size));
  size_t start = 0;
  // Start may equal the size after a trailing "|"; that pass finds an empty piece and then moves
  // past the end. For "a|b" the pieces are [0,1) and [2,3), then start becomes 4 and the loop
  // stops.
  while (start <= all.size()) {
    size_t end = all.find('|', start);
    if (end == std::string_view::npos) end = all.size();
    if (end > start) out.emplace(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

py::object DecideSetOverlap(py::handle evidence, py::handle falsifier, py::handle window) {
  py::object item = LatestSettling(evidence, falsifier, window);
  if (!item) return Outcome("UNKNOWN");
  std::set<std::string> actual = Members(item.attr("content"));
  std::set<std::string> expected = Members(falsifier.attr("expected_outcome"));
  // Has to precede the equality test: two empty sets are equal and would otherwise count as
  // CORRECT.
  if (actual.empty() || expected.empty()) return Outcome("UNKNOWN");
  // Equality is tested before overlap because equal sets also share members. "a|b" against "b|a"
  // is CORRECT, against "b|c" PARTIAL, and against "c" INCORRECT.
  if (actual == expected) return Outcome("CORRECT");
  for (const auto& member : actual) {
    if (expected.count(member) != 0) return Outcome("PARTIAL");
  }
  return Outcome("INCORRECT");
}

// Copies the keys into a new list, so sorting it, or a caller changing it, leaves the registry
// alone.
py::list SortedNames(const py::dict& by_name) {
  py::list names(by_name.attr("keys")());
  if (PyList_Sort(names.ptr()) != 0) throw py::error_already_set();
  return names;
}

// A taken name is refused, not replaced, so the first comparator filed under it stays. A
// comparator without a `name`, or with an unhashable one, raises before the dict changes.
void Register(Registry& r, py::handle comparator) {
  py::object name = comparator.attr("name");
  int has = PyDict_Contains(r.by_name.ptr(), name.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 1) {
    contracts::Message m;
    m << "comparator " << contracts::Render(name) << " is already registered";
    contracts::Refuse(m);
  }
  r.by_name[name] = comparator;
}

py::object Resolve(const Registry& r, py::handle name) {
  // Returns a borrowed reference, or null both for a missing key and for a failed lookup; the
  // PyErr_Occurred test below tells those two apart.
  PyObject* found = PyDict_GetItemWithError(r.by_name.ptr(), name.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();  // an unhashable name names nothing
  }
  contracts::Message m;
  m << "no comparator named " << contracts::Render(name) << "; registered: [";
  bool first = true;
  for (py::handle registered : SortedNames(r.by_name)) {
    if (!first) m << ", ";
    m << contracts::Render(registered);
    first = false;
  }
  m << "]";
  // Refuse has to leave by throwing, since this path has no comparator to return.
  contracts::Refuse(m, py::handle(), true);
}

template <class T>
void BindComparator(py::module_& m, const char* cls_name, const char* name, std::initializer_list<const char*> verdicts,
                    py::object (*decide)(py::handle, py::handle, py::handle), const char* doc) {
  py::class_<T> cls(m, cls_name, doc);
  cls.def(py::init([] { return T{}; }));
  // A class attribute, so Register finds it through any instance and the registry key comes from
  // this one place.
  cls.attr("name") = py::str(name);
  py::list reachable;
  for (const char* verdict : verdicts) reachable.append(VerdictMember(verdict));
  cls.attr("reachable_verdicts") = py::tuple(reachable);
  // The wrapper accepts `now` as part of the Python signature but does not pass it on: the decide
  // functions work from evidence, falsifier and window.
  cls.def(
      "decide",
      [decide](py::object, py::object evidence, py::object falsifier, py::object window, py::object) {
        return decide(evidence, falsifier, window);
      },
      py::arg("evidence"), py::arg("falsifier"), py::arg("window"), py::arg("now"),
      "The outcome of the latest settling item: UNKNOWN (no error) when nothing settles.");
  // Captures the pointer, not a copy of the text, so cls_name must outlive the class; the callers
  // pass string literals.
  cls.def("__repr__", [cls_name](py::object) { return std::string(cls_name) + "()"; });
}

}  // namespace qo::mod::runtime::prediction::comparators

namespace qo::modules {

void BindRuntimePredictionComparators(py::module_& m) {
  namespace comparators = qo::mod::runtime::prediction::comparators;
  m.doc() = "The built-in comparators and the comparator registry.";
  // Runs before the comparator classes are bound, because binding them already reads members of
  // the Verdict enumeration.
  qo::py::ImportModule("quarlo.runtime.prediction.contracts");
  m.attr("_SET_SEPARATOR") = py::str("|");
  qo::py::DefFunction(
      m, "_parse_finite_number",
      [](py::object text) -> py::object {
        std::optional<double> value = comparators::ParseFiniteNumber(text);
        return value ? py::object(py::float_(*value)) : py::object(py::none());
      },
      "text: str", "float(text) when it is finite and holds no underscore; None for anything float() refuses.");
  comparators::BindComparator<comparators::ExactComparator>(m, "ExactComparator", "exact", {"UNKNOWN", "CORRECT", "INCORRECT"},
                                                            &comparators::DecideExact,
                                                            "CORRECT when the latest settling item's content equals the expected "
                                                            "outcome character for character, else INCORRECT.");
  comparators::BindComparator<comparators::NumericComparator>(
      m, "NumericComparator", "numeric", {"UNKNOWN", "CORRECT", "INCORRECT"}, &comparators::DecideNumeric,
      "CORRECT when |actual - expected| <= tolerance, else INCORRECT; both carry the signed error. UNKNOWN when\n"
      "either text does not read as a finite number.");
  comparators::BindComparator<comparators::SetOverlapComparator>(
      m, "SetOverlapComparator", "set_overlap", {"UNKNOWN", "CORRECT", "PARTIAL", "INCORRECT"}, &comparators::DecideSetOverlap,
      "Compares the '|'-separated member sets: equal is CORRECT, sharing a member PARTIAL, disjoint INCORRECT,\n"
      "an empty set UNKNOWN.");

  py::class_<comparators::Registry> registry(m, "ComparatorRegistry", "Comparators by their registered name.",
                                             qo::py::GcMembers<comparators::Registry, &comparators::Registry::by_name>());
  registry.def(py::init([] { return comparators::Registry{py::dict()}; }));
  // Hands out the live dict, not a copy: a change made through it changes what resolve and names
  // see.
  registry.def_property_readonly("_by_name", [](comparators::Registry& r) { return r.by_name; });
  registry.def(
      "register", [](comparators::Registry& r, py::object comparator) { comparators::Register(r, comparator); }, py::arg("comparator"),
      "Files the comparator under its `name`; PredictionValidationError when that name is taken.");
  registry.def(
      "resolve", [](comparators::Registry& r, py::object name) { return comparators::Resolve(r, name); }, py::arg("name"),
      "The comparator filed under `name`; PredictionValidationError listing the registered names otherwise.");
  registry.def(
      "names", [](comparators::Registry& r) { return comparators::SortedNames(r.by_name); }, "The registered names, sorted (a new list).");
  // Leaked: the function below lives for the process.
  PyObject* registry_cls = py::object(registry).release().ptr();
  // The class objects are captured once at load, so rebinding a module attribute later does not
  // change what builtin_comparators creates.
  PyObject* exact = py::object(m.attr("ExactComparator")).release().ptr();
  PyObject* numeric = py::object(m.attr("NumericComparator")).release().ptr();
  PyObject* overlap = py::object(m.attr("SetOverlapComparator")).release().ptr();
  qo::py::DefFunction(
      m, "builtin_comparators",
      [registry_cls, exact, numeric, overlap]() {
        py::object out = py::handle(registry_cls)();
        // A reference into the Python object held by `out`, valid as long as `out` is. Each
        // Register call stores its own reference to the new comparator, so the temporaries may go.
        comparators::Registry& r = out.cast<comparators::Registry&>();
        comparators::Register(r, py::handle(exact)());
        comparators::Register(r, py::handle(numeric)());
        comparators::Register(r, py::handle(overlap)());
        return out;
      },
      "", "A new registry holding one ExactComparator, NumericComparator and SetOverlapComparator.");
}

}  // namespace qo::modules
