// Detection of personal data and credentials in text: eight fixed patterns (one per category), a
// confidence per match, and the reduction of overlapping findings to one.
//
// Text is given as Unicode code points (UTF-32 code units), so every offset is a character offset.
// Code units that are not valid code points (lone surrogates) never match and end any match.
//
// Concurrency: the patterns are compiled once, on first use, and shared read-only; every function
// may run on any number of threads at once. No Python here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qo::pii {

// In declaration order: the default scan order.
enum class Category : int {
  kEmail = 0,
  kPhone,
  kNik,
  kNpwp,
  kCreditCard,
  kApiKey,
  kBearerToken,
  kJwtToken,
};
inline constexpr int kCategoryCount = 8;

using Text = std::basic_string_view<char32_t>;

// The lower-case value of a category ("email", "phone", ..., "jwt_token").
const char* CategoryValue(Category c);
// The pattern source of a category, in PCRE2 (and Python re) syntax.
const char* PatternSource(Category c);

struct Match {
  Category category;
  std::size_t start;  // code point offset of the first character
  std::size_t end;    // one past the last
  double confidence;
};

// The category's confidence for a match whose text is `matched`.
double Confidence(Category c, Text matched);

// Non-overlapping matches of one category's pattern, left to right (each search resumes where the
// previous match ended), with their confidences.
std::vector<Match> FindAll(Category c, Text text);

// Whether the category's pattern occurs anywhere in `text`.
bool Occurs(Category c, Text text);

// All matches of `categories` (in that order), stably sorted by start ascending and then length
// descending, with every match dropped that starts before the end of a match kept earlier.
std::vector<Match> Detect(const std::vector<Category>& categories, Text text);

}  // namespace qo::pii
