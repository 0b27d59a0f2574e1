// Typing of environment-override values: a variable's text becomes a boolean, an integer, a float
// or stays text, by the first rule that applies:
//   1. lower-cased, "true", "1" or "yes": true;   2. lower-cased, "false", "0" or "no": false;
//   3. a base-10 integer as Python's int() reads it (surrounding white space, one sign, leading
//      zeros, single underscores between digits);
//   4. a float as Python's float() reads it (the same, plus fraction, exponent, inf, infinity and
//      nan in any letter case);
//   5. otherwise the text itself.
// Only ASCII digits count as digits.
//
// Concurrency: pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qo::config {

struct EnvValue {
  enum class Kind { kBool, kInt, kFloat, kText };
  Kind kind = Kind::kText;
  bool boolean = false;
  // kInt: `integer` when it fits in 64 bits (`big` false); otherwise `digits` holds the integer's
  // normalised decimal text (optional '-' and digits, no underscores) and `big` is true.
  int64_t integer = 0;
  bool big = false;
  std::string digits;
  double real = 0.0;
};

EnvValue CastEnvValue(std::string_view text);

// Strips the characters Python's str.strip() removes (ASCII and Unicode white space, UTF-8 coded).
std::string_view StripPythonWhitespace(std::string_view text);

// Python's int(text) for base 10: the value's normalised digits, or nothing when it does not parse.
std::optional<std::string> ParsePythonIntDigits(std::string_view text);

// Python's float(text): the value, or nothing when it does not parse.
std::optional<double> ParsePythonFloat(std::string_view text);

}  // namespace qo::config
