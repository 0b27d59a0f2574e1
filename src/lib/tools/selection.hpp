// Okapi BM25 ranking of tool descriptions against a free-text query, and the registry's plain
// keyword search. Each document is the list of word tokens of a tool's name, description and tags;
// nothing is indexed between calls.
//
// Concurrency: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace qo::selection {

inline constexpr double kK1 = 1.5;
inline constexpr double kB = 0.75;

// Lower-cases `utf8` with the full Unicode mapping and returns its maximal runs of word characters
// (letters, characters with a numeric type, "_"), in order, duplicates kept: the shared word runs
// (qo::text::Words), so a tool's words match the ones the other rankers index.
std::vector<std::string> Tokenize(std::string_view utf8);

// The text fields of one document (name, description, tags), already stripped of non-texts.
using DocumentFields = std::vector<std::string>;

struct Ranked {
  size_t index;  // position in the input
  double score;
};

// Thrown when the query has no token.
class EmptyQuery : public qo::Error {
 public:
  EmptyQuery() : qo::Error(qo::ErrorKind::kInvalidArgument, "selection query is empty") {}
};

// Ranks the documents (fields joined by single spaces, then tokenized) against the query; keeps
// those with a positive score, best first, equal scores in input order, cut to `top_k` as a
// prefix (a negative `top_k` drops that many from the end). Throws EmptyQuery.
std::vector<Ranked> Rank(std::string_view query, const std::vector<DocumentFields>& documents,
                         std::optional<int64_t> top_k);

// For each text, whether any word of `query` (lower-cased, split at white space) occurs in the
// lower-cased text as a substring. An empty word list matches nothing.
std::vector<bool> KeywordMatches(std::string_view query, const std::vector<std::string>& texts);

}  // namespace qo::selection
