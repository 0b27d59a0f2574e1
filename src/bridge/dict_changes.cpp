#include "bridge/dict_changes.hpp"

#include <algorithm>
#include <vector>

namespace qo::py::internal {

#if PY_VERSION_HEX >= 0x030C0000

namespace {

// The dicts being walked (few: one a large dict under way), leaked as the interpreter may still
// change a watched dict as it ends.
std::vector<WatchedDict*>& Watched() {
  static auto* watched = new std::vector<WatchedDict*>();
  return *watched;
}

// Called before each change of a watched dict (never raises, runs no Python code).
int OnChange(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
  for (WatchedDict* w : Watched()) {
    if (w->dict == dict) ++w->changes;
  }
  return 0;
}

// The package's watcher, added at its first use; -1 when the interpreter had no slot left.
int WatcherId() {
  static int id = [] {
    int got = PyDict_AddWatcher(&OnChange);
    if (got < 0) PyErr_Clear();
    return got;
  }();
  return id;
}

}  // namespace

WatchedDict* WatchDict(PyObject* dict) {
  std::vector<WatchedDict*>& all = Watched();
  for (WatchedDict* w : all) {
    if (w->dict == dict) {
      ++w->walks;
      return w;
    }
  }
  const int id = WatcherId();
  if (id < 0) return nullptr;
  if (PyDict_Watch(id, dict) < 0) {
    PyErr_Clear();
    return nullptr;
  }
  auto* w = new WatchedDict{dict, 1, 0};
  all.push_back(w);
  return w;
}

void UnwatchDict(WatchedDict* watched) {
  if (--watched->walks != 0) return;
  std::vector<WatchedDict*>& all = Watched();
  all.erase(std::find(all.begin(), all.end(), watched));
  if (PyDict_Unwatch(WatcherId(), watched->dict) < 0) PyErr_Clear();
  delete watched;
}

#else

WatchedDict* WatchDict(PyObject*) { return nullptr; }
void UnwatchDict(WatchedDict*) {}

#endif

}  // namespace qo::py::internal
