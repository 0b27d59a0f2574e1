// quarlo.runtime.reflection.detection.improvement_generator: InMemoryImprovementGenerator, which
// proposes one improvement per issue.
#include <array>

#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/reflection/types/views.hpp"

namespace qo::mod::runtime::reflection::detection {
namespace {

namespace py = pybind11;
namespace models = qo::mod::runtime::reflection::types::models;
namespace views = qo::mod::runtime::reflection::views;
using qo::reflection::Severity;

// The improvement type of an issue type (a member or its value text); anything else gives QUALITY.
py::object ImprovementType(py::handle issue_type) {
  // Pairs the value text of an issue type with the name of an improvement member. The two often
  // differ, as in "tool_usage" and TOOL_SELECTION, so neither can be derived from the other.
  static const std::array<std::pair<const char*, const char*>, 6> kMap = {{{"reasoning", "REASONING"},
                                                                             {"tool_usage", "TOOL_SELECTION"},
                                                                             {"knowledge_usage", "KNOWLEDGE_RETRIEVAL"},
                                                                             {"memory_usage", "MEMORY_USAGE"},
                                                                             {"error_handling", "ERROR_HANDLING"},
                                                                             {"efficiency", "EFFICIENCY"}}};
  // Slots 0 to 5 run parallel to kMap and slot 6 holds QUALITY, the fallback. A new row needs both
  // array sizes and the index 6 adjusted.
  static std::array<PyObject*, 7> members = {};
  // Slot 6 is filled last and so doubles as the mark that the cache is complete. If a lookup
  // throws halfway, the next call fills the cache again.
  if (members[6] == nullptr) {
    // Released references are never given back, which keeps the cached members valid for the life
    // of the process.
    for (std::size_t i = 0; i < kMap.size(); ++i) members[i] = views::ImprovementTypeMember(kMap[i].second).release().ptr();
    members[6] = views::ImprovementTypeMember("QUALITY").release().ptr();
  }
  // Compares by text, so an unknown text like "other" falls through the loop to QUALITY, as does
  // anything that is not a str.
  if (PyUnicode_Check(issue_type.ptr())) {
    for (std::size_t i = 0; i < kMap.size(); ++i) {
      if (PyUnicode_CompareWithASCIIString(issue_type.ptr(), kMap[i].first) == 0) {
        // Hands the caller a reference of its own; the cache keeps the one it holds.
        return py::reinterpret_borrow<py::object>(members[i]);
      }
    }
    if (PyErr_Occurred()) PyErr_Clear();
  }
  return py::reinterpret_borrow<py::object>(members[6]);
}

// Goes from the Python severity to the C++ enum, then to the priority value and back to a Python
// member, so the mapping itself is kept in PriorityValue.
py::object Priority(py::handle severity) {
  return py::reinterpret_borrow<py::object>(views::PriorityMember(qo::reflection::PriorityValue(views::SeverityOf(severity))));
}

// Uses the same EstimatedImpact as Generate, so the number shown by the static method agrees with
// the one in a proposal.
double Impact(py::handle severity) { return qo::reflection::EstimatedImpact(views::SeverityOf(severity)); }

// a + str(b) + c + str(d), where a and c are str.
py::object Concat3(PyObject* a, py::handle b, PyObject* c, py::handle d) {
  // Starts with a new reference to the cached prefix; the concatenation below makes new strings
  // and leaves that prefix unchanged.
  py::object out = py::reinterpret_borrow<py::object>(a);
  // All three parts are owned references, which is why c gets an extra one: the next line takes
  // over each part and gives it up again. Without it, each call would use up a reference of the
  // cached text.
  for (PyObject* part : {views::Text(b).release().ptr(), Py_NewRef(c), views::Text(d).release().ptr()}) {
    py::object owned = py::reinterpret_steal<py::object>(part);
    // Category "tool" and description "timeout" grow in three steps to "Address tool issue:
    // timeout".
    out = qo::py::Steal(PyUnicode_Concat(out.ptr(), owned.ptr()));
  }
  return out;
}

// Makes no selection and merges nothing: two equal issues give two proposals, and an empty
// iterable gives an empty list.
py::object Generate(py::handle issues) {
  // Both fixed parts of the description are created once and kept, since they are needed again for
  // each issue.
  static PyObject* address = py::str("Address ").release().ptr();
  static PyObject* issue_word = py::str(" issue: ").release().ptr();
  const qo::py::RecordView& view = views::IssueView();
  py::list proposals;
  for (py::handle issue : py::iter(issues)) {
    // Lives for one round of the loop, and the handles read from it below must not be used beyond
    // that.
    qo::py::FieldReader fields(view, issue);
    py::handle severity = fields[views::issue::kSeverity];
    py::object improvement_type = ImprovementType(fields[views::issue::kIssueType]);
    py::object priority = Priority(severity);
    // Converted again for the impact, since Priority returns the Python member and not the enum. A
    // high "tool_usage" issue ends up with TOOL_SELECTION and an impact of 0.7.
    Severity s = views::SeverityOf(severity);
    // Filled by position, so the values must follow the order of the fields in
    // ImprovementProposal. The id is new each time, so proposals made twice from the same issues
    // differ in their ids but keep the same issue ids.
    proposals.append(qo::py::NewInstance(models::ImprovementProposal{
        py::str(qo::telemetry::NewUuid4()), py::reinterpret_borrow<py::object>(fields[views::issue::kIssueId]),
        std::move(improvement_type), std::move(priority),
        Concat3(address, fields[views::issue::kCategory], issue_word, fields[views::issue::kDescription]),
        py::reinterpret_borrow<py::object>(fields[views::issue::kRecommendation]),
        py::float_(qo::reflection::EstimatedImpact(s)), {}}));
  }
  return proposals;
}

// Gives the Python class a C++ type; the state that lasts between calls is the static caches in
// the functions above.
struct Generator {};

}  // namespace
}  // namespace qo::mod::runtime::reflection::detection

namespace qo::modules {

void BindRuntimeReflectionDetectionImprovementGenerator(py::module_& m) {
  namespace detection = qo::mod::runtime::reflection::detection;
  m.doc() = "InMemoryImprovementGenerator: proposes one improvement for every issue of a reflection.";
  // Loads the models module before the class is bound, because Generate creates its
  // ImprovementProposal records.
  qo::py::ImportModule("quarlo.runtime.reflection.types.models");
  py::class_<detection::Generator> cls(
      m, "InMemoryImprovementGenerator",
      "Makes one ImprovementProposal per issue, in the order of the issues: a fresh version-4 UUID, the\n"
      "issue's id, the improvement type of its issue type, the priority and estimated impact of its\n"
      "severity (critical 0.9, high 0.7, medium 0.5, low 0.3, info low with 0.1), the description\n"
      "\"Address <category> issue: <description>\" and the issue's recommendation as rationale. Holds no state.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless improvement generator.");
  qo::py::DefAsyncImmediate(
      cls, "generate",
      qo::py::MakeFast("generate", [](py::handle, py::handle issues, py::handle) { return detection::Generate(issues); }),
      "self, issues, context", "The proposals for `issues` (the context is not read). Never suspends.");
  // Exposes the same function that Generate calls, so the mapping can be queried for a single
  // issue type without building an issue.
  cls.def_static(
      "_map_issue_to_improvement", [](py::handle issue_type) { return detection::ImprovementType(issue_type); },
      py::arg("issue_type"), "The ImprovementType of an issue type.");
  // Also the function behind the priority of a proposal, so both give the same member for a
  // severity.
  cls.def_static(
      "_map_severity_to_priority", [](py::handle severity) { return detection::Priority(severity); }, py::arg("severity"),
      "The ImprovementPriority of a severity.");
  // Returns a C++ double, which pybind11 turns into a Python float; a critical severity gives 0.9.
  cls.def_static(
      "_estimate_impact", [](py::handle severity) { return detection::Impact(severity); }, py::arg("severity"),
      "The estimated impact of an improvement for a severity.");
}

}  // namespace qo::modules
