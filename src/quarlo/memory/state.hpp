// Typed state of the memory package's plain classes (bridge/typed_state.hpp): a state struct holds
// its Python members, and the class lists them once, in MakeStateClass, which gives the collector's
// Traverse and Clear; the private names a class shows are properties over those members, read-only
// or, where callers replace a collaborator, assignable.
//
//   struct ReindexState {
//     py::object read_repo, write_repo, embedder;
//   };
//   py::object cls = qo::py::MakeStateClass<ReindexState, &ReindexState::read_repo, &ReindexState::write_repo,
//                                           &ReindexState::embedder>(m, "EmbeddingReindexer", doc);
//   state::Field(cls, "_read_repo", &ReindexState::read_repo, "doc");         // read-only
//   state::Assignable(cls, "_log", &GcState::log, "doc");                     // read and assigned
//
// Clear sets every listed py::object to None (never null), so a method that runs on an instance the
// collector is taking apart meets None, as it would meet a plain attribute set to None, and never a
// null object.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"

namespace qo::mod::memory::state {
namespace py = pybind11;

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
