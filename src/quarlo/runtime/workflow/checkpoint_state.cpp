// The checkpoint state of quarlo.runtime.workflow.checkpoint: `checkpoint_state` turns a
// WorkflowInstance into its checkpoint state (a map of eleven keys of plain values) and
// `instance_from_state` rebuilds an instance from one. Copies go one level deep in both directions:
// the containers of the state are new, the values in them are shared.
//
// Concurrency: event loop thread, GIL held; a run's many node outputs are copied with threads
// waiting for the GIL let in.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/moment_read.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/workflow/checkpoint.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"

namespace qo::mod::runtime::workflow::checkpoint {

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
using qo::py::Steal;

// mapping[key], strictly: KeyError(key) when absent.
py::object Strict(py::handle mapping, const char* key) {
  PyObject* k = qo::py::Name(key);
  if (PyDict_Check(mapping.ptr())) {
    PyObject* v = PyDict_GetItemWithError(mapping.ptr(), k);
    if (v != nullptr) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    qo::py::Raise(py::handle(PyExc_KeyError), py::handle(k));
  }
  return Steal(PyObject_GetItem(mapping.ptr(), k));
}

// mapping.get(key, fallback).
py::object GetOr(py::handle mapping, const char* key, py::object fallback) {
  PyObject* k = qo::py::Name(key);
  if (PyDict_Check(mapping.ptr())) {
    PyObject* v = PyDict_GetItemWithError(mapping.ptr(), k);
    if (v != nullptr) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    return fallback;
  }
  return qo::py::Attr(mapping, "get")(py::handle(k), fallback);
}

py::dict Copy(py::handle mapping) { return qo::py::DictCopy(mapping); }

py::list CopyList(py::handle items) { return py::reinterpret_borrow<py::list>(Steal(PySequence_List(items.ptr()))); }

// `item` as `name, output = item` unpacks it: a pair of the two, or TypeError / ValueError with
// Python's own texts (a mapping of the caller's own kind may yield lists, or anything).
py::tuple Unpacked(py::handle item) {
  PyObject* o = item.ptr();
  if (PyTuple_CheckExact(o) && PyTuple_GET_SIZE(o) == 2) return py::reinterpret_borrow<py::tuple>(item);
  PyObject* it = PyObject_GetIter(o);
  if (it == nullptr) {
    // Python's text for an object that is no iterable at all; an __iter__ that raised keeps its error.
    if (!PyErr_ExceptionMatches(PyExc_TypeError) || Py_TYPE(o)->tp_iter != nullptr || PySequence_Check(o)) {
      throw py::error_already_set();
    }
    PyErr_Clear();
    qo::py::RaiseBuiltin(PyExc_TypeError, "cannot unpack non-iterable " + qo::py::TypeName(item) + " object");
  }
  py::object iter = Steal(it);
  // The next item, or a null object at the end (PyIter_Next gives null without an error there).
  auto next = [it] {
    py::object got = py::reinterpret_steal<py::object>(PyIter_Next(it));
    if (!got && PyErr_Occurred()) throw py::error_already_set();
    return got;
  };
  py::object first = next();
  py::object second = first ? next() : py::object();
  if (!second) {
    qo::py::RaiseBuiltin(PyExc_ValueError, std::string("not enough values to unpack (expected 2, got ") +
                                               (first ? "1" : "0") + ")");
  }
  if (next()) qo::py::RaiseBuiltin(PyExc_ValueError, "too many values to unpack (expected 2)");
  return py::make_tuple(first, second);
}

// {name: dict(output) for name, output in outputs.items()}. A run of many nodes: the pairs are read
// as they were at one moment (moment_read.hpp: what another thread does to the outputs after it is
// not seen), then copied, each output in one step, with threads waiting for the GIL let in. A plain
// dict's pairs are held as they are, not made into a tuple each (100,000 objects for the collector
// to track, and to free in one step when done).
py::dict CopyOutputs(py::handle outputs) {
  py::dict out;
  if (outputs.is_none()) return out;
  if (PyDict_CheckExact(outputs.ptr())) {
    qo::py::GilTurns turns;
    qo::py::HeldRefs names, values;
    qo::py::EntriesAtOneMoment(outputs.ptr(), names.refs, values.refs, turns);
    for (std::size_t i = 0; i < names.refs.size(); ++i) {
      turns.Step();
      out[py::handle(names.refs[i])] = Copy(values.refs[i]);
    }
    names.LetGo(turns);
    values.LetGo(turns);
    return out;
  }
  py::list items = CopyList(qo::py::Attr(outputs, "items")());
  qo::py::GilTurns turns;
  for (py::handle item : items) {
    turns.Step();
    py::tuple pair = Unpacked(item);
    out[pair[0]] = Copy(pair[1]);
  }
  return out;
}


}  // namespace

py::object CheckpointState(py::handle instance) {
  py::dict state;
  state["workflow_id"] = qo::py::Attr(instance, "workflow_id");
  state["workflow_name"] = qo::py::Attr(instance, "workflow_name");
  state["workflow_version"] = qo::py::Attr(instance, "workflow_version");
  state["status"] = contracts::StatusText(qo::py::Attr(instance, "status"));
  state["input"] = Copy(qo::py::Attr(instance, "input"));
  state["node_outputs"] = CopyOutputs(qo::py::Attr(instance, "output"));
  state["channels"] = Copy(qo::py::Attr(instance, "channels"));
  state["visits"] = Copy(qo::py::Attr(instance, "visits"));
  py::object metadata = qo::py::Attr(instance, "metadata");
  py::object waiting = metadata.is_none() ? py::object(py::list()) : GetOr(metadata, "waiting_nodes", py::list());
  state["waiting_nodes"] = CopyList(waiting);
  state["created_at"] = qo::py::Attr(instance, "created_at");
  state["updated_at"] = qo::py::Attr(instance, "updated_at");
  return state;
}

py::object TenantArg(py::handle tenant_id) {
  if (tenant_id.is_none()) return py::none();
  if (!PyUnicode_Check(tenant_id.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string("tenant_id must be a str or None, not ") +
                                               Py_TYPE(tenant_id.ptr())->tp_name);
  }
  if (PyUnicode_GET_LENGTH(tenant_id.ptr()) == 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "tenant_id must be a non-empty str, or None for a system operation");
  }
  return py::reinterpret_borrow<py::object>(tenant_id);
}

bool IsCompletedState(py::handle state) {
  py::object status;
  if (PyDict_Check(state.ptr())) {
    PyObject* v = PyDict_GetItemWithError(state.ptr(), qo::py::Name("status"));
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (v == nullptr) return false;
    status = py::reinterpret_borrow<py::object>(v);
  } else if (!state.is_none() && !PyUnicode_Check(state.ptr()) && qo::py::HasAttr(state, "get")) {
    status = GetOr(state, "status", py::none());
  } else {
    return false;
  }
  return PyUnicode_Check(status.ptr()) && PyUnicode_CompareWithASCIIString(status.ptr(), "completed") == 0;
}

py::object InstanceFromState(py::handle state) {
  contracts::WorkflowInstance in;
  in.workflow_id = Strict(state, "workflow_id");
  in.workflow_name = Strict(state, "workflow_name");
  in.workflow_version = Strict(state, "workflow_version");
  py::object status_text = Strict(state, "status");
  in.status =
      Steal(PyObject_CallOneArg(qo::py::Imported(qo::py::ImportName::kWorkflowStatus).ptr(), status_text.ptr()));
  in.input = Copy(Strict(state, "input"));
  in.output = CopyOutputs(Strict(state, "node_outputs"));
  in.channels = Copy(GetOr(state, "channels", py::dict()));
  in.visits = Copy(GetOr(state, "visits", py::dict()));
  in.created_at = GetOr(state, "created_at", py::float_(0.0));
  in.updated_at = GetOr(state, "updated_at", py::float_(0.0));
  py::dict metadata;
  metadata["waiting_nodes"] = CopyList(GetOr(state, "waiting_nodes", py::list()));
  in.metadata = metadata;
  in.node_states = py::dict();
  in.context = py::none();
  in.checkpoint_id = py::none();
  in.completed_at = py::none();
  in.error = py::none();
  return qo::py::NewInstance(std::move(in));
}

}  // namespace qo::mod::runtime::workflow::checkpoint
