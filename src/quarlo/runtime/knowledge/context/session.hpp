// Knowledge sessions for the modules that record into one from C++ (the context builder): the
// session's state and whether an object is exactly a built-in session.
//
// Concurrency: event loop thread, GIL held; sessions are not guarded for use from other threads.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::context::session {
namespace py = pybind11;

struct Session {
  py::object session_id, conversation_id, user_id, max_tokens, state;
  py::list history;
};

// The record-keeping of KnowledgeSession.track_retrieval on a built-in session.
void TrackRetrieval(Session& session, py::handle query, py::handle chunk_ids, py::handle sources, py::handle strategy,
                    py::handle tokens_used);

}  // namespace qo::mod::runtime::knowledge::context::session
