// The calculator's arithmetic language: a parser for one expression of the host language's
// expression syntax and an evaluator that accepts only number literals, the seven arithmetic
// operators, unary plus and minus, and parentheses, in double precision. Nothing is ever run as
// code: every other well-formed form is parsed only so that the refusal can name its element kind.
//
// Concurrency: pure functions over their arguments; any thread, no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qo::calc {

inline constexpr size_t kMaxExpressionLength = 200;  // code points
inline constexpr double kMaxPowExponent = 100;

enum class Refusal {
  kNone,
  kLength,      // "expression too long (max 200 chars)"
  kSyntax,      // "invalid expression: <quoted text>", cause: the syntax error
  kConstant,    // "unsupported constant: <printed literal>"
  kExponent,    // "exponent too large (max 100)"
  kArithmetic,  // "invalid arithmetic: <own text>", cause: the arithmetic failure
  kFinite,      // "result overflowed or is not finite"
  kElement,     // "unsupported expression element: <kind name>"
};

// The kind of an arithmetic failure, for the error attached as the refusal's cause.
enum class ArithmeticKind { kNone, kZeroDivision, kOverflow, kDomain };

struct Outcome {
  Refusal refusal = Refusal::kNone;
  double value = 0;                 // when refusal is kNone
  std::string message;              // the refusal's full message
  std::string cause;                // syntax error text or the arithmetic failure's own text
  ArithmeticKind arithmetic = ArithmeticKind::kNone;
  size_t error_offset = 0;          // kSyntax: code point offset where parsing failed
};

// The length refusal, for a caller that can count an expression's code points before it has the
// UTF-8 text (Evaluate gives the same for a text over kMaxExpressionLength).
Outcome LengthRefusal();

// Evaluates `expression` (UTF-8; surrogates in three-byte form are tolerated and refused as
// invalid characters). Never throws for any input.
Outcome Evaluate(std::string_view expression);

// The printed form of a double as the host language's repr prints it (shortest round trip;
// fixed notation for exponents -4..15, else scientific with a two-digit minimum exponent).
std::string ReprDouble(double value);

}  // namespace qo::calc
