// A new Python object of a bound class from a C++ value, without pybind11's type lookup by name on
// every call (which dominates where records are made per item or per request).
//
//   return qo::py::NewInstance(PromptSegment{content, priority, estimate});
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <typeindex>
#include <utility>

#include "bridge/record_storage.hpp"

namespace qo::py {

// A new instance of the class bound for T holding `value` (moved in); a record class's instance is
// made directly by the record kit (record_storage.hpp). Raises when T's class is not bound (yet);
// the type lookup is cached once it is.
template <class T>
pybind11::object NewInstance(T&& value) {
  using V = std::remove_cvref_t<T>;
  if (internal::RecordStorage<V>::type != nullptr) {  // a record class: the value goes inside the object
    V moved(std::forward<T>(value));
    return internal::RecordStorage<V>::New(std::move(moved));
  }
  static const pybind11::detail::type_info* info = nullptr;
  if (info == nullptr) {
    info = pybind11::detail::get_type_info(std::type_index(typeid(V)));
    if (info == nullptr) {  // the class is not bound (yet): pybind11 sets its "Unregistered type" error
      pybind11::object made = pybind11::cast(std::forward<T>(value));
      if (!made) throw pybind11::error_already_set();
      return made;
    }
  }
  V moved(std::forward<T>(value));
  return pybind11::reinterpret_steal<pybind11::object>(pybind11::detail::type_caster_generic::cast(
      &moved, pybind11::return_value_policy::move, pybind11::handle(), info, nullptr,
      [](const void* p) -> void* { return new V(std::move(*const_cast<V*>(static_cast<const V*>(p)))); }));
}

}  // namespace qo::py
