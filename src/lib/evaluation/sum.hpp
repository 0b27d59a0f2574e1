// Sums that give the same result on every interpreter: Neumaier-compensated summation of doubles
// and exact summation of integers, with the rules of CPython 3.12's built-in sum() (integers add
// exactly until the first float; from there every term adds with compensation; the compensation is
// added at the end only when it is non-zero and finite, so an infinite or overflowed sum never
// turns into NaN).
//
// Concurrency: plain values; one object per thread.
#pragma once

#include <cstdint>

namespace qo::evaluation {

// Neumaier-compensated sum of doubles.
class CompensatedSum {
 public:
  void Add(double x) {
    double t = sum_ + x;
    if ((sum_ < 0 ? -sum_ : sum_) >= (x < 0 ? -x : x)) {
      compensation_ += (sum_ - t) + x;
    } else {
      compensation_ += (x - t) + sum_;
    }
    sum_ = t;
  }
  // The sum with its compensation applied.
  double Result() const;

 private:
  double sum_ = 0.0;
  double compensation_ = 0.0;
};

// A sum of integer and floating-point terms, starting from the integer 0: integers add exactly
// (128-bit) while no float has been seen; the first float turns the running sum into a double and
// every later term adds with compensation. An integer sum that leaves 128 bits is not representable:
// Overflowed() tells, and the caller falls back to arbitrary-precision arithmetic.
class MixedSum {
 public:
  void AddInt(std::int64_t v);
  void AddDouble(double x);

  bool IsInteger() const { return !is_float_; }
  bool Overflowed() const { return overflow_; }
  __int128 IntegerResult() const { return int_sum_; }
  double FloatResult() const;

 private:
  __int128 int_sum_ = 0;
  bool is_float_ = false;
  bool overflow_ = false;
  CompensatedSum float_sum_;
};

}  // namespace qo::evaluation
