// The streamed chunk record of quarlo.rag.streaming, for the orchestrator's stream.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::rag::streaming {

struct RAGStreamChunk {
  pybind11::object content, delta, finished, sources, metadata;
};

}  // namespace qo::mod::rag::streaming
