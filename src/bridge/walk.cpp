/*
 * A loop over a stack of owned references stands in for recursion: each pass pops one container,
 * drops it if its address was seen, consults `enter`, calls `visit` on a dict, then pushes the
 * child containers.
 */
#include "bridge/walk.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

namespace qo::py {

namespace {

bool IsContainer(PyObject* p) { return PyDict_Check(p) || PyList_Check(p) || PyTuple_Check(p); }

}  // namespace

void WalkDicts(py::handle root, const std::function<void(py::handle dict)>& visit,
               const std::function<bool(py::handle container)>* enter) {
  // Every container visited is held until the walk ends, so that no identity is reused meanwhile.
  std::vector<py::object> held;
  std::unordered_set<PyObject*> seen;
  std::vector<py::object> stack;
  std::vector<py::object> children;
  if (IsContainer(root.ptr())) stack.push_back(py::reinterpret_borrow<py::object>(root));
  while (!stack.empty()) {
    py::object node = std::move(stack.back());
    stack.pop_back();
    PyObject* p = node.ptr();
    // Tested on popping, since a container reachable twice can be on the stack twice before its
    // first visit.
    if (!seen.insert(p).second) continue;
    held.push_back(node);
    if (enter != nullptr && !(*enter)(node)) continue;
    children.clear();
    if (PyDict_Check(p)) {
      // Runs before the values are read, so the walk follows the dict as `visit` leaves it and no
      // callback can resize it during PyDict_Next.
      visit(node);
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      Py_ssize_t pos = 0;
      while (PyDict_Next(p, &pos, &key, &value)) {
        if (IsContainer(value)) children.push_back(py::reinterpret_borrow<py::object>(value));
      }
    } else if (PyList_Check(p)) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(p); ++i) {
        PyObject* item = PyList_GET_ITEM(p, i);
        if (IsContainer(item)) children.push_back(py::reinterpret_borrow<py::object>(item));
      }
    } else {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(p); ++i) {
        PyObject* item = PyTuple_GET_ITEM(p, i);
        if (IsContainer(item)) children.push_back(py::reinterpret_borrow<py::object>(item));
      }
    }
    // The last entry pushed is popped first: for children [a, b], b goes on before a, so a and
    // everything under it come first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

}  // namespace qo::py
