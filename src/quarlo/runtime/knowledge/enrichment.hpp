// The EnrichedChunk record's C++ form, for the ingest pipeline, which fills `embedding`.
//
// Concurrency: needs the GIL.
#pragma once

#include "quarlo/runtime/knowledge/contracts/models.hpp"

namespace qo::knowledge {

struct EnrichedChunk : KnowledgeChunk {
  py::object language, entities, keywords, content_type, embedding;
};

}  // namespace qo::knowledge
