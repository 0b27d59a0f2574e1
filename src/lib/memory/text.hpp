// Text kernels of memory search: lower-casing, normalising and tokenising with the Unicode word
// class (letters Lu Ll Lt Lm Lo, numbers Nd Nl No, underscore) and white-space class of the host's
// regular expressions, keyword overlap and inverse document frequencies.
//
// Concurrency: pure functions on their arguments; any thread, no Python.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/text/words.hpp"

namespace qo::memory {

// Lower-cases (full Unicode mapping, final sigma), replaces every character that is neither a word
// character nor white space by one space, collapses white-space runs to one space and trims.
std::string Normalize(std::string_view utf8);

// The maximal runs of word characters of the lower-cased text, left to right, repeats included
// (qo::text::Words: memory's tokens are the shared word runs).
inline std::vector<std::string> Tokenize(std::string_view utf8) { return qo::text::Words(utf8); }

// The maximal runs of word characters of an already lower-cased text, as views into it.
using qo::text::WordViews;

// Share of `query_tokens` (repeats counted) found among the tokens of `content`; 0 when empty.
double TokenOverlapScore(const std::vector<std::string>& query_tokens, std::string_view content);

// IDF weights: for each token, in order of first occurrence, max(0, ln(1 + (n - df + 0.5) / (df + 0.5)))
// where df counts every entry of every document's collection (a token repeated within one
// collection counts each time) and n is the number of documents.
std::vector<std::pair<std::string, double>> IdfFromCollections(const std::vector<std::vector<std::string>>& docs);

// Same, with each document's tokens made distinct first (first occurrence order kept).
std::vector<std::pair<std::string, double>> IdfWeights(const std::vector<std::vector<std::string>>& docs);

}  // namespace qo::memory
