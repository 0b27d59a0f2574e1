// quarlo.errors.memory: memory errors.
#include "quarlo/errors/memory.hpp"
#include "bridge/names.hpp"

namespace qo::mod::errors {

// Defines the memory error classes and the C++ functions that build instances of them. An accessor
// fetches its class through the import table, and a Make function calls that class with positional
// arguments, which run the constructor lambda bound in BindErrorsMemory. That lambda composes
// message, code and details and hands them to InitRoot. The argument order of each Make function
// must therefore match its lambda's parameters.
QO_ERROR_CLASS_ACCESSOR(MemoryNotFoundErrorClass, kMemoryNotFoundError)
QO_ERROR_CLASS_ACCESSOR(MemoryConflictErrorClass, kMemoryConflictError)
QO_ERROR_CLASS_ACCESSOR(MemoryPermissionErrorClass, kMemoryPermissionError)
QO_ERROR_CLASS_ACCESSOR(MemoryQuotaErrorClass, kMemoryQuotaError)
QO_ERROR_CLASS_ACCESSOR(MemoryEmbeddingDimensionErrorClass, kMemoryEmbeddingDimensionError)

py::object MakeMemoryNotFound(py::handle memory_id) { return MemoryNotFoundErrorClass()(memory_id); }
// Passes `reason` every time, so the constructor's default for it applies only to callers that
// omit it in Python.
py::object MakeMemoryConflict(py::handle memory_id, py::handle reason) {
  return MemoryConflictErrorClass()(memory_id, reason);
}
py::object MakeMemoryPermission(py::handle memory_id, py::handle required) {
  return MemoryPermissionErrorClass()(memory_id, required);
}
// The limit comes before the current value here, though the message prints them the other way
// round; swapping them would compile and give a misleading error.
py::object MakeMemoryQuota(py::handle scope, py::handle limit, py::handle current) {
  return MemoryQuotaErrorClass()(scope, limit, current);
}
// `stored_dimensions` must be iterable, since the constructor joins its items; a bare int would
// raise a TypeError instead of this error.
py::object MakeMemoryEmbeddingDimension(py::handle query_dimensions, py::handle stored_dimensions,
                                        py::handle skipped) {
  return MemoryEmbeddingDimensionErrorClass()(query_dimensions, stored_dimensions, skipped);
}

}  // namespace qo::mod::errors

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::errors::memory {
namespace py = pybind11;
namespace {

using qo::mod::errors::Details;
using qo::mod::errors::InitRoot;
using qo::py::Str;

// Joins the text form of each item: [384, 768] with ", " gives "384, 768", and no items give an
// empty string.
std::string JoinStr(py::handle items, const char* sep) {
  std::string out;
  // A flag rather than a test of `out`, so that a first item with empty text is still followed by
  // a separator.
  bool first = true;
  for (py::handle item : items) {
    if (!first) out += sep;
    out += Str(item);
    first = false;
  }
  return out;
}

}  // namespace
}  // namespace qo::mod::errors::memory

namespace qo::modules {

// MemoryOperationError is made first because the other classes here derive from it, which lets one
// handler catch the whole family.
void BindErrorsMemory(py::module_& m) {
  using namespace ::qo::mod::errors::memory;
  using qo::mod::errors::DefineErrorWithInit;
  m.doc() = "Memory errors.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;
  py::object base = qo::mod::errors::DefineError(m, "MemoryOperationError", root, "Root of the memory errors.");
  // Has no constructor of its own, so it takes message, code and details as the root does; the
  // classes after it build those from their own parameters.
  qo::mod::errors::DefineError(m, "MemoryStorageError", base, "A memory store failed.");
  DefineErrorWithInit(
      m, "MemoryNotFoundError", base, "No stored memory has the id.",
      [](py::object self, py::object memory_id) {
        InitRoot(self, py::str("Memory '" + Str(memory_id) + "' not found"), py::str("MEMORY_NOT_FOUND"),
                 Details("memory_id", memory_id));
      },
      py::arg("memory_id"));
  DefineErrorWithInit(
      m, "MemoryConflictError", base, "A memory changed since the version an update expected.",
      [](py::object self, py::object memory_id, py::object reason) {
        InitRoot(self, py::str("Memory '" + Str(memory_id) + "' conflict: " + Str(reason)),
                 py::str("MEMORY_CONFLICT"), Details("memory_id", memory_id, "reason", reason));
      },
      py::arg("memory_id"), py::arg("reason") = "");
  DefineErrorWithInit(
      m, "MemoryTimeoutError", base, "A memory operation ran out of time (`timeout_ms` in milliseconds).",
      [](py::object self, py::object operation, py::object timeout_ms) {
        // The number is printed as given, without conversion: "search" and 250 read "Memory search
        // timed out after 250ms".
        InitRoot(self, py::str("Memory " + Str(operation) + " timed out after " + Str(timeout_ms) + "ms"),
                 py::str("MEMORY_TIMEOUT"), Details("operation", operation, "timeout_ms", timeout_ms));
      },
      py::arg("operation"), py::arg("timeout_ms"));
  DefineErrorWithInit(
      m, "MemoryPermissionError", base, "The tenant access policy refused a memory operation.",
      [](py::object self, py::object memory_id, py::object required) {
        // The permission that was required goes into the details only; the message does not reveal
        // it.
        InitRoot(self, py::str("Permission denied for memory '" + Str(memory_id) + "'"),
                 py::str("MEMORY_PERMISSION_DENIED"), Details("memory_id", memory_id, "required", required));
      },
      py::arg("memory_id"), py::arg("required"));
  DefineErrorWithInit(
      m, "MemoryQuotaError", base, "A tenant reached its memory quota.",
      [](py::object self, py::object scope, py::object limit, py::object current) {
        // Scope "t1", limit 100 and current 101 give "Memory quota exceeded for 't1': 101 > 100".
        InitRoot(self, py::str("Memory quota exceeded for '" + Str(scope) + "': " + Str(current) + " > " + Str(limit)),
                 py::str("MEMORY_QUOTA_EXCEEDED"), Details("scope", scope, "limit", limit, "current", current));
      },
      py::arg("scope"), py::arg("limit"), py::arg("current"));
  DefineErrorWithInit(
      m, "MemoryEmbeddingDimensionError", base,
      "No stored vector has the query embedding's dimension; the skipped ones have other dimensions.",
      [](py::object self, py::object query_dimensions, py::object stored_dimensions, py::object skipped) {
        // Walks `stored_dimensions` once for the message, and the same object is then stored in
        // the details. Pass a list or tuple: a generator would already be used up when a handler
        // reads it.
        std::string found = JoinStr(stored_dimensions, ", ");
        InitRoot(self,
                 py::str("Embedding dimension mismatch: query has " + Str(query_dimensions) + " dimensions but all " +
                         Str(skipped) + " stored vector(s) have " + found +
                         ". No result can be produced. The embedding provider changed after these records were "
                         "written \xE2\x80\x94 re-embed them with the current provider, or search with the provider "
                         "that wrote them."),
                 py::str("MEMORY_EMBEDDING_DIMENSION_MISMATCH"),
                 Details("query_dimensions", query_dimensions, "stored_dimensions", stored_dimensions, "skipped",
                         skipped));
      },
      py::arg("query_dimensions"), py::arg("stored_dimensions"), py::arg("skipped"));
  // Lists the family's own classes; QuarloError stays reachable as a module attribute but is left
  // out of star imports.
  m.attr("__all__") = py::list(py::make_tuple("MemoryOperationError", "MemoryStorageError", "MemoryNotFoundError",
                                              "MemoryConflictError", "MemoryTimeoutError", "MemoryPermissionError",
                                              "MemoryQuotaError", "MemoryEmbeddingDimensionError"));
}

}  // namespace qo::modules
