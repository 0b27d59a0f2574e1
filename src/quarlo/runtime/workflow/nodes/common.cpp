// quarlo.runtime.workflow.nodes.common: the helpers every node executor rests on. `resolve` replaces
// references ("$input.key", "$var.key", "$state.key", "$channels.key", "$nodes.name.key") in a
// node's configuration with the values of the running workflow; `fail` makes the failed NodeOutput
// an executor returns instead of raising; `scope` is the run's input with its variables laid over.
//
// A reference names one key: dots after the prefix are part of the key (for "$nodes." only the
// first dot separates node name and key). Lookups are strict: a missing key raises KeyError
// (MissingKeyError) carrying it, and the values found are returned as stored, never resolved again.
//
// Concurrency: event loop thread, GIL held; no state.
#include "quarlo/runtime/workflow/nodes/common.hpp"

#include "bridge/names.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"

namespace qo::mod::runtime::workflow::nodes::common {

using qo::py::Steal;

bool Has(py::handle mapping, const char* key) {
  int r = PySequence_Contains(mapping.ptr(), qo::py::Name(key));
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object GetOr(py::handle mapping, const char* key, py::handle fallback) {
  return qo::py::Attr(mapping, "get")(py::handle(qo::py::Name(key)), fallback);
}

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;

// A field of a workflow record: from the C++ record for the exact bound class, else by attribute.
template <class T>
py::object Field(py::handle obj, const T* rec, py::object T::*member, const char* name) {
  if (rec != nullptr) return rec->*member;
  return qo::py::Attr(obj, name);
}

py::object ContextField(py::handle context, py::object contracts::WorkflowContext::*member, const char* name) {
  return Field(context, contracts::AsContext(context), member, name);
}

// mapping[key], strictly: KeyError(key) when absent.
py::object Strict(py::handle mapping, py::handle key) {
  if (PyDict_Check(mapping.ptr())) {
    PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (v != nullptr) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    qo::py::Raise(py::handle(PyExc_KeyError), key);
  }
  return Steal(PyObject_GetItem(mapping.ptr(), key.ptr()));
}

bool StartsWith(PyObject* text, const char* prefix, Py_ssize_t prefix_len) {
  Py_ssize_t r = PyUnicode_Tailmatch(text, qo::py::Name(prefix), 0, prefix_len, -1);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object ResolveText(py::handle value, py::handle context) {
  PyObject* text = value.ptr();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n < 5 || PyUnicode_READ_CHAR(text, 0) != '$') return py::reinterpret_borrow<py::object>(value);
  struct Prefix {
    const char* text;
    Py_ssize_t len;
    bool input;                  // the context's input, else the map below
    contracts::ContextMap map;
  };
  static const Prefix kPrefixes[] = {
      {"$input.", 7, true, contracts::ContextMap::kVariables},
      {"$var.", 5, false, contracts::ContextMap::kVariables},
      {"$state.", 7, false, contracts::ContextMap::kChannels},
      {"$channels.", 10, false, contracts::ContextMap::kChannels},
  };
  for (const Prefix& p : kPrefixes) {
    if (n >= p.len && StartsWith(text, p.text, p.len)) {
      py::object key = Steal(PyUnicode_Substring(text, p.len, n));
      py::object source = p.input ? ContextField(context, &contracts::WorkflowContext::input, "input")
                                  : contracts::PeekContextMap(context, p.map);
      if (!source) qo::py::Raise(py::handle(PyExc_KeyError), key);  // a map never made: empty
      return Strict(source, key);
    }
  }
  if (n >= 7 && StartsWith(text, "$nodes.", 7)) {
    Py_ssize_t dot = PyUnicode_FindChar(text, '.', 7, n, 1);
    if (dot == -2) throw py::error_already_set();
    py::object name = Steal(PyUnicode_Substring(text, 7, dot < 0 ? n : dot));
    py::object key = dot < 0 ? py::object(py::str("")) : Steal(PyUnicode_Substring(text, dot + 1, n));
    py::object outputs = contracts::PeekContextMap(context, contracts::ContextMap::kNodeOutputs);
    if (!outputs) qo::py::Raise(py::handle(PyExc_KeyError), name);  // no node output yet
    py::object node_output = Strict(outputs, name);
    py::object output = contracts::OutputOf(node_output);
    return Strict(output, key);
  }
  return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

py::object Resolve(py::handle value, py::handle context) {
  PyObject* v = value.ptr();
  if (PyUnicode_Check(v)) return ResolveText(value, context);
  if (PyDict_Check(v)) {
    py::dict out;
    // A snapshot of the entries: a lookup in a user's mapping type may run code that changes the dict.
    py::list items = Steal<py::list>(PyDict_Items(v));
    for (py::handle pair : items) {
      PyObject* key = PyTuple_GET_ITEM(pair.ptr(), 0);
      py::object resolved = Resolve(PyTuple_GET_ITEM(pair.ptr(), 1), context);
      if (PyDict_SetItem(out.ptr(), key, resolved.ptr()) < 0) throw py::error_already_set();
    }
    return out;
  }
  if (PyList_Check(v)) {
    const Py_ssize_t n = PyList_GET_SIZE(v);
    py::list out(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      py::object resolved = Resolve(PyList_GET_ITEM(v, i), context);
      PyList_SET_ITEM(out.ptr(), i, resolved.release().ptr());
    }
    return out;
  }
  return py::reinterpret_borrow<py::object>(value);
}

py::object Output(py::handle node, bool success, py::object output, py::object error, bool waiting) {
  const contracts::NodeDefinition* rec = contracts::AsNode(node);
  contracts::NodeOutput out;
  out.node_name = rec != nullptr ? rec->name : qo::py::Attr(node, "name");
  out.success = py::bool_(success);
  out.output = std::move(output);
  out.error = std::move(error);
  out.duration_ms = py::float_(0.0);
  out.waiting = py::bool_(waiting);
  return qo::py::NewInstance(std::move(out));
}

py::object Fail(py::handle node, py::handle message) {
  // The empty output is made on first read: a failure of texts stays out of the collector.
  return Output(node, false, py::object(), py::reinterpret_borrow<py::object>(message));
}

py::object Fail(py::handle node, const std::string& message) { return Fail(node, qo::py::FromUtf8(message)); }

Resolved ResolveOrFail(py::handle node, py::handle value, py::handle context, const char* where) {
  try {
    return {Resolve(value, context), py::object()};
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyError)) throw;
    py::object key = Steal(PyObject_Str(e.value().ptr()));
    return {py::object(), Fail(node, "unresolved '$' reference in " + std::string(where) + ": " + qo::py::Utf8(key))};
  }
}

py::object NodeInterface() {
  return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kWorkflowNodeInterface));
}

py::dict Scope(py::handle context) {
  py::dict out = qo::py::DictCopy(ContextField(context, &contracts::WorkflowContext::input, "input"));
  py::object variables = contracts::PeekContextMap(context, contracts::ContextMap::kVariables);
  if (!variables) return out;  // never made: empty
  if (PyDict_Check(variables.ptr())) {
    if (PyDict_Update(out.ptr(), variables.ptr()) < 0) throw py::error_already_set();
  } else if (!variables.is_none()) {
    out.attr("update")(variables);
  }
  return out;
}

}  // namespace qo::mod::runtime::workflow::nodes::common

namespace qo::modules {

void BindRuntimeWorkflowNodesCommon(py::module_& m) {
  namespace cm = qo::mod::runtime::workflow::nodes::common;
  m.doc() = "The helpers of the workflow node executors: reference resolution, the failed node output and the "
            "run's name scope.";
  qo::py::ImportModule("quarlo.runtime.workflow.contracts");
  // A reference that finds nothing raises this: KeyError itself, carrying the missing key (its text
  // is the key in quotes).
  m.attr("MissingKeyError") = py::handle(PyExc_KeyError);
  qo::py::DefEagerFunction(
      m, "resolve", qo::py::MakeFast("resolve", [](py::handle v, py::handle ctx) { return cm::Resolve(v, ctx); }),
      "value, context",
      "The value with its context references replaced: a text beginning with \"$input.\", \"$var.\", \"$state.\",\n"
      "\"$channels.\" or \"$nodes.\" gives the value stored under the rest of the text (for \"$nodes.\", the node\n"
      "name up to the first dot, then the key in that node's output); dicts and lists are rebuilt with every\n"
      "value resolved; anything else is returned as it is. MissingKeyError (KeyError) names a missing key.");
  qo::py::DefEagerFunction(
      m, "fail", qo::py::MakeFast("fail", [](py::handle node, py::handle msg) { return cm::Fail(node, msg); }),
      "node, message", "A NodeOutput for the node with success False and `message` as its error.");
  qo::py::DefEagerFunction(m, "scope", qo::py::MakeFast("scope", [](py::handle ctx) { return py::object(cm::Scope(ctx)); }),
                           "context", "A new dict: the run's input, then its variables laid over it.");
  m.attr("__all__") = py::list(py::make_tuple("MissingKeyError", "resolve", "fail", "scope"));
}

}  // namespace qo::modules
