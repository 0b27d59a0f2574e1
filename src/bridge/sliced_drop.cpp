// DropSliced: a task that takes a large value apart a unit at a time (see sliced_drop.hpp).
//
// Concurrency: event loop thread, GIL held.
#include "bridge/sliced_drop.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "bridge/async.hpp"
#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/imports.hpp"
#include "bridge/refs.hpp"

namespace qo::py {

namespace {

// Items let go per unit: a few tens of microseconds of work.
constexpr std::size_t kUnitItems = 512;
// Room a list being emptied gives back at a time (a quarter of a megabyte).
constexpr Py_ssize_t kShrinkItems = 32 * 1024;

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
        budget -= Shorten(top, budget);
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
  // Lets go of the last items of `list` (nothing else holds it), `budget` of them at most, and
  // gives back its room as it empties, a bounded amount at a time: a list's room shrunk by half at
  // once (as deleting a slice does) gives megabytes back to the system in one step. Returns the
  // items let go.
  std::size_t Shorten(PyObject* list, std::size_t budget) {
    auto* l = reinterpret_cast<PyListObject*>(list);
    const Py_ssize_t n = Py_SIZE(l);
    const Py_ssize_t k = std::min<Py_ssize_t>({n, static_cast<Py_ssize_t>(budget), static_cast<Py_ssize_t>(kUnitItems)});
    PyObject* items[kUnitItems];
    std::copy_n(l->ob_item + (n - k), k, items);
    Py_SET_SIZE(l, n - k);  // the list is whole before any item goes (an item's finaliser may look at it)
    for (Py_ssize_t i = k; i-- > 0;) {
      Adopt(items[i]);
      Py_DECREF(items[i]);
    }
    const Py_ssize_t size = Py_SIZE(l);
    if (l->allocated - size >= kShrinkItems) {
      // Down by kShrinkItems, the items left kept.
      const Py_ssize_t room = l->allocated - kShrinkItems;
      if (room == 0) {
        PyMem_Free(l->ob_item);
        l->ob_item = nullptr;
      } else if (auto* shrunk = static_cast<PyObject**>(
                     PyMem_Realloc(l->ob_item, static_cast<std::size_t>(room) * sizeof(PyObject*)))) {
        l->ob_item = shrunk;
      } else {
        PyErr_Clear();
        return static_cast<std::size_t>(k);
      }
      l->allocated = room;
    }
    return static_cast<std::size_t>(k);
  }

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

// Items let go between two offers of the GIL in a let-go done in place.
constexpr std::size_t kInPlaceUnitItems = 128;

}  // namespace

void DropInSteps(PyObject* value) noexcept {
  if (value == nullptr) return;
  if (Py_REFCNT(value) != 1 || !(PyDict_CheckExact(value) || PyList_CheckExact(value))) {
    Py_DECREF(value);
    return;
  }
  PyObject *type = nullptr, *error = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &error, &tb);
  {
    Pile pile(DropBlocks{{value}});
    while (!pile.empty()) {
      pile.Unit(kInPlaceUnitItems);
      PyErr_Clear();  // a finaliser's error is reported by the interpreter; none is kept here
      internal::OfferAfterFrees();
    }
  }
  PyErr_Clear();
  PyErr_Restore(type, error, tb);
}

void internal::DropFieldInSteps(py::object& field) noexcept { DropInSteps(field.release().ptr()); }


void DropSliced(DropBlocks values) noexcept {
  PyObject *type = nullptr, *error = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &error, &tb);
  {
    // Dropped at once when it cannot be handed to a task (no loop, the interpreter finalising, no
    // memory for the task).
    Pile pile(std::move(values));
    try {
      PyObject* get_loop = qo::py::Once([&] { return ImportAttr("asyncio", "_get_running_loop"); }).ptr();
      py::object loop = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(get_loop));
      if (!loop) throw py::error_already_set();
      if (!loop.is_none() && !IsFinalizing()) {
        PyObject* tasks = Once([] { return Steal(PySet_New(nullptr)); }).ptr();  // the drops under way; kept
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
