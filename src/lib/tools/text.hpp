// Unicode text helpers of the tool model: full lower-casing, white-space splitting and the
// registry's keyword search over descriptor texts, with the host language's character rules
// (str.lower, str.split, str.isalnum).
//
// Concurrency: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qo::text {

// Full Unicode lower-case mapping (a character may map to several; final sigma in context).
std::string Lower(std::string_view utf8);

// True for the characters the host's str.isspace accepts.
bool IsSpace(char32_t c);

// True for a word character of the pattern \w: a letter, a character with a numeric type, or "_".
bool IsWordChar(char32_t c);

// Splits at runs of white space; no empty words.
std::vector<std::string> SplitWhitespace(std::string_view utf8);

// For each text, whether any word of `query` (lower-cased, split at white space) occurs in the
// lower-cased text as a substring. An empty word list matches nothing.
std::vector<bool> KeywordMatches(std::string_view query, const std::vector<std::string>& texts);

}  // namespace qo::text
