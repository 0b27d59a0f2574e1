// quarlo.runtime.reflection.detection.issue_detector: InMemoryIssueDetector, which turns analysis
// results into issues, most severe first.
#include <array>
#include <vector>

#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/reflection/types/views.hpp"

namespace qo::mod::runtime::reflection::detection {
namespace {

namespace py = pybind11;
namespace models = qo::mod::runtime::reflection::types::models;
namespace views = qo::mod::runtime::reflection::views;
using qo::reflection::Severity;

// issues_found > 0 by Python's rules (exact ints without a call).
bool Counts(py::handle issues_found) {
  // Only exact ints take this path. A bool or an int subclass is not exact, so it goes to the
  // comparison below, where True > 0 still counts.
  if (PyLong_CheckExact(issues_found.ptr())) {
    int overflow = 0;
    // A value outside the long long range gives -1 and a non-zero overflow without raising, so -1
    // alone does not mean an error and PyErr_Occurred has to decide.
    long long n = PyLong_AsLongLongAndOverflow(issues_found.ptr(), &overflow);  // own number: an exact int
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    // The sign of overflow replaces the lost number: 2**80 sets it to 1 and counts, -2**80 sets it
    // to -1 and does not.
    return overflow > 0 || (overflow == 0 && n > 0);
  }
  // The zero is built on first use and released into a raw static pointer, so its reference is
  // held for the life of the process and no destructor runs on it at exit.
  static PyObject* zero = qo::py::Steal(PyLong_FromLong(0)).release().ptr();
  // The result is -1 when the comparison raised, otherwise 0 or 1. A float such as 0.5 counts
  // here, and None raises a TypeError that reaches the caller of Detect.
  int gt = PyObject_RichCompareBool(issues_found.ptr(), zero, Py_GT);
  if (gt < 0) throw py::error_already_set();
  return gt == 1;
}

// The severity of a score; a score of another kind than int or float is compared by Python's rules.
Severity Classify(py::handle score) {
  PyObject* s = score.ptr();
  // Only an exact float is read directly; a float subclass may override its comparisons and so
  // takes the loop at the end.
  if (PyFloat_CheckExact(s)) return qo::reflection::ClassifyScore(PyFloat_AS_DOUBLE(s));
  // Int subclasses are accepted here, unlike in Counts, so a bool score of True is classified as
  // 1.0.
  if (PyLong_Check(s)) {
    double d = PyLong_AsDouble(s);  // own number: an int's real value
    // -1.0 is also a valid score, so the error flag is checked as well. An int too large for a
    // double raises OverflowError.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return qo::reflection::ClassifyScore(d);
  }
  // The index of the first bound that the score does not exceed is the Severity value itself, so
  // the bounds must stay ascending and match the order of the enumerators. Decimal("0.6") fails
  // 0.2 and 0.5, passes 0.7 at index 2, and is medium.
  static const double kBounds[] = {0.2, 0.5, 0.7, 0.9};
  for (std::size_t i = 0; i < 4; ++i) {
    py::float_ bound(kBounds[i]);
    // The bounds are inclusive, so a score equal to 0.5 stops at index 1. The score is the left
    // operand, and an error from its comparison is passed on.
    int le = PyObject_RichCompareBool(s, bound.ptr(), Py_LE);
    if (le < 0) throw py::error_already_set();
    if (le == 1) return static_cast<Severity>(i);
  }
  // A score above 0.9 ends here, and so does one whose comparisons are all false, as with a NaN in
  // a float subclass.
  return Severity::kInfo;
}

// The issue type of an analyzer name; any other name (or a value that is not a str) gives QUALITY.
py::object IssueType(py::handle name) {
  static const std::array<std::pair<const char*, const char*>, 6> kMap = {{{"reasoning", "REASONING"},
                                                                             {"tool", "TOOL_USAGE"},
                                                                             {"knowledge", "KNOWLEDGE_USAGE"},
                                                                             {"memory", "MEMORY_USAGE"},
                                                                             {"error", "ERROR_HANDLING"},
                                                                             {"chain", "CONSISTENCY"}}};
  // The first six slots run parallel to kMap and the seventh holds QUALITY. The references are
  // released into the array and kept for the life of the process.
  static std::array<PyObject*, 7> members = {};
  // The QUALITY slot is filled last, so a non-null value there proves that the whole table is
  // ready. If a lookup throws halfway, the next call fills the table from the start.
  if (members[6] == nullptr) {
    for (std::size_t i = 0; i < kMap.size(); ++i) members[i] = views::IssueTypeMember(kMap[i].second).release().ptr();
    members[6] = views::IssueTypeMember("QUALITY").release().ptr();
  }
  if (PyUnicode_Check(name.ptr())) {
    for (std::size_t i = 0; i < kMap.size(); ++i) {
      // The match is exact and case-sensitive: "tool" gives TOOL_USAGE, while "Tool" and "tools"
      // fall through to QUALITY.
      int eq = PyUnicode_CompareWithASCIIString(name.ptr(), kMap[i].first);
      if (eq == 0) return py::reinterpret_borrow<py::object>(members[i]);
    }
    // Drops an error a comparison may have left, so that the fallback member is not returned with
    // an exception pending.
    if (PyErr_Occurred()) PyErr_Clear();
  }
  return py::reinterpret_borrow<py::object>(members[6]);
}

// a + b for two texts (str() of anything that is not a str).
py::object Concat(py::handle a, py::handle b) {
  return qo::py::Steal(PyUnicode_Concat(views::Text(a).ptr(), views::Text(b).ptr()));
}

// Makes one pass over the results and files each new issue in the bucket of its severity, then
// joins the buckets. Counts decides whether a result takes part, Classify picks the bucket and
// IssueType the type. An error from any of them ends the call without a partial list.
py::object Detect(py::handle analysis_results) {
  static PyObject* review = py::str("Review ").release().ptr();
  static PyObject* analysis = py::str(" analysis: ").release().ptr();
  // One vector per severity, indexed by the enumerator. Appending in input order and reading the
  // buckets in index order gives the stable sort without comparing any issues.
  std::array<std::vector<py::object>, qo::reflection::kSeverityCount> buckets;
  const qo::py::RecordView& view = views::AnalysisView();
  for (py::handle result : py::iter(analysis_results)) {
    qo::py::FieldReader fields(view, result);
    // A result whose count is not above 0 is skipped before its score and findings are read, so
    // findings it carries produce nothing.
    if (!Counts(fields[views::analysis::kIssuesFound])) continue;
    // The score belongs to the result, so all of its findings get the same severity and land in
    // the same bucket.
    Severity severity = Classify(fields[views::analysis::kScore]);
    py::handle name = fields[views::analysis::kAnalyzerName];
    py::object issue_type = IssueType(name);
    py::object severity_member = py::reinterpret_borrow<py::object>(views::SeverityMember(severity));
    // Built once per result, since only the finding differs between its issues. The name "tool"
    // gives "Review tool analysis: ".
    py::object prefix = Concat(Concat(review, name), analysis);
    py::object category = py::reinterpret_borrow<py::object>(name);
    // The number of issues follows the findings, not issues_found: a count of 3 with two findings
    // makes two issues, and with an empty list none.
    for (py::handle finding : py::iter(fields[views::analysis::kFindings])) {
      py::object text = py::reinterpret_borrow<py::object>(finding);
      // The UUID, the recommendation and the trailing dictionary are made anew for each finding.
      // The type, severity and category are shared by the issues of one result, and the same
      // finding object serves as both description and evidence.
      buckets[static_cast<std::size_t>(severity)].push_back(qo::py::NewInstance(models::ReflectionIssue{
          py::str(qo::telemetry::NewUuid4()), issue_type, severity_member, category, text, text,
          Concat(prefix, finding), py::dict()}));
    }
  }
  py::list issues;
  // Bucket 0 comes first, so the numeric order of Severity must run from most to least severe.
  for (auto& bucket : buckets) {
    for (py::object& issue : bucket) issues.append(std::move(issue));
  }
  return issues;
}

// An empty type that gives the Python class something to wrap; the work is done in the free
// functions above.
struct Detector {};

}  // namespace
}  // namespace qo::mod::runtime::reflection::detection

namespace qo::modules {

void BindRuntimeReflectionDetectionIssueDetector(py::module_& m) {
  namespace detection = qo::mod::runtime::reflection::detection;
  m.doc() = "InMemoryIssueDetector: turns the analysis results of one reflection into issues.";
  // Imports the models module while binding, ahead of any Detect call that creates a
  // ReflectionIssue.
  qo::py::ImportModule("quarlo.runtime.reflection.types.models");
  py::class_<detection::Detector> cls(
      m, "InMemoryIssueDetector",
      "Makes one ReflectionIssue of every finding of every analysis result whose issues_found is above 0: the\n"
      "issue type from the analyzer name, the severity from the score (0.2 or less critical, up to 0.5 high,\n"
      "up to 0.7 medium, up to 0.9 low, else info), category the analyzer name, description and evidence\n"
      "the finding, recommendation \"Review <analyzer> analysis: <finding>\", and a fresh version-4 UUID.\n"
      "The list is sorted most severe first, stably. Holds no state.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless issue detector.");
  // The lambda ignores self and the context and computes the whole list at the call, so nothing in
  // detection needs a coroutine.
  qo::py::DefAsyncImmediate(
      cls, "detect",
      qo::py::MakeFast("detect", [](py::handle, py::handle results, py::handle) { return detection::Detect(results); }),
      "self, analysis_results, context", "The issues of `analysis_results` (the context is not read). Never suspends.");
  // Exposes the same Classify that Detect uses, so a score tested through this method gets the
  // severity its issues would get.
  cls.def_static(
      "_classify_severity",
      [](py::handle score) { return py::reinterpret_borrow<py::object>(detection::views::SeverityMember(detection::Classify(score))); },
      py::arg("score"), "The IssueSeverity of an analysis score.");
  // Takes any object: a value that is not a str gives the QUALITY member, not an error.
  cls.def_static(
      "_map_analyzer_to_issue_type", [](py::handle name) { return detection::IssueType(name); }, py::arg("analyzer_name"),
      "The IssueType of an analyzer name.");
}

}  // namespace qo::modules
