// The contradiction signal between two memory texts, shared by quarlo.memory.contradiction, the
// intelligence engine and the memory graph: one side's tokens and negation test are worked out once
// and reused against many others.
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::memory::contradiction {
namespace py = pybind11;

// One text of a comparison, with its token set made on first need.
class Side {
 public:
  Side(py::object content, py::object embedding) : content_(std::move(content)), embedding_(std::move(embedding)) {}
  const py::object& content() const { return content_; }
  const py::object& embedding() const { return embedding_; }
  const py::object& Tokens();  // set(content.lower().split())

 private:
  py::object content_, embedding_, tokens_;
};

// contradiction_signal(a.content, b.content, a.embedding, b.embedding): a ContradictionSignal or
// None. Needs the quarlo.memory.contradiction module to have been imported.
py::object Signal(Side& a, Side& b);

}  // namespace qo::mod::memory::contradiction
