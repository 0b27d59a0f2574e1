// The Python-free text work of prompt building. Texts are UTF-8 (lone surrogates may appear in their
// three-byte form, as Python's "surrogatepass" writes them); lengths and cuts count code points.
//
// Concurrency: pure functions, any thread, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qo::prompt {

// The token estimate of a text of `code_points` characters: code_points / 4, never below 1.
inline int64_t EstimateTokens(int64_t code_points) {
  int64_t n = code_points / 4;
  return n < 1 ? 1 : n;
}

// The eight lines of grounding rules around the refusal `marker` (joined by '\n').
std::string BuildGroundingRules(std::string_view marker);

// True for the 29 white-space code points of the prompt rules (Python's str.isspace set).
bool IsPromptSpace(char32_t c);

// Runs of three or more '\n' become two, runs of two or more ' ' become one, then white space is
// trimmed from both ends.
std::string NormalizeWhitespace(std::string_view utf8);

// The number of code points to keep when a text of `length` code points whose estimate is
// `token_count` is cut to `max_tokens`: length * (max_tokens / token_count), truncated toward zero,
// ratio first and product second, both in double precision. Never below 0.
int64_t KeptLength(int64_t length, int64_t max_tokens, int64_t token_count);

// Grades of the share of tokens an optimisation removed.
enum class QualityGrade { kNone, kMinimal, kModerate, kSignificant };

// 0 tokens before: none; else by 1 - after/before: <= 0.1 none, <= 0.25 minimal, <= 0.5 moderate,
// above significant.
QualityGrade AssessQuality(int64_t before, int64_t after);

}  // namespace qo::prompt
