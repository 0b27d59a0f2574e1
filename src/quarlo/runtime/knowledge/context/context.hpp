// The knowledge context builder for the search pipeline, which builds a context from C++.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::context::builder {
namespace py = pybind11;

// build(retrieval_result, citation_format, budget, session) of `builder`: computed in C++ for the
// built-in DefaultKnowledgeContextBuilder without a session (no suspension), else awaited through
// the object.
qo::py::Task<py::object> Build(py::object builder, py::object retrieval_result, py::object citation_format,
                               py::object budget, py::object session);

}  // namespace qo::mod::runtime::knowledge::context::builder
