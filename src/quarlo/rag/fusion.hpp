// The fusion engine of quarlo.rag.fusion for the orchestrator and agentic retrieval.
//
// Concurrency: event loop thread, GIL held; never suspends.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::rag::fusion {

// FusionEngine.fuse(candidates_by_provider, strategy) on the built-in engine.
pybind11::list Fuse(pybind11::handle candidates_by_provider, pybind11::handle strategy);

}  // namespace qo::mod::rag::fusion
