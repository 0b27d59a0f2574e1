/*
 * Finishes the compensated sum and implements MixedSum, which switches once, at the first
 * AddDouble, from exact integers to doubles.
 */
#include "lib/evaluation/sum.hpp"

#include <cmath>

namespace qo::evaluation {

double CompensatedSum::Result() const {
  if (compensation_ != 0.0 && std::isfinite(compensation_)) return sum_ + compensation_;
  return sum_;
}

void MixedSum::AddInt(std::int64_t v) {
  if (is_float_) {
    float_sum_.Add(static_cast<double>(v));
    return;
  }
  __int128 next;
  if (__builtin_add_overflow(int_sum_, static_cast<__int128>(v), &next)) {
    overflow_ = true;
    // Leaves int_sum_ at the last total that fit.
    return;
  }
  int_sum_ = next;
}

void MixedSum::AddDouble(double x) {
  if (!is_float_) {
    is_float_ = true;
    // Carries the integer total over as the first float term.
    float_sum_.Add(static_cast<double>(int_sum_));
  }
  float_sum_.Add(x);
}

double MixedSum::FloatResult() const {
  if (!is_float_) return static_cast<double>(int_sum_);
  return float_sum_.Result();
}

}  // namespace qo::evaluation
