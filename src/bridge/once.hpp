// A value made once for the process, under the GIL, with no C++ guard held while it is made.
//
//   py::handle frozen = qo::py::Once([] { return qo::py::ImportAttr("dataclasses", "FrozenInstanceError"); });
//   const RecordView& view = *qo::py::Once([] {
//     return std::make_unique<RecordView>(Imported(ImportName::kToolContext), kFields);
//   });
//
// What a function-local static would keep, without the static's guard: C++ holds that guard while
// the initialiser runs, and an initialiser that runs Python code (an import, an attribute, a call,
// a collection that runs a finaliser) may hand the GIL to a second thread, which then waits on the
// guard holding the GIL, and neither moves again. Here the value is made with only the GIL held;
// a thread that finds the slot empty makes one too, the first to finish publishes its own, and the
// others drop theirs and answer the published one. An initialiser that raises publishes nothing,
// and the next call makes it again.
//
// Each lambda expression has a slot of its own (the slot is a static of the template, keyed by the
// lambda's type, constant-initialised, so no guard): a site calls Once with a lambda written there.
// The lambda captures nothing (a static_assert refuses one that does): the slot is the lambda's,
// not the call's, so what a capture held at the first call would make the value every later call
// answers. It names what it needs (an import table row, a function of the file), never a local or
// an argument; a value that depends on an argument is a table keyed by it.
//
// The lambda returns one of:
//   py::object        a new reference, kept (leaked) for the process: a static py::object would be
//                     released after the interpreter is gone;
//   py::handle        an object kept elsewhere; Once takes a reference of its own;
//   std::unique_ptr<T> a C++ object, kept (leaked) for the process; Once answers T*.
//
// Concurrency: needs the GIL (the losers' copies are dropped under it).
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace qo::py {
namespace py = pybind11;

namespace internal {

// What a slot keeps of what the lambda made: the object, or the C++ object a unique_ptr owns.
template <class Made>
struct Kept {
  static_assert(std::is_base_of_v<py::handle, Made>, "Once's lambda returns a py::object, a py::handle or a std::unique_ptr");
  using Type = PyObject;
};
template <class T>
struct Kept<std::unique_ptr<T>> {
  using Type = T;
};

template <class Make>
struct OnceSlot {
  using Made = std::invoke_result_t<Make&>;
  static constexpr bool kObject = std::is_base_of_v<py::handle, Made>;
  using Type = typename Kept<Made>::Type;
  static constinit inline std::atomic<Type*> slot{nullptr};
};

}  // namespace internal

template <class Make>
auto Once(Make make) {
  // The slot is the lambda's type's, not the call's: what a capture holds at the first call would
  // make the value every later call answers, whatever they capture. A value that depends on an
  // argument belongs in a table of its own keyed by that argument.
  static_assert(std::is_empty_v<Make>,
                "Once's lambda captures nothing: the first call's captures would make the value for every call");
  using Slot = internal::OnceSlot<Make>;
  if (auto* kept = Slot::slot.load(std::memory_order_acquire)) {
    if constexpr (Slot::kObject) {
      return py::handle(kept);
    } else {
      return kept;
    }
  }
  // Python code may run here and hand the GIL over: nothing is held but the GIL.
  if constexpr (Slot::kObject) {
    py::object made = py::reinterpret_borrow<py::object>(make());
    PyObject* expected = nullptr;
    if (Slot::slot.compare_exchange_strong(expected, made.ptr(), std::memory_order_acq_rel)) {
      return py::handle(made.release());
    }
    return py::handle(expected);  // another thread's copy came first; `made` is dropped here
  } else {
    auto made = make();
    auto* expected = static_cast<typename Slot::Type*>(nullptr);
    if (Slot::slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return made.release();
    return expected;
  }
}

}  // namespace qo::py
