/*
 * Gives C++ code indexed access to the reflection records and converts between their enumeration
 * members, their text and the native severity. Each view is built on first use from a class and
 * its field names, then reused. The names must stand in the order of the matching index enum in
 * views.hpp, because callers read a field by its number. The remaining functions look up members,
 * normalise incoming values and build or copy what goes into a new context.
 */
#include "quarlo/runtime/reflection/types/views.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/names.hpp"

namespace qo::mod::runtime::reflection::views {

namespace {

// The view of the class a row of the import table names, made on a view's first use.
std::unique_ptr<qo::py::RecordView> Made(qo::py::ImportName cls, std::vector<const char*> fields) {
  // A name's place in `fields` becomes its index. The vector holds bare pointers, so the names
  // passed in are string literals, which live as long as the process.
  return std::make_unique<qo::py::RecordView>(qo::py::Imported(cls), std::move(fields));
}

}  // namespace

const qo::py::RecordView& ContextView() {
  return *qo::py::Once([] {
    return Made(qo::py::ImportName::kReflectionContext,
                {"execution_id", "execution_result", "reflection_type", "goal_context", "agent_context", "tool_context",
                 "knowledge_context", "memory_context", "metadata"});
  });
}

const qo::py::RecordView& ExecutionView() {
  return *qo::py::Once([] {
    return Made(qo::py::ImportName::kExecutionResult, {"output", "success", "error", "duration_ms", "metadata"});
  });
}

const qo::py::RecordView& AnalysisView() {
  return *qo::py::Once([] {
    return Made(qo::py::ImportName::kAnalysisResult,
                {"analyzer_name", "reflection_type", "findings", "issues_found", "score", "metadata"});
  });
}

const qo::py::RecordView& IssueView() {
  return *qo::py::Once([] {
    return Made(qo::py::ImportName::kReflectionIssue, {"issue_id", "issue_type", "severity", "category", "description",
                                                       "evidence", "recommendation", "metadata"});
  });
}

const qo::py::RecordView& RequestView() {
  return *qo::py::Once([] {
    return Made(qo::py::ImportName::kReflectionRequest,
                {"execution_id", "execution_result", "reflection_type", "context", "strategy", "policies", "timeout",
                 "metadata"});
  });
}

// Chooses by context field index, so a caller can use one index both to fetch a sub-context and to
// find its view. Whatever is not kTool or kKnowledge ends at the memory view; callers must
// therefore pass one of kTool, kKnowledge or kMemory, as goal and agent contexts have no view
// here.
const qo::py::RecordView& SubContextView(std::size_t field) {
  if (field == ctx::kTool) {
    return *qo::py::Once(
        [] { return Made(qo::py::ImportName::kToolContext, {"tool_calls", "tool_results", "tool_metrics"}); });
  }
  if (field == ctx::kKnowledge) {
    return *qo::py::Once([] {
      return Made(qo::py::ImportName::kKnowledgeContext,
                  {"knowledge_queries", "knowledge_results", "knowledge_metrics"});
    });
  }
  return *qo::py::Once([] {
    return Made(qo::py::ImportName::kMemoryContext, {"memory_operations", "memory_results", "memory_metrics"});
  });
}

// Looks the attribute up on each call and returns an owned reference; an unknown name raises
// AttributeError.
py::object IssueTypeMember(const char* name) { return qo::py::Imported(qo::py::ImportName::kIssueType).attr(name); }
py::object ImprovementTypeMember(const char* name) { return qo::py::Imported(qo::py::ImportName::kImprovementType).attr(name); }
py::handle ReflectionTypeClass() { return qo::py::Imported(qo::py::ImportName::kReflectionType); }

// Looks each member up once and then serves it from a static table. The returned handle is
// borrowed, so callers do not release it.
py::handle SeverityMember(qo::reflection::Severity s) {
  static py::handle members[qo::reflection::kSeverityCount] = {};
  // The numeric value of the severity indexes both arrays, so kNames must follow the order of the
  // enum and kUnknown must not be passed.
  std::size_t i = static_cast<std::size_t>(s);
  if (!members[i]) {
    static const char* kNames[] = {"CRITICAL", "HIGH", "MEDIUM", "LOW", "INFO"};
    // release() gives up the owning wrapper without dropping its reference, so the member in the
    // table stays alive for the process.
    members[i] = py::object(qo::py::Imported(qo::py::ImportName::kIssueSeverity).attr(kNames[i])).release();
  }
  return members[i];
}

// Matches the lower-case value text exactly and caches the member found: "low" matches at i = 3
// and yields LOW. Text that matches nothing, such as "High", yields MEDIUM instead of an error.
py::handle PriorityMember(const char* value) {
  static py::handle members[4] = {};
  static const char* kValues[] = {"critical", "high", "medium", "low"};
  static const char* kNames[] = {"CRITICAL", "HIGH", "MEDIUM", "LOW"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::string(value) == kValues[i]) {
      if (!members[i]) members[i] = py::object(qo::py::Imported(qo::py::ImportName::kImprovementPriority).attr(kNames[i])).release();
      return members[i];
    }
  }
  return qo::py::Imported(qo::py::ImportName::kImprovementPriority).attr("MEDIUM");
}

// Never raises for odd input: a value that is not a string, or cannot be encoded as UTF-8, is
// kUnknown. String subclasses pass the check, which lets string enumeration members through.
qo::reflection::Severity SeverityOf(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) return qo::reflection::Severity::kUnknown;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (text == nullptr) {
    PyErr_Clear();  // a lone surrogate names no severity
    return qo::reflection::Severity::kUnknown;
  }
  // The text is a view into the string object's own UTF-8 buffer, so nothing is copied and it must
  // not outlive `value`.
  return qo::reflection::SeverityFromValue(std::string_view(text, static_cast<std::size_t>(size)));
}

// A subclass of str is not returned as it is but goes through str(), which may run its own
// __str__.
py::object Text(py::handle value) {
  if (PyUnicode_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  return qo::py::Steal(PyObject_Str(value.ptr()));
}

py::object NewContext(py::handle execution_id, py::handle execution_result, py::handle reflection_type,
                      py::handle goal, py::handle agent, py::handle tool, py::handle knowledge, py::handle memory,
                      py::handle metadata) {
  namespace models = qo::mod::runtime::reflection::types::models;
  // Takes a new reference to each borrowed handle, as the record will own its fields. The objects
  // themselves are shared with the caller, so a later change to a passed dict shows in the context
  // unless it was copied first, for example with CopyMetadata.
  auto ref = [](py::handle h) { return py::reinterpret_borrow<py::object>(h); };
  return qo::py::NewInstance(models::ReflectionContext{ref(execution_id), ref(execution_result), ref(reflection_type),
                                                  ref(goal), ref(agent), ref(tool), ref(knowledge), ref(memory),
                                                  ref(metadata)});
}

py::object ToReflectionType(py::handle value) {
  py::handle cls = ReflectionTypeClass();
  // Comparing the exact type is enough, because an enumeration with members cannot be subclassed.
  // A member skips the Python call below.
  if (Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(cls.ptr())) return py::reinterpret_borrow<py::object>(value);
  return cls(value);
}

// Accepts dict subclasses but returns a plain dict. The copy is shallow: new keys stay out of the
// original, while nested containers are still shared. Passing None raises a TypeError that ends in
// "must be a dict, not NoneType".
py::dict CopyMetadata(py::handle metadata, const char* what) {
  if (!PyDict_Check(metadata.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be a dict, not " + Py_TYPE(metadata.ptr())->tp_name);
  }
  return qo::py::Steal<py::dict>(PyDict_Copy(metadata.ptr()));
}

}  // namespace qo::mod::runtime::reflection::views
