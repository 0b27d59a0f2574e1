// The node helpers of quarlo.runtime.workflow.nodes.common for the other workflow modules: reference
// resolution against a run's context, the node outputs an executor returns, the flat name scope of
// a run, and the finishing of an executor class.
//
// Concurrency: event loop thread, GIL held. The helpers keep no state and only read the context.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::workflow::nodes::common {
namespace py = pybind11;

// `value` with its "$input.", "$var.", "$state.", "$channels." and "$nodes." references replaced by
// the context's values (dicts and lists rebuilt, recursively; anything else as it is). A reference
// that finds nothing raises KeyError carrying the missing key.
py::object Resolve(py::handle value, py::handle context);

// A NodeOutput for `node` with success False and `message` as its error.
py::object Fail(py::handle node, py::handle message);
py::object Fail(py::handle node, const std::string& message);

// A NodeOutput for `node`: the given outcome (a null `output` is the empty dict, made on first read),
// no duration, empty metadata.
py::object Output(py::handle node, bool success, py::object output, py::object error, bool waiting = false);

// `value` resolved against the context, or (when a reference finds nothing) the failed output
// "unresolved '$' reference in <where>: <the missing key>"; exactly one of the two is set.
struct Resolved {
  py::object value;
  py::object failure;
};
Resolved ResolveOrFail(py::handle node, py::handle value, py::handle context, const char* where = "config");

// The workflow node interface, the base of every executor class.
py::object NodeInterface();

// Finishes an executor class: its read-only `node_type` (the fixed text), `validate(self, node)` as
// an async method that never suspends, the abstract-method check, and the module's __all__.
template <class Validate>
void FinishNodeClass(py::module_& m, py::handle cls, const char* class_name, const char* node_type, Validate validate,
                     const char* validate_doc) {
  py::str type_text(node_type);
  qo::py::DefPlainProperty(
      cls, "node_type", [type_text](py::handle) { return type_text; },
      (std::string("\"") + node_type + "\".").c_str());
  qo::py::DefAsyncImmediate(cls, "validate", qo::py::MakeFast("validate", std::move(validate)), "self, node",
                            validate_doc);
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple(class_name));
}

// A new dict: the context's input, then its variables laid over it.
py::dict Scope(py::handle context);

// `key in mapping`, by the mapping's own rules.
bool Has(py::handle mapping, const char* key);

// mapping.get(key, fallback).
py::object GetOr(py::handle mapping, const char* key, py::handle fallback);

}  // namespace qo::mod::runtime::workflow::nodes::common
