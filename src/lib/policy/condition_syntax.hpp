// The text syntax of policy conditions: "field.path operator right-hand side" on one line.
//
// Works on UTF-8 bytes (lone surrogates in their three-byte form are accepted as ordinary code
// points) and gives views into the caller's text; it converts no values: numbers are recognised by
// form only, and the caller converts them with the host's own number parsing.
//
// Concurrency: pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qo::policy {

// The white space of the condition language: general category Zs, or bidirectional class WS, B or S
// (tab to carriage return, 0x1C-0x1F, space, 0x85, 0xA0, 0x1680, 0x2000-0x200A, 0x2028, 0x2029,
// 0x202F, 0x205F, 0x3000).
bool IsWhiteSpace(char32_t c);

// `text` without white space at either end.
std::string_view Trim(std::string_view text);

enum class Operator { kEq, kNe, kGt, kGe, kLt, kLe, kIn, kNotIn, kContains };

// The operator written exactly as `text` ("==", "!=", ">", ">=", "<", "<=", "in", "not_in",
// "contains"); nullopt for anything else.
std::optional<Operator> ParseOperator(std::string_view text);

bool IsMembership(Operator op);

// A condition cut into its pieces. `count` is 0 for an empty (or all white space) condition, 1 or 2
// for a malformed one, 3 otherwise.
struct ConditionPieces {
  std::string_view trimmed;
  std::string_view field;
  std::string_view op;
  std::string_view rhs;  // the rest after the operator's trailing white space, inner white space kept
  int count = 0;
};
ConditionPieces SplitCondition(std::string_view condition);

// What a right-hand side token (or a list item) reads as.
enum class LiteralKind {
  kText,        // `text` is the text (quotes removed when it was quoted)
  kTrue,
  kFalse,
  kInteger,     // `text` is a whole number of the language's form (ASCII)
  kReal,        // `text` has a real-number reading (ASCII)
  kMaybeNumber  // `text` holds non-ASCII characters: a number only if the host reads it as one
};
struct Literal {
  LiteralKind kind = LiteralKind::kText;
  std::string_view text;
};
Literal ClassifyLiteral(std::string_view token);

// How an ASCII text reads as a number, white space at its ends ignored.
enum class NumberForm { kNone, kInteger, kReal, kNonAscii };
NumberForm ClassifyNumber(std::string_view text);

// The items of a literal list: optional surrounding brackets dropped, cut at every comma, empty or
// all white space items dropped. Items are not trimmed (ClassifyLiteral trims).
std::vector<std::string_view> SplitLiteralList(std::string_view rhs);

// The keys of a dotted field path, empty ones kept.
std::vector<std::string_view> SplitPath(std::string_view path);

}  // namespace qo::policy
