/*
 * Checks Evaluate, which computes a Python-style arithmetic expression as a double or refuses it
 * with a kind and a message. One table holds expressions with their values and another holds
 * refusals, each run by its own parameterized test. Separate tests cover the length cap, the
 * deepest nesting that fits under it, the kind attached to arithmetic failures, and ReprDouble's
 * number format.
 */
#include "lib/tools/calculator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qo::calc {
namespace {

struct ValueCase {
  const char* expr;
  double expected;
};

class Accepted : public ::testing::TestWithParam<ValueCase> {};

TEST_P(Accepted, EvaluatesToDouble) {
  Outcome out = Evaluate(GetParam().expr);
  // A refusal ends the case here, with its message and cause printed, so the value is compared
  // only when there is one.
  ASSERT_EQ(out.refusal, Refusal::kNone) << GetParam().expr << ": " << out.message << " / " << out.cause;
  // Infinities are compared exactly, which covers their sign too. Finite values may differ by a
  // few units in the last place.
  if (std::isinf(GetParam().expected)) {
    EXPECT_EQ(out.value, GetParam().expected);
  } else {
    EXPECT_DOUBLE_EQ(out.value, GetParam().expected) << GetParam().expr;
    // 0.0 and -0.0 compare equal, so the sign needs its own check; cases such as "0 % -5" and
    // "-(0)" expect -0.0.
    EXPECT_EQ(std::signbit(out.value), std::signbit(GetParam().expected)) << GetParam().expr;
  }
}

// Integers are computed as doubles, so 2 ** 64 + 1 loses its 1, and the long hex literal, 2^57 -
// 15, rounds to 2^57 - 16. Floor division rounds down and the remainder takes the divisor's sign:
// -7 // 2 is -4 and 7 % -3 is -2. Power binds tighter than a minus on its left and groups from the
// right: -2 ** 2 is -4 and 2 ** 3 ** 2 is 2 ** 9. A literal too large for a double is accepted as
// infinity, though an operation that overflows is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Accepted,
    ::testing::Values(
        ValueCase{"2 + 3", 5.0}, ValueCase{"8 / 3", 8.0 / 3}, ValueCase{"0.1 + 0.2", 0.1 + 0.2},
        ValueCase{"(1+2)*3", 9.0}, ValueCase{"1_000 + 0x10", 1016.0},
        ValueCase{"2 ** 64 + 1", 18446744073709551616.0}, ValueCase{"2 ** 100", std::ldexp(1.0, 100)},
        ValueCase{"2 ** -100", std::ldexp(1.0, -100)}, ValueCase{"10 ** 100 * 10 ** 100", 1e200},
        ValueCase{"0 ** 0", 1.0}, ValueCase{"0 ** 0.5", 0.0}, ValueCase{"-8 ** 0.5", -2.8284271247461903},
        ValueCase{"(-2) ** 3", -8.0}, ValueCase{"-7 // 2", -4.0}, ValueCase{"-7 % 3", 2.0},
        ValueCase{"7 % -3", -2.0}, ValueCase{"7 // -2", -4.0}, ValueCase{"0 % -5", -0.0},
        ValueCase{"1 // 0.1", 9.0}, ValueCase{"1 % 0.1", 0.09999999999999995}, ValueCase{"0 * -1", -0.0},
        ValueCase{"-(0)", -0.0}, ValueCase{"1e400", INFINITY}, ValueCase{"-1e400", -INFINITY},
        ValueCase{"1e-400", 0.0}, ValueCase{"--1", 1.0}, ValueCase{"+-+1", -1.0}, ValueCase{"1 -- 2", 3.0},
        ValueCase{"-2 ** 2", -4.0}, ValueCase{"2 ** -1", 0.5}, ValueCase{"2 ** 3 ** 2", 512.0},
        ValueCase{"2 ** -3 ** 2", 0.001953125}, ValueCase{"1.", 1.0}, ValueCase{".5", 0.5},
        ValueCase{"007.5", 7.5}, ValueCase{"01e1", 10.0}, ValueCase{"00", 0.0}, ValueCase{"1_0.5e1_0", 10.5e10},
        ValueCase{"0x_1f", 31.0}, ValueCase{"0o17", 15.0}, ValueCase{"0b101", 5.0}, ValueCase{"2 ** 100.0", std::ldexp(1.0, 100)},
        ValueCase{"1+2  ", 3.0}, ValueCase{"1+2\n", 3.0}, ValueCase{"\n# c\n1+2 # tail\n\n", 3.0},
        ValueCase{"(1 +\n   2)", 3.0}, ValueCase{"1\t+\t2", 3.0}, ValueCase{"1 + \\\n2", 3.0},
        ValueCase{"(2)", 2.0}, ValueCase{"0x1FFFFFFFFFFFFF1", 144115188075855856.0}));

struct RefusalCase {
  const char* expr;
  Refusal refusal;
  // Null where only the kind of refusal matters.
  const char* message;
};

class Refused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, GivesMessage) {
  Outcome out = Evaluate(GetParam().expr);
  EXPECT_EQ(out.refusal, GetParam().refusal) << GetParam().expr << " -> " << out.message;
  // A null message must not reach the comparison with out.message.
  if (GetParam().message) {
    EXPECT_EQ(out.message, GetParam().message) << GetParam().expr;
  }
}

// The exponent may be at most 100 in size, whatever the base: (-1) ** 101 is refused although its
// value is -1. Overflow in +, * or / is a finite refusal, but in ** it is an arithmetic one, as
// for 1e200 ** 2. An unsupported operator is named before its operands are looked at, so "x << 2"
// reports BinOp while "x + 1" reports Name. Constants are shown by value and not as typed: 1_000j
// becomes 1000j. Quoted text switches to double quotes when it holds an apostrophe. Leading zeros
// are refused in "01" but allowed in "00", "007.5" and "01e1".
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        RefusalCase{"2 ** 101", Refusal::kExponent, "exponent too large (max 100)"},
        RefusalCase{"2 ** -101", Refusal::kExponent, nullptr}, RefusalCase{"2 ** 100.5", Refusal::kExponent, nullptr},
        RefusalCase{"(-1) ** 101", Refusal::kExponent, nullptr}, RefusalCase{"2 ** 1e400", Refusal::kExponent, nullptr},
        RefusalCase{"2 ** (1/0)", Refusal::kArithmetic, "invalid arithmetic: float division by zero"},
        RefusalCase{"(10**100)*(10**100)*(10**100)*(10**100)", Refusal::kFinite, "result overflowed or is not finite"},
        RefusalCase{"1e308 * 10", Refusal::kFinite, nullptr}, RefusalCase{"1e308 + 1e308", Refusal::kFinite, nullptr},
        RefusalCase{"1e308 / 1e-308", Refusal::kFinite, nullptr},
        RefusalCase{"1e10 ** 100", Refusal::kArithmetic, nullptr}, RefusalCase{"1e200 ** 2", Refusal::kArithmetic, nullptr},
        RefusalCase{"1/0", Refusal::kArithmetic, nullptr}, RefusalCase{"1 // 0", Refusal::kArithmetic, nullptr},
        RefusalCase{"1 % 0", Refusal::kArithmetic, nullptr}, RefusalCase{"1 / -0.0", Refusal::kArithmetic, nullptr},
        RefusalCase{"0 ** -1", Refusal::kArithmetic, nullptr}, RefusalCase{"(-8) ** 0.5", Refusal::kArithmetic, nullptr},
        RefusalCase{"(-8) ** (1/3)", Refusal::kArithmetic, nullptr},
        RefusalCase{"1e400 - 1e400", Refusal::kFinite, nullptr}, RefusalCase{"1e400 * 0", Refusal::kFinite, nullptr},
        RefusalCase{"True", Refusal::kConstant, "unsupported constant: True"},
        RefusalCase{"1 + True", Refusal::kConstant, "unsupported constant: True"},
        RefusalCase{"None", Refusal::kConstant, "unsupported constant: None"},
        RefusalCase{"...", Refusal::kConstant, "unsupported constant: Ellipsis"},
        RefusalCase{"5j", Refusal::kConstant, "unsupported constant: 5j"},
        RefusalCase{"1.5J", Refusal::kConstant, "unsupported constant: 1.5j"},
        RefusalCase{"1_000j", Refusal::kConstant, "unsupported constant: 1000j"},
        RefusalCase{"1e400j", Refusal::kConstant, "unsupported constant: infj"},
        RefusalCase{"'a' * 3", Refusal::kConstant, "unsupported constant: 'a'"},
        RefusalCase{"\"it's\"", Refusal::kConstant, "unsupported constant: \"it's\""},
        RefusalCase{"b'\\x00a'", Refusal::kConstant, "unsupported constant: b'\\x00a'"},
        RefusalCase{"x", Refusal::kElement, "unsupported expression element: Name"},
        RefusalCase{"abs(-1)", Refusal::kElement, "unsupported expression element: Call"},
        RefusalCase{"2(3)", Refusal::kElement, "unsupported expression element: Call"},
        RefusalCase{"1 < 2", Refusal::kElement, "unsupported expression element: Compare"},
        RefusalCase{"1 + 2 < 3", Refusal::kElement, "unsupported expression element: Compare"},
        RefusalCase{"1 and 2", Refusal::kElement, "unsupported expression element: BoolOp"},
        RefusalCase{"not 1", Refusal::kElement, "unsupported expression element: UnaryOp"},
        RefusalCase{"~1", Refusal::kElement, "unsupported expression element: UnaryOp"},
        RefusalCase{"1 << 2", Refusal::kElement, "unsupported expression element: BinOp"},
        RefusalCase{"x << 2", Refusal::kElement, "unsupported expression element: BinOp"},
        RefusalCase{"x + 1", Refusal::kElement, "unsupported expression element: Name"},
        RefusalCase{"1 + x", Refusal::kElement, "unsupported expression element: Name"},
        RefusalCase{"(1, 2)", Refusal::kElement, "unsupported expression element: Tuple"},
        RefusalCase{"()", Refusal::kElement, "unsupported expression element: Tuple"},
        RefusalCase{"1, 2", Refusal::kElement, "unsupported expression element: Tuple"},
        RefusalCase{"[1]", Refusal::kElement, "unsupported expression element: List"},
        RefusalCase{"{1}", Refusal::kElement, "unsupported expression element: Set"},
        RefusalCase{"{1: 2}", Refusal::kElement, "unsupported expression element: Dict"},
        RefusalCase{"1 if 2 else 3", Refusal::kElement, "unsupported expression element: IfExp"},
        RefusalCase{"a[1:2]", Refusal::kElement, "unsupported expression element: Subscript"},
        RefusalCase{"a.b", Refusal::kElement, "unsupported expression element: Attribute"},
        RefusalCase{"1 is not 2", Refusal::kElement, "unsupported expression element: Compare"},
        RefusalCase{"", Refusal::kSyntax, "invalid expression: ''"},
        RefusalCase{"1 +", Refusal::kSyntax, "invalid expression: '1 +'"},
        RefusalCase{" 1+2", Refusal::kSyntax, "invalid expression: ' 1+2'"},
        RefusalCase{"it's", Refusal::kSyntax, "invalid expression: \"it's\""},
        RefusalCase{"2 * * 3", Refusal::kSyntax, nullptr}, RefusalCase{"2 / / 3", Refusal::kSyntax, nullptr},
        RefusalCase{"1 +\n2", Refusal::kSyntax, nullptr}, RefusalCase{"1 2", Refusal::kSyntax, nullptr},
        RefusalCase{"(2)3", Refusal::kSyntax, nullptr}, RefusalCase{"(1", Refusal::kSyntax, nullptr},
        RefusalCase{"1)", Refusal::kSyntax, nullptr}, RefusalCase{"2 \xC3\x97 3", Refusal::kSyntax, nullptr},
        RefusalCase{"1\v+2", Refusal::kSyntax, nullptr}, RefusalCase{"1\xC2\xA0+ 2", Refusal::kSyntax, nullptr},
        RefusalCase{"01", Refusal::kSyntax, nullptr}, RefusalCase{"09", Refusal::kSyntax, nullptr},
        RefusalCase{"0_1", Refusal::kSyntax, nullptr}, RefusalCase{"0x", Refusal::kSyntax, nullptr},
        RefusalCase{"0b2", Refusal::kSyntax, nullptr}, RefusalCase{"0o8", Refusal::kSyntax, nullptr},
        RefusalCase{"1_", Refusal::kSyntax, nullptr}, RefusalCase{"1__0", Refusal::kSyntax, nullptr},
        RefusalCase{"1_.5", Refusal::kSyntax, nullptr}, RefusalCase{"1e_1", Refusal::kSyntax, nullptr},
        RefusalCase{"1\n2", Refusal::kSyntax, nullptr}, RefusalCase{"lambda: 1", Refusal::kSyntax, nullptr},
        RefusalCase{"'a' b'b'", Refusal::kSyntax, nullptr}, RefusalCase{"'abc", Refusal::kSyntax, nullptr}));

TEST(Calculator, LengthCapCountsCodePoints) {
  // Exactly at the cap. The value, about 1.1e199, is still well inside a double's range, so
  // nothing but length could refuse the longer text below.
  std::string ones(200, '1');
  Outcome at_cap = Evaluate(ones);
  EXPECT_EQ(at_cap.refusal, Refusal::kNone);
  // Dividing first turns 1e-15 into a relative tolerance; as an absolute one it would be far below
  // the spacing of doubles near 1e199.
  EXPECT_NEAR(at_cap.value / 1.1111111111111111e199, 1.0, 1e-15);
  Outcome over = Evaluate(ones + "1");
  EXPECT_EQ(over.refusal, Refusal::kLength);
  EXPECT_EQ(over.message, "expression too long (max 200 chars)");
  // 200 two-byte characters are 400 bytes but 200 characters: not a length refusal.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\x97";
  // The text gets past the length check and fails as syntax, which shows that characters are
  // counted and not bytes.
  EXPECT_EQ(Evaluate(wide).refusal, Refusal::kSyntax);
  // The widest text at the cap: 200 four-byte characters are 800 bytes; one more byte passes it.
  std::string widest;
  for (int i = 0; i < 200; ++i) widest += "\xF0\x9F\x98\x80";
  EXPECT_EQ(Evaluate(widest).refusal, Refusal::kSyntax);
  // 201 characters in 801 bytes: the kind changes from syntax to length with a single added
  // character.
  EXPECT_EQ(Evaluate(widest + "1").refusal, Refusal::kLength);
  // Malformed bytes count one code point each.
  EXPECT_EQ(Evaluate(std::string(200, '\xFF')).refusal, Refusal::kSyntax);
  // Each \xFF counts as one, so 201 of them pass the cap where 200 did not.
  EXPECT_EQ(Evaluate(std::string(201, '\xFF')).refusal, Refusal::kLength);
}

TEST(Calculator, DeepNestingStaysWithinTheCap) {
  // With the digit this makes 200 characters, the most signs the cap allows. 199 is odd, so the
  // result is -1.
  std::string signs(199, '-');
  EXPECT_EQ(Evaluate(signs + "1").value, -1.0);
  // 99 pairs and the digit are 199 characters. One more pair would make 201, so this is the
  // deepest nesting of parentheses around a number that the cap lets through.
  std::string parens = std::string(99, '(') + "1" + std::string(99, ')');
  EXPECT_EQ(Evaluate(parens).value, 1.0);
}

// Three failures share Refusal::kArithmetic, and the extra field tells them apart: a zero divisor,
// a power of 1e400 that no double holds, and a root of a negative number, which has no real value.
TEST(Calculator, ArithmeticCarriesItsKind) {
  EXPECT_EQ(Evaluate("1/0").arithmetic, ArithmeticKind::kZeroDivision);
  EXPECT_EQ(Evaluate("1e200 ** 2").arithmetic, ArithmeticKind::kOverflow);
  EXPECT_EQ(Evaluate("(-8) ** 0.5").arithmetic, ArithmeticKind::kDomain);
  EXPECT_FALSE(Evaluate("1/0").cause.empty());
}

// The text is the shortest that reads back as the same double, with ".0" added to whole numbers.
// Exponent form starts at 1e16 and below 0.0001, and the exponent has at least two digits, so
// 0.00001 is "1e-05".
TEST(ReprDouble, MatchesHostRepr) {
  EXPECT_EQ(ReprDouble(5.0), "5.0");
  EXPECT_EQ(ReprDouble(0.1), "0.1");
  EXPECT_EQ(ReprDouble(1e16), "1e+16");
  EXPECT_EQ(ReprDouble(1e15), "1000000000000000.0");
  EXPECT_EQ(ReprDouble(0.0001), "0.0001");
  EXPECT_EQ(ReprDouble(0.00001), "1e-05");
  EXPECT_EQ(ReprDouble(-2.5e-300), "-2.5e-300");
}

}  // namespace
}  // namespace qo::calc
