// DropSliced: a task that takes a large value apart a unit at a time (see sliced_drop.hpp).
//
// Concurrency: event loop thread, GIL held.
#include "bridge/sliced_drop.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "bridge/async.hpp"
#include "bridge/imports.hpp"

namespace qo::py {

namespace {

// Items let go per unit: a few tens of microseconds of work.
constexpr std::size_t kUnitItems = 512;

// The references still to let go, each owned here: the blocks given, then the containers found in
// them (the latest found last, taken first).
class Pile {
 public:
  explicit Pile(DropBlocks given) : given_(std::move(given)) {}
  Pile(Pile&& o) noexcept : given_(std::move(o.given_)), held_(std::move(o.held_)) {}
  Pile(const Pile&) = delete;
  Pile& operator=(const Pile&) = delete;
  // What is left goes at once (the task was cancelled, its loop closing).
  ~Pile() {
    for (PyObject* o : held_) Py_DECREF(o);
    for (std::vector<PyObject*>& block : given_) {
      for (PyObject* o : block) Py_XDECREF(o);
    }
  }

  bool empty() const { return held_.empty() && given_.empty(); }

  // Lets go of about `budget` items, the innermost containers first.
  void Unit(std::size_t budget) {
    while (budget > 0 && (!held_.empty() || !given_.empty())) {
      if (held_.empty()) {
        // The next reference given: a container to take apart, or a value let go at once.
        std::vector<PyObject*>& block = given_.back();
        if (block.empty()) {
          given_.pop_back();
          continue;
        }
        PyObject* next = block.back();
        block.pop_back();
        --budget;
        if (next == nullptr) continue;
        Adopt(next);
        Py_DECREF(next);
        continue;
      }
      const std::size_t at = held_.size() - 1;
      PyObject* top = held_[at];
      const bool alone = Py_REFCNT(top) == 1;
      if (alone && PyList_CheckExact(top) && PyList_GET_SIZE(top) > 0) {
        const Py_ssize_t n = PyList_GET_SIZE(top);
        const Py_ssize_t k = std::min<Py_ssize_t>(n, static_cast<Py_ssize_t>(budget));
        for (Py_ssize_t i = n - k; i < n; ++i) Adopt(PyList_GET_ITEM(top, i));
        if (PyList_SetSlice(top, n - k, n, nullptr) < 0) DropNow(at);
        budget -= static_cast<std::size_t>(k);
      } else if (alone && PyDict_CheckExact(top) && PyDict_GET_SIZE(top) > 0) {
        static PyObject* popitem = PyUnicode_InternFromString("popitem");  // kept for the process
        for (; budget > 0 && PyDict_GET_SIZE(top) > 0; --budget) {
          PyObject* pair = popitem == nullptr ? nullptr : PyObject_CallMethodNoArgs(top, popitem);
          if (pair == nullptr) {
            DropNow(at);
            break;
          }
          Adopt(PyTuple_GET_ITEM(pair, 1));
          Py_DECREF(pair);
        }
      } else {
        held_.pop_back();
        Py_DECREF(top);
        --budget;
      }
    }
  }

 private:
  // Takes `item`, which its container is about to let go, when it is a container of its own that
  // nothing else holds: it is taken apart in later units rather than freed whole with its parent.
  void Adopt(PyObject* item) {
    if (Py_REFCNT(item) != 1) return;
    const bool list = PyList_CheckExact(item) && PyList_GET_SIZE(item) > 0;
    const bool dict = PyDict_CheckExact(item) && PyDict_GET_SIZE(item) > 0;
    if (!list && !dict) return;
    held_.push_back(Py_NewRef(item));
  }

  // A container that could not be taken apart (no memory for the step): dropped whole.
  void DropNow(std::size_t at) {
    PyErr_Clear();
    PyObject* o = held_[at];
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at));
    Py_DECREF(o);
  }

  DropBlocks given_;
  std::vector<PyObject*> held_;
};

Task<void> TakeApart(Pile pile) {
  LoopSlicer slicer;
  while (!pile.empty()) {
    pile.Unit(kUnitItems);
    co_await slicer.Pass();
  }
}

}  // namespace

void DropSliced(DropBlocks values) noexcept {
  PyObject *type = nullptr, *error = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &error, &tb);
  {
    // Dropped at once when it cannot be handed to a task (no loop, the interpreter finalising, no
    // memory for the task).
    Pile pile(std::move(values));
    try {
      static PyObject* get_loop = ImportAttr("asyncio", "_get_running_loop").ptr();
      py::object loop = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(get_loop));
      if (!loop) throw py::error_already_set();
      if (!loop.is_none() && !IsFinalizing()) {
        static PyObject* tasks = PySet_New(nullptr);  // the drops under way; kept for the process
        if (tasks == nullptr) throw py::error_already_set();
        py::object coro = TakeApart(std::move(pile)).ToPython("drop");
        py::object task = loop.attr("create_task")(coro);
        if (PySet_Add(tasks, task.ptr()) < 0) throw py::error_already_set();
        task.attr("add_done_callback")(py::handle(tasks).attr("discard"));
      }
    } catch (...) {
      StopIfThreadEnded();
      PyErr_Clear();
    }
  }
  PyErr_Clear();
  PyErr_Restore(type, error, tb);
}

}  // namespace qo::py
