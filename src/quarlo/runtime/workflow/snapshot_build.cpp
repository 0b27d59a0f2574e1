// Building a snapshot back into Python values (snapshot.hpp).
#include <vector>

#include "bridge/gil_turns.hpp"
#include "bridge/values.hpp"
#include "lib/base/stepped_map.hpp"
#include "quarlo/runtime/workflow/snapshot.hpp"
#include "quarlo/runtime/workflow/snapshot_parts.hpp"

namespace qo::mod::runtime::workflow::snapshot {

using internal::Materialise;

namespace {

class Builder {
 public:
  py::object Build(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNone:
      case Value::Kind::kEmpty:
        return py::none();
      case Value::Kind::kTrue:
        return py::bool_(true);
      case Value::Kind::kFalse:
        return py::bool_(false);
      default:
        break;
    }
    return BuildRest(v);
  }

 private:
  py::object BuildRest(const Value& v);

  qo::SteppedMap<const Node*, py::object> memo_;
  qo::py::GilTurns turns_;  // a large state: threads waiting for the GIL are let in as it is made
};

}  // namespace

py::object Build(const Value& v) {
  // Held by this call: a store that drops the snapshot while the GIL is out (a delete on another
  // thread) leaves its nodes to this build until it ends.
  const Value held = v;
  Builder b;
  return b.Build(held);
}

namespace {

py::object Builder::BuildRest(const Value& v) {
  turns_.Step();
  switch (v.kind()) {
    case Value::Kind::kInt:
      return qo::py::Steal(PyLong_FromLongLong(v.as_int()));
    case Value::Kind::kFloat:
      return qo::py::Steal(PyFloat_FromDouble(v.as_float()));
    case Value::Kind::kObject:
      return py::reinterpret_borrow<py::object>(v.object());
    default:
      break;
  }
  const Node* n = v.node();
  // Only a node held more than once can be met again: one held once is reached through its one
  // holder alone, itself built once. So the memo holds the shared nodes, not every container.
  const bool shared = n->refs > 1;
  if (shared) {
    if (auto it = memo_.find(n); it != memo_.end()) return it->second;
  }
  py::object out;
  switch (n->kind) {
    case Node::Kind::kHeld:
      out = py::reinterpret_borrow<py::object>(n->held);
      break;
    case Node::Kind::kList: {
      PyObject* l = PyList_New(static_cast<Py_ssize_t>(n->vals.size()));
      if (l == nullptr) throw py::error_already_set();
      out = py::reinterpret_steal<py::object>(l);
      if (shared) memo_.emplace(n, out);  // before the items: a list met again inside itself is itself
      for (std::size_t i = 0; i < n->vals.size(); ++i) {
        PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), Build(n->vals[i]).release().ptr());
      }
      return out;
    }
    case Node::Kind::kTuple: {
      std::vector<py::object> items;
      items.reserve(n->vals.size());
      for (const Value& item : n->vals) items.push_back(Build(item));
      PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
      if (t == nullptr) throw py::error_already_set();
      out = py::reinterpret_steal<py::object>(t);
      for (std::size_t i = 0; i < items.size(); ++i) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), items[i].release().ptr());
      break;
    }
    case Node::Kind::kSet: {
      out = qo::py::Steal(PySet_New(nullptr));
      for (const Value& member : n->vals) {
        py::object m = Build(member);
        if (PySet_Add(out.ptr(), m.ptr()) < 0) throw py::error_already_set();
      }
      break;
    }
    case Node::Kind::kDict:
    case Node::Kind::kPatch: {
      std::vector<const Value*> vals;
      Materialise(n, vals);
      out = qo::py::Steal(PyDict_New());
      if (shared) memo_.emplace(n, out);
      const std::vector<PyObject*>& keys = n->keys->keys;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        py::object item = Build(*vals[i]);
        if (PyDict_SetItem(out.ptr(), keys[i], item.ptr()) < 0) throw py::error_already_set();
      }
      return out;
    }
  }
  if (shared) memo_.emplace(n, out);
  return out;
}

}  // namespace

}  // namespace qo::mod::runtime::workflow::snapshot
