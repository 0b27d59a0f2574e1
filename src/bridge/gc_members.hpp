// The collector's view of a C++ state: how Traverse and Clear are made for the pybind11 classes of
// class.hpp (GcType, GcMembers) and the plain classes of typed_state.hpp (MakeStateClass).
//
// A state whose Python objects are plain members names them once, and both slots come from that
// list: a member added to the state and to the list is visited and cleared alike, so none can be
// visited and left uncleared, or held and never visited. A state holding objects inside containers
// or other structures writes its own `int Traverse(visitproc, void*) const` and `void Clear()`.
//
// Concurrency: called by the collector, with the GIL held (a clear may let other threads have it
// while it lets go of a large container, as a finaliser run by the clear may).
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <utility>

#include "bridge/sliced_drop.hpp"

namespace qo::py {
namespace py = pybind11;

namespace internal {

template <class T>
int TraverseState(const T& state, visitproc visit, void* arg) {
  return state.Traverse(visit, arg);
}
template <class T>
void ClearState(T& state) {
  state.Clear();
}

template <class T, auto Member>
using MemberType = std::remove_cvref_t<decltype(std::declval<T&>().*Member)>;

template <class T, auto... Members>
inline constexpr bool kHoldsReferences = (std::is_base_of_v<py::object, MemberType<T, Members>> && ...);

template <class T, auto... Members>
int TraverseMembers(const T& state, visitproc visit, void* arg) {
  int rc = 0;
  ((rc = rc != 0 ? rc : ((state.*Members) ? visit((state.*Members).ptr(), arg) : 0)), ...);
  return rc;
}

// The member's reference, taken out: the member is left as None (a py::object) or its type's empty
// value (an empty py::list, py::dict, py::str, ...), so that code reaching a cleared state finds a
// value of the member's type, never a null reference; a type without an empty value (py::type) is
// left null.
template <class M>
M TakeMember(M& member) {
  if constexpr (std::is_same_v<M, py::object>) {
    return std::exchange(member, py::none());
  } else if constexpr (std::is_default_constructible_v<M>) {
    return std::exchange(member, M());
  } else {
    return std::move(member);
  }
}

template <class T, auto... Members>
void ClearMembers(T& state) {
  // Every member is emptied before any taken reference is dropped, so code run by a drop (a __del__,
  // a weakref callback) never sees a half-cleared state. A member holding the state's large
  // containers (a store's buckets) is then taken apart as its destructor takes it apart, with
  // threads waiting for the GIL let in (DropInSteps); any other value goes as it would.
  py::object taken[] = {py::object(TakeMember(state.*Members))...};
  for (py::object& o : taken) DropInSteps(o.release().ptr());
}

}  // namespace internal
}  // namespace qo::py
