// Unicode character rules shared by every area that reads text the way the host language does:
// full lower-casing (str.lower), white space (str.isspace, str.split) and word characters (the \w
// of the host's regular expressions).
//
// Concurrency: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qo::text {

// Full Unicode lower-case mapping (a character may map to several; final sigma in context).
std::string Lower(std::string_view utf8);

// Lower(utf8) written into `out` (replacing what it held), reusing its storage: for callers that
// lower many texts in turn.
// REQUIRES: `out` does not alias `utf8`.
void LowerInto(std::string_view utf8, std::string& out);

// True for the characters the host's str.isspace accepts.
bool IsSpace(char32_t c);

// True for a word character of the pattern \w: a letter, a character with a numeric type, or "_".
bool IsWordChar(char32_t c);

// `utf8` without leading and trailing white space (str.strip()); bytes that are not well-formed
// UTF-8 are not white space.
std::string_view StripSpace(std::string_view utf8);

// Splits at runs of white space; no empty words.
std::vector<std::string> SplitWhitespace(std::string_view utf8);

}  // namespace qo::text
