// Typed state of the memory package's plain classes (bridge/typed_state.hpp): a state struct lists
// its members once, in Fields(), and gets the collector's Traverse and Clear from ObjectFields; the
// private names a class shows are properties over those members, read-only or, where callers
// replace a collaborator, assignable.
//
//   struct ReindexState : state::ObjectFields<ReindexState> {
//     py::object read_repo, write_repo, embedder;
//     auto Fields() { return std::tie(read_repo, write_repo, embedder); }
//   };
//   py::object cls = qo::py::MakeStateClass<ReindexState>(m, "EmbeddingReindexer", doc);
//   state::Field(cls, "_read_repo", &ReindexState::read_repo, "doc");         // read-only
//   state::Assignable(cls, "_log", &GcState::log, "doc");                     // read and assigned
//
// Clear sets every Python member to None (never null), so a method that runs on an instance the
// collector is taking apart meets None, as it would meet a plain attribute set to None, and never a
// null object.
//
// Concurrency: needs the GIL.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"

namespace qo::mod::memory::state {
namespace py = pybind11;

namespace internal {

template <class M>
int VisitField(const M& field, visitproc visit, void* arg) {
  if constexpr (std::is_base_of_v<py::handle, M>) {
    if (field.ptr() != nullptr) return visit(field.ptr(), arg);
  }
  return 0;
}

template <class M>
void ClearField(M& field) {
  if constexpr (std::is_base_of_v<py::handle, M>) {
    M dropped = std::move(field);
    field = py::reinterpret_borrow<M>(Py_None);
  }
}

}  // namespace internal

// Traverse and Clear over the members Derived::Fields() ties (Python objects are visited and cleared;
// other members are left alone).
template <class Derived>
struct ObjectFields {
  int Traverse(visitproc visit, void* arg) const {
    int rc = 0;
    std::apply([&](const auto&... f) { ((rc = rc != 0 ? rc : internal::VisitField(f, visit, arg)), ...); },
               const_cast<Derived&>(static_cast<const Derived&>(*this)).Fields());
    return rc;
  }
  void Clear() {
    std::apply([](auto&... f) { (internal::ClearField(f), ...); }, static_cast<Derived&>(*this).Fields());
  }
};

// The state of `self` (TypeError for an instance whose __init__ never ran).
template <class T>
T& Of(py::handle self) {
  return qo::py::State<T>(self);
}

// A read-only property `name` giving the member.
template <class T, class M>
void Field(py::handle cls, const char* name, M T::*member, const char* doc) {
  qo::py::DefStateProperty(cls, name, member, doc);
}

// A property `name` giving the member and replacing it on assignment.
template <class T>
void Assignable(py::handle cls, const char* name, py::object T::*member, const char* doc) {
  py::object get = qo::py::MakeFast(name, [member](py::handle self) -> py::object {
    return qo::py::State<T>(self).*member;
  });
  py::object set = qo::py::MakeFast(name, [member](py::handle self, py::handle value) {
    qo::py::State<T>(self).*member = py::reinterpret_borrow<py::object>(value);
  });
  py::object prop = qo::py::Imported(qo::py::ImportName::kBuiltinsProperty)(get, set, py::none(),
                                                                doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()));
  py::setattr(cls, name, prop);
}

}  // namespace qo::mod::memory::state
