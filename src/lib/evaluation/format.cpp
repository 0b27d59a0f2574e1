#include "lib/evaluation/format.hpp"

#include <charconv>
#include <cmath>

namespace qo::evaluation {

std::string FixedText(double value, int digits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // std::to_chars writes the exact binary value rounded half to even, as CPython's formatter does.
  char buffer[400];  // the longest finite double in fixed notation has 309 integer digits
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return std::string(buffer, r.ptr);
}

}  // namespace qo::evaluation
