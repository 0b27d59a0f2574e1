// The basic chunk enrichment of knowledge ingest: tf-idf keywords over a batch of chunks, a coarse
// content type, and capitalised phrases as entities, with the Unicode word class of the host's
// regular expressions.
//
// Concurrency: pure functions; any thread, no Python. BatchKeywords and DescribeBatch use the
// pooled helper threads for large batches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/stepped_map.hpp"

namespace qo::knowledge {

// Up to `top_n` terms of `tokens` (longer than two characters and not all digits), ranked by
// count x idf weight (stable: equal scores keep their first-occurrence order), whose score is
// above 0.15. Empty when `idf` is null.
std::vector<std::string> ExtractKeywords(const std::vector<std::string>& tokens,
                                         const qo::SteppedMap<std::string, double>* idf, long top_n);

// ExtractKeywords for every chunk of a batch with the idf weights of the batch itself
// (qo::memory::IdfWeights over `tokens`), in one pass over interned terms; the same result as
// building the weights and calling ExtractKeywords chunk by chunk.
std::vector<std::vector<std::string>> BatchKeywords(const std::vector<std::vector<std::string>>& tokens, long top_n);

// What the basic enrichment finds in each chunk of a batch: BatchKeywords over the chunks' tokens
// (qo::memory::Tokenize) when `with_keywords`, else no keywords; DetectContentType; ExtractEntities.
// Large batches are shared out on the pooled helper threads of lib/parallel/pool.hpp.
struct BatchDescription {
  std::vector<std::vector<std::string>> keywords, entities;
  std::vector<const char*> types;  // static texts
};
BatchDescription DescribeBatch(const std::vector<std::string>& texts, long top_n, bool with_keywords);

// "CODE" when \b(def|class|import|from|function|const|let|var)\b matches, "TABLE" for a "|" or a
// tab, else "TEXT".
const char* DetectContentType(std::string_view utf8);

// The distinct matches of \b[A-Z][a-z]+(?:\s+[A-Z][a-z]+)*\b, in order of first occurrence.
std::vector<std::string> ExtractEntities(std::string_view utf8);

}  // namespace qo::knowledge
