// Python's fixed-point text of a double, format(x, ".Nf"): the N-decimal value nearest to the exact
// binary value, ties to the even digit; "inf", "-inf" and "nan" (never "-nan") for the rest.
//
// Concurrency: pure function, any thread.
#pragma once

#include <string>

namespace qo::evaluation {

// REQUIRES: 0 <= digits <= 20.
std::string FixedText(double value, int digits);

}  // namespace qo::evaluation
