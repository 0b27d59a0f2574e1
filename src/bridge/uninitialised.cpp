#include "bridge/uninitialised.hpp"

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/copies.hpp"

namespace qo::py {
namespace py = pybind11;
// A named namespace rather than an anonymous one: bridge files are compiled together in unity builds.
namespace uninitialised_internal {

// pybind11 allocates a missing value through the type's `operator_new(size)`, which is told nothing
// of the type. One refusing function per guarded class (a slot of a fixed table) tells which class
// to name; the package binds about nine hundred classes, so the table leaves ample room, and a class
// past its end is still refused, only without its name.
constexpr std::size_t kSlots = 4096;

std::vector<PyTypeObject*>& Guarded() {
  static auto* types = new std::vector<PyTypeObject*>();  // slot -> class, kept for the process
  return *types;
}

[[noreturn]] void Refuse(std::size_t slot) {
  const std::vector<PyTypeObject*>& types = Guarded();
  std::string name = slot < types.size() ? types[slot]->tp_name : "quarlo object";
  throw py::type_error(name + " instance is not initialised (its __init__ was not called)");
}

template <std::size_t kSlot>
void* RefuseSlot(std::size_t) {
  Refuse(kSlot);
}

void* RefuseUnnamed(std::size_t) { Refuse(kSlots); }

using OperatorNew = void* (*)(std::size_t);

template <std::size_t... kSlot>
constexpr std::array<OperatorNew, sizeof...(kSlot)> MakeTable(std::index_sequence<kSlot...>) {
  return {&RefuseSlot<kSlot>...};
}

constexpr std::array<OperatorNew, kSlots> kTable = MakeTable(std::make_index_sequence<kSlots>());

// Whether `type` is one of the package's classes (pybind11's registry is shared with any other
// extension built on the same pybind11, whose classes are left as they are).
bool OwnClass(PyTypeObject* type) {
  PyObject* module = PyDict_GetItemString(type->tp_dict, "__module__");  // borrowed
  if (module == nullptr || !PyUnicode_Check(module)) return false;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(module, &size);
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  std::string_view name(text, static_cast<std::size_t>(size));
  return name == "quarlo" || name.substr(0, 7) == "quarlo.";
}

template <class Map>
void GuardAll(const Map& registered, std::unordered_set<const py::detail::type_info*>& seen) {
  for (const auto& entry : registered) {
    py::detail::type_info* info = entry.second;
    if (!seen.insert(info).second) continue;
    if (!OwnClass(info->type)) continue;
    std::vector<PyTypeObject*>& types = Guarded();
    if (types.size() < kSlots) {
      info->operator_new = kTable[types.size()];
      types.push_back(info->type);
    } else {
      info->operator_new = &RefuseUnnamed;
    }
    GuardCopies(info->type);
  }
}

}  // namespace uninitialised_internal

void GuardUninitialisedInstances() {
  static auto* seen = new std::unordered_set<const py::detail::type_info*>();
  static std::size_t global_count = 0;
  static std::size_t local_count = 0;
  const auto& global = py::detail::get_internals().registered_types_cpp;
  const auto& local = py::detail::get_local_internals().registered_types_cpp;
  if (global.size() != global_count) {
    uninitialised_internal::GuardAll(global, *seen);
    global_count = global.size();
  }
  if (local.size() != local_count) {
    uninitialised_internal::GuardAll(local, *seen);
    local_count = local.size();
  }
}

}  // namespace qo::py
