// The swarm session manager as the swarm manager reaches it from C++: when its session component is
// exactly an InMemorySessionManager, collaboration stores and lists sessions here without a Python
// call.
//
// Concurrency: event loop thread, GIL held. Nothing here suspends.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::session {
namespace py = pybind11;

struct SessionStore;

// The store of `obj` when obj's type is exactly InMemorySessionManager; null otherwise.
SessionStore* AsExactSessionManager(py::handle obj);

// create(session, tenant=tenant) and list_sessions(status, tenant=tenant).
void CreateSession(SessionStore& s, py::handle session, py::handle tenant);
py::list ListSessions(SessionStore& s, py::handle status, py::handle tenant);

}  // namespace qo::mod::swarm::session
