// The RAG retrieval candidate of quarlo.interfaces.rag.adapter, for the adapters and rerankers
// that build or read it.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::interfaces::rag::adapter {

struct RetrievalCandidate {
  pybind11::object content, score, source_id, document_id, metadata;
};

// A new RetrievalCandidate.
inline pybind11::object NewCandidate(pybind11::object content, pybind11::object score, pybind11::object source_id,
                                     pybind11::object document_id, pybind11::object metadata) {
  return qo::py::NewInstance(RetrievalCandidate{std::move(content), std::move(score), std::move(source_id),
                                                std::move(document_id), std::move(metadata)});
}

}  // namespace qo::mod::interfaces::rag::adapter
