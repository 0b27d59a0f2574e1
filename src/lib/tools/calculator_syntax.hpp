// The calculator's syntax: the tokens the lexer reads from an expression's code points
// (calculator_lexer.cpp) and the tree the parser builds from them (calculator_parser.cpp). Only the
// evaluator in calculator.cpp reads them; calculator.hpp is the calculator's surface.
//
// Concurrency: pure functions over their arguments; any thread, no shared state.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qo::calc::syntax {

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tok { kNumber, kString, kName, kOp, kEnd };
enum class NumKind { kInt, kFloat, kImag };

struct Token {
  Tok type = Tok::kEnd;
  size_t pos = 0;
  std::string text;  // operator or name (UTF-8)
  // Numbers.
  NumKind num_kind = NumKind::kInt;
  double num = 0;
  // Strings (adjacent literals are concatenated by the parser).
  bool is_bytes = false;
  bool is_fstring = false;
  std::u32string str;
  std::string bytes;
};

struct SyntaxError {
  std::string what;
  size_t pos;
};

// The tokens of `src`, ending with one of type kEnd. Throws SyntaxError.
std::vector<Token> Tokenize(std::u32string src);

// ---------------------------------------------------------------------------------------------
// Syntax tree

enum class Kind {
  kConstant, kBinOp, kUnaryOp, kBoolOp, kCompare, kIfExp, kCall, kSubscript, kAttribute, kName,
  kTuple, kList, kSet, kDict, kJoinedStr, kSlice, kStarred,
};

const char* KindName(Kind k);

enum class ConstKind { kInt, kFloat, kImag, kStr, kBytes, kTrue, kFalse, kNone, kEllipsis };

enum class Op {
  kAdd, kSub, kMult, kDiv, kFloorDiv, kMod, kPow, kMatMult, kLShift, kRShift, kBitOr, kBitXor,
  kBitAnd, kUAdd, kUSub, kNot, kInvert, kOther,
};

struct Node {
  Kind kind;
  Op op = Op::kOther;
  ConstKind const_kind = ConstKind::kInt;
  double num = 0;
  std::u32string str;
  std::string bytes;
  const Node* left = nullptr;
  const Node* right = nullptr;
};

// A parsed expression: its root and the nodes of its tree, which live as long as the tree.
struct Tree {
  const Node* root = nullptr;
  std::vector<std::unique_ptr<Node>> nodes;
};

// The tree of one expression read from `tokens` (Tokenize's output). Throws SyntaxError.
Tree Parse(std::vector<Token> tokens);

}  // namespace qo::calc::syntax
