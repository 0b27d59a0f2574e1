#include "lib/evaluation/judge_score.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "lib/regex/regex.hpp"

namespace qo::evaluation {

namespace {

// Python's \s on str is str.isspace(): PCRE2's Unicode \s (separators and the ASCII controls
// \t\n\v\f\r) plus the information separators U+001C..U+001F and NEL U+0085.
#define QO_WS "[\\s\\x{1c}-\\x{1f}\\x{85}]"
#define QO_VALUE "(-?(?:\\d+(?:\\.\\d+)?|\\.\\d+))(?:" QO_WS "*/" QO_WS "*(\\d+(?:\\.\\d+)?|\\.\\d+))?(%)?"

constexpr const char* kScoreSource = "(?:score|rating|relevance|faithfulness)" QO_WS "*[:=]" QO_WS "*" QO_VALUE;
constexpr const char* kFloatSource = QO_VALUE;
constexpr const char* kDigitSource = "^\\p{Nd}";

#undef QO_VALUE
#undef QO_WS

// The patterns' texts are ASCII: each character stands as the code point of its byte.
regex::Pattern32 Compile(const char* source, uint32_t flags) {
  std::u32string text;
  for (const char* p = source; *p != '\0'; ++p) text.push_back(static_cast<unsigned char>(*p));
  return regex::Pattern32(text, flags);
}

struct Patterns {
  regex::Pattern32 score = Compile(kScoreSource, regex::kCaseless);
  regex::Pattern32 value = Compile(kFloatSource, 0);
  regex::Pattern32 digit = Compile(kDigitSource, 0);
};

const Patterns& Compiled() {
  static const Patterns* patterns = new Patterns();  // for the process; never destroyed
  return *patterns;
}

struct Group {
  bool matched = false;
  std::u32string_view text;
};

struct Match {
  Group numerator, denominator, percent;
};

// The leftmost match of `pattern` in `text`, or nullopt; a search PCRE2 gives up on (a resource
// limit) is read as none.
std::optional<Match> Search(const regex::Pattern32& pattern, std::u32string_view text) {
  regex::Match32 match = pattern.NewMatch();
  try {
    if (!pattern.Search(text, 0, match)) return std::nullopt;
  } catch (const regex::Error&) {
    return std::nullopt;
  }
  auto group = [&](uint32_t i) {
    Group g;
    if (std::optional<regex::Span> s = match.Group(i)) {
      g.matched = true;
      g.text = text.substr(s->begin, s->size());
    }
    return g;
  };
  return Match{group(1), group(2), group(3)};
}

// The value 0..9 of a decimal digit. REQUIRES: `c` is in Unicode category Nd. Decimal digits come
// in runs of ten consecutive code points from 0 to 9, so the value is the distance from the start
// of the run modulo ten.
int DigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  const regex::Pattern32& digit = Compiled().digit;
  char32_t start = c;
  while (start > 0) {
    char32_t prev = start - 1;
    if (!digit.Search(std::u32string_view(&prev, 1))) break;
    start = prev;
  }
  return static_cast<int>((c - start) % 10);
}

// The nearest double to a decimal text of digits with at most one point and an optional leading
// minus, as float() reads it; digits of any script. Too large for a double: infinity.
double ToDouble(std::u32string_view text) {
  std::string ascii;
  ascii.reserve(text.size());
  for (char32_t c : text) {
    if (c == U'-' || c == U'.') {
      ascii.push_back(static_cast<char>(c));
    } else {
      ascii.push_back(static_cast<char>('0' + DigitValue(c)));
    }
  }
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Overflow (any non-zero digit before the point) or underflow to zero.
    bool large = false;
    for (char ch : ascii) {
      if (ch == '.') break;
      if (ch >= '1' && ch <= '9') large = true;
    }
    bool negative = !ascii.empty() && ascii[0] == '-';
    value = large ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  }
  return value;
}

std::optional<double> ValueOf(const Match& m) {
  double value = ToDouble(m.numerator.text);
  if (m.denominator.matched) {
    double denominator = ToDouble(m.denominator.text);
    if (denominator == 0.0) return std::nullopt;
    value = value / denominator;
  } else if (m.percent.matched) {
    value = value / 100.0;
  }
  // min(1.0, v) keeps 1.0 unless v is strictly smaller; max(0.0, that) likewise.
  double capped = value < 1.0 ? value : 1.0;
  return capped > 0.0 ? capped : 0.0;
}

}  // namespace

std::optional<double> ParseJudgeScore(std::u32string_view reply) {
  const Patterns& p = Compiled();
  if (std::optional<Match> m = Search(p.score, reply)) {
    if (std::optional<double> v = ValueOf(*m)) return v;
  }
  if (std::optional<Match> m = Search(p.value, reply)) return ValueOf(*m);
  return std::nullopt;
}

std::optional<double> ParseJudgeScoreUtf8(std::string_view reply) {
  std::u32string text;
  text.reserve(reply.size());
  std::size_t i = 0;
  while (i < reply.size()) {
    unsigned char b = static_cast<unsigned char>(reply[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > reply.size()) {
      text.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(reply[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) {
      text.push_back(0xFFFD);
      ++i;
      continue;
    }
    text.push_back(c);
    i += len;
  }
  return ParseJudgeScore(text);
}

}  // namespace qo::evaluation
