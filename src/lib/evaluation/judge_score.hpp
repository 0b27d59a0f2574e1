// Reads a score in [0.0, 1.0] from the free-text reply of a judge model.
//
// Two patterns, compiled once per process, with the semantics of Python's `re` on str patterns
// (leftmost match, alternatives in order, greedy repetition; \d any Unicode decimal digit, \s any
// character for which str.isspace() is true):
//   value  = (-?(?:\d+(?:\.\d+)?|\.\d+))(?:\s*/\s*(\d+(?:\.\d+)?|\.\d+))?(%)?
//   score  = (?:score|rating|relevance|faithfulness)\s*[:=]\s*<value>, case-insensitive
//   float  = <value>
// The first usable keyword value wins; otherwise the first value anywhere; a fraction with a zero
// denominator is unusable. A percentage is divided by 100 (ignored after a fraction). The value is
// clamped: min(1.0, v) then max(0.0, that), so NaN reads 1.0. Numbers in other scripts' digits are
// read by their digit values; a digit string too long for a double reads as infinity.
//
// Concurrency: pure functions over immutable compiled patterns; any thread, at once.
#pragma once

#include <optional>
#include <string_view>

namespace qo::evaluation {

// The score of a reply given as code points, or nullopt when the reply holds no usable value.
// Surrogate code points (lone surrogates of a Python str) are accepted and match nothing.
std::optional<double> ParseJudgeScore(std::u32string_view reply);

// The same for UTF-8 text (malformed sequences match nothing).
std::optional<double> ParseJudgeScoreUtf8(std::string_view reply);

}  // namespace qo::evaluation
