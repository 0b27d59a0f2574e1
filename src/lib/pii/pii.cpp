/*
 * Turns each category's fixed regular expression into scored matches over UTF-32 text. The pattern
 * sources are compiled together on first use and then indexed by category number, so the string
 * tables must keep the enum's order. FindAll scores each hit through Confidence, and Detect
 * gathers the hits of several categories, sorts them and sweeps once to leave a set without
 * overlaps. Regex errors raised while matching reach the caller as std::runtime_error.
 */
#include "lib/pii/pii.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/regex/regex.hpp"

namespace qo::pii {

namespace {

// The two vendor prefixes of the API-key pattern.
constexpr char32_t kOpenAiPrefix[] = U"sk-";
constexpr char32_t kAwsPrefix[] = U"AKIA";

const char* const kValues[kCategoryCount] = {"email",       "phone",   "nik",          "npwp",
                                             "credit_card", "api_key", "bearer_token", "jwt_token"};

// Indexed by the numeric value of Category, like kValues: a new category needs an entry at the
// same place in both tables. An entry left out would be a null pointer, which the loop in Patterns
// would dereference.
const char* const kSources[kCategoryCount] = {
    R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})",
    R"((?:\+62|62|0)8[1-9][0-9]{7,10})",
    R"(\b[0-9]{16}\b)",
    R"(\b[0-9]{2}\.[0-9]{3}\.[0-9]{3}\.[0-9]\-[0-9]{3}\.[0-9]{3}\b)",
    R"(\b(?:[0-9]{4}[\s\-]?){3}[0-9]{4}\b)",
    R"((?:sk-[a-zA-Z0-9\-_]{20,}|api_key[=:]\s*[a-zA-Z0-9\-_]{20,}|apikey[=:]\s*[a-zA-Z0-9\-_]{20,}|AKIA[0-9A-Z]{16}))",
    R"(Bearer\s+eyJ[a-zA-Z0-9\-_]+\.eyJ[a-zA-Z0-9\-_]+)",
    R"(\beyJ[a-zA-Z0-9\-_]{10,}\.eyJ[a-zA-Z0-9\-_]{10,}\.[a-zA-Z0-9\-_]+\b)",
};

// The compiled patterns, made once per process.
class Patterns {
 public:
  Patterns() {
    codes_.reserve(kCategoryCount);
    for (int i = 0; i < kCategoryCount; ++i) {
      std::u32string source;
      // Widening byte by byte is correct because the sources are plain ASCII; a non-ASCII
      // character would need real UTF-8 decoding here.
      for (const char* p = kSources[i]; *p != '\0'; ++p) source.push_back(static_cast<unsigned char>(*p));
      codes_.emplace_back(source);
    }
  }
  const regex::Pattern32& Get(Category c) const { return codes_[static_cast<std::size_t>(c)]; }

 private:
  std::vector<regex::Pattern32> codes_;
};

const Patterns& Compiled() {
  // The function-local static makes overlapping first calls wait for one construction; if the
  // constructor throws, the next call tries again.
  static const Patterns patterns;
  return patterns;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool StartsWith(Text text, const char32_t* prefix) {
  return text.substr(0, std::char_traits<char32_t>::length(prefix)) == Text(prefix);
}

int Digit(char32_t c) { return static_cast<int>(c) - '0'; }

}  // namespace

const char* CategoryValue(Category c) { return kValues[static_cast<int>(c)]; }
const char* PatternSource(Category c) { return kSources[static_cast<int>(c)]; }

double Confidence(Category c, Text m) {
  switch (c) {
    // A match with a dotted domain and more than five characters gets 0.7 + 0.15 + 0.1 = 0.95.
    // Without an "@" the whole text counts as the domain.
    case Category::kEmail: {
      double base = 0.7;
      std::size_t at = m.rfind(U'@');
      Text domain = at == Text::npos ? m : m.substr(at + 1);
      if (domain.find(U'.') != Text::npos) base += 0.15;
      if (m.size() > 5) base += 0.1;
      return std::min(base, 1.0);
    }
    case Category::kPhone: {
      double base = 0.8;
      if (StartsWith(m, U"+62")) base += 0.1;
      if (m.size() >= 10) base += 0.05;
      return std::min(base, 1.0);
    }
    case Category::kNik: {
      // The checks here and in the loop keep the reads of m[0] to m[5] in bounds and Digit's
      // results within 0 to 9, whatever text a caller passes.
      if (m.size() < 6) return 0.4;
      for (std::size_t i = 0; i < 6; ++i) {
        if (m[i] < U'0' || m[i] > U'9') return 0.4;
      }
      int province = Digit(m[0]) * 10 + Digit(m[1]);
      int month = Digit(m[4]) * 10 + Digit(m[5]);
      return (province >= 30 && province <= 99 && month <= 12) ? 0.7 : 0.4;
    }
    case Category::kNpwp:
      return 0.95;
    case Category::kCreditCard:
      return 0.85;
    case Category::kApiKey:
      return (StartsWith(m, kOpenAiPrefix) || StartsWith(m, kAwsPrefix)) ? 0.95 : 0.9;
    case Category::kBearerToken:
      return 0.95;
    case Category::kJwtToken:
      return 0.9;
  }
  return 0.0;
}

std::vector<Match> FindAll(Category c, Text text) {
  std::vector<Match> out;
  try {
    Compiled().Get(c).ForEachMatch(text, [&](regex::Span s) {
      out.push_back(Match{c, s.begin, s.end, Confidence(c, text.substr(s.begin, s.size()))});
    });
  } catch (const regex::Error& e) {
    throw std::runtime_error("PII pattern match failed: " + e.reason());
  }
  return out;
}

bool Occurs(Category c, Text text) {
  try {
    return Compiled().Get(c).Search(text).has_value();
  } catch (const regex::Error& e) {
    throw std::runtime_error("PII pattern match failed: " + e.reason());
  }
}

std::vector<Match> Detect(const std::vector<Category>& categories, Text text) {
  std::vector<Match> raw;
  for (Category c : categories) {
    std::vector<Match> found = FindAll(c, text);
    raw.insert(raw.end(), found.begin(), found.end());
  }
  // For equal spans the stable sort keeps the order of `categories`. A bare run of 16 digits
  // matches both kNik and kCreditCard, and the one listed first survives the sweep below.
  std::stable_sort(raw.begin(), raw.end(), [](const Match& a, const Match& b) {
    if (a.start != b.start) return a.start < b.start;
    return (a.end - a.start) > (b.end - b.start);
  });
  std::vector<Match> kept;
  bool any = false;
  std::size_t last_end = 0;
  for (const Match& m : raw) {
    // Ends are exclusive, so a match starting exactly at last_end is kept. With spans [0,10),
    // [4,20) and [10,12), the second is dropped and the third stays, because a dropped match does
    // not move last_end.
    if (!any || m.start >= last_end) {
      kept.push_back(m);
      last_end = m.end;
      any = true;
    }
  }
  return kept;
}

}  // namespace qo::pii
