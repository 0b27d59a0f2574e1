// Answer metrics: the tokens token F1 compares (punctuation dropped, the articles a, an and the
// removed as whole words, split at whitespace), token F1 over two token lists, and the cosine
// similarity of two vectors. Texts are UTF-32 code points, already lower-cased by the caller (the
// host's full Unicode lower-casing). Whitespace and word characters are those of Python's str:
// whitespace is str.isspace(), a word character is alphanumeric (any script) or "_".
//
// Concurrency: pure functions; any thread, no GIL (given a word predicate that needs none).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qo::evaluation {

// What a regular expression's \w matches; the host supplies it (for Python: alphanumeric in any
// script, or "_").
using WordCharFn = bool (*)(char32_t);

// The tokens of an already lower-cased text: ASCII punctuation dropped, then every article (a, an,
// the) that stands as a whole word (between non-word characters or the ends) replaced by a blank,
// then split at whitespace.
std::vector<std::u32string> NormalizeForF1(std::u32string_view lowered, WordCharFn is_word);

// The same tokens as views into `text`, which holds the lower-cased text and is rewritten in place
// (punctuation dropped, articles blanked). The views live as long as `text` is not changed.
std::vector<std::u32string_view> TokenViews(std::u32string& text, WordCharFn is_word);

// Token F1 of predicted against gold tokens (0.0 when either list is empty or nothing is shared).
double TokenF1(const std::vector<std::u32string_view>& predicted, const std::vector<std::u32string_view>& gold);

// Cosine similarity: the dot product up to the shorter length over the product of the full norms;
// 0.0 for an empty vector or a zero norm. Neumaier-compensated sums.
double Cosine(std::span<const double> a, std::span<const double> b);

}  // namespace qo::evaluation
