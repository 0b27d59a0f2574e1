// The calculator's parser: the tree of one expression of the host language's expression syntax,
// read from the lexer's tokens by recursive descent, one function per binding level. The forms the
// evaluator refuses are parsed too, so that a refusal can name the element's kind.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/tools/calculator_syntax.hpp"

namespace qo::calc::syntax {
namespace {

// Reserved words arrive as ordinary kName tokens, so each place that wants an identifier asks this
// first. The match is case-sensitive: "True" is reserved, while "true" parses as a plain name.
bool IsKeyword(const std::string& s) {
  static const char* const kKeywords[] = {
      "False", "None",   "True",    "and",      "as",     "assert", "async", "await",
      "break", "class",  "continue", "def",     "del",    "elif",   "else",  "except",
      "finally", "for",  "from",    "global",   "if",     "import", "in",    "is",
      "lambda", "nonlocal", "not",  "or",       "pass",   "raise",  "return", "try",
      "while", "with",   "yield"};
  for (const char* k : kKeywords) {
    if (s == k) return true;
  }
  return false;
}

// Holds the tokens and a cursor that only moves forward; a parse function that returns leaves it
// on the first token it did not use. Binary and unary operators, constants and the base of a call,
// subscript or attribute are linked into the tree. Other operands are parsed for their syntax and
// then dropped, so "1 < 2" ends as a kCompare node with null children.
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  const Node* ParseRoot() {
    if (Peek().type == Tok::kEnd) throw SyntaxError{"empty expression", Peek().pos};
    const Node* n = Expressions();
    // Expressions stops quietly at the first token it cannot use, so leftovers surface here: "1 2"
    // parses the 1 and fails at the 2.
    if (Peek().type != Tok::kEnd) throw SyntaxError{"invalid syntax", Peek().pos};
    return n;
  }

 private:
  // The index is clamped to the last token, so looking ahead at the end yields kEnd again instead
  // of running off the vector. This needs at least one token, because size() - 1 would wrap on an
  // empty list.
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(k_ + ahead, t_.size() - 1)]; }
  bool IsOp(const char* op, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.type == Tok::kOp && t.text == op;
  }
  bool IsWord(const char* w, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.type == Tok::kName && t.text == w;
  }
  void Expect(const char* op) {
    if (!IsOp(op)) throw SyntaxError{std::string("expected '") + op + "'", Peek().pos};
    ++k_;
  }

  // Every node is created here and owned by nodes_. The vector holds pointers, so its growth moves
  // those and not the nodes, and the raw left and right links stay valid. The result is const, but
  // the object is not, which is why callers filling in a constant may cast the const away.
  const Node* Make(Kind kind, const Node* l = nullptr, const Node* r = nullptr, Op op = Op::kOther) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->left = l;
    n->right = r;
    n->op = op;
    nodes_.push_back(std::move(n));
    return nodes_.back().get();
  }

  // True when the current token can start an expression.
  bool StartsExpression() const {
    const Token& t = Peek();
    if (t.type == Tok::kNumber || t.type == Tok::kString) return true;
    if (t.type == Tok::kName) {
      // Expressions asks this after a comma to tell a trailing comma from a further item. Of the
      // keywords only four begin an expression, so "1, if" closes the tuple at the comma and
      // ParseRoot then refuses the "if".
      if (!IsKeyword(t.text)) return true;
      return t.text == "True" || t.text == "False" || t.text == "None" || t.text == "not";
    }
    if (t.type == Tok::kOp) {
      return t.text == "(" || t.text == "[" || t.text == "{" || t.text == "-" || t.text == "+" ||
             t.text == "~" || t.text == "...";
    }
    return false;
  }

  // expressions: expression (',' expression)* [',']
  const Node* Expressions() {
    const Node* first = Expression();
    if (!IsOp(",")) return first;
    while (IsOp(",")) {
      ++k_;
      if (!StartsExpression()) break;
      Expression();
    }
    // One comma is enough to make a tuple, so "1," gets here as well as "1, 2". The items are not
    // linked to the node.
    return Make(Kind::kTuple);
  }

  const Node* Expression() {
    const Node* body = Disjunction();
    if (IsWord("if")) {
      ++k_;
      Disjunction();
      if (!IsWord("else")) throw SyntaxError{"expected 'else' after 'if' expression", Peek().pos};
      ++k_;
      // The else branch recurses at this same level, so "a if b else c if d else e" groups as "a
      // if b else (c if d else e)". Only the body is linked, as the left child.
      Expression();
      return Make(Kind::kIfExp, body);
    }
    return body;
  }

  // A whole chain such as "a or b or c" becomes one kBoolOp without children, and the node does
  // not record whether it came from "or" or "and". Without an "or" the operand passes through
  // unchanged, as at each binding level below.
  const Node* Disjunction() {
    const Node* n = Conjunction();
    if (!IsWord("or")) return n;
    while (IsWord("or")) {
      ++k_;
      Conjunction();
    }
    return Make(Kind::kBoolOp);
  }

  const Node* Conjunction() {
    const Node* n = Inversion();
    if (!IsWord("and")) return n;
    while (IsWord("and")) {
      ++k_;
      Inversion();
    }
    return Make(Kind::kBoolOp);
  }

  // Sits above Comparison, so "not a == b" negates the whole comparison. Calling itself lets "not
  // not a" nest.
  const Node* Inversion() {
    if (IsWord("not")) {
      ++k_;
      return Make(Kind::kUnaryOp, Inversion(), nullptr, Op::kNot);
    }
    return Comparison();
  }

  // Tells whether a comparison operator starts at the cursor and how many tokens it takes, without
  // moving the cursor; width is written only on true.
  bool AtCompareOp(size_t* width) const {
    static const char* const kOps[] = {"<", ">", "==", ">=", "<=", "!="};
    for (const char* op : kOps) {
      if (IsOp(op)) {
        *width = 1;
        return true;
      }
    }
    // "is" followed by "not" is left to the two-token case. Taken as width 1, it would leave the
    // "not" for BitOr, which cannot start with that word.
    if (IsWord("in") || (IsWord("is") && !IsWord("not", 1))) {
      *width = 1;
      return true;
    }
    if ((IsWord("not") && IsWord("in", 1)) || (IsWord("is") && IsWord("not", 1))) {
      *width = 2;
      return true;
    }
    return false;
  }

  const Node* Comparison() {
    const Node* n = BitOr();
    size_t width = 0;
    if (!AtCompareOp(&width)) return n;
    // A chain such as "1 < 2 < 3" is consumed here whole and gives a single kCompare.
    while (AtCompareOp(&width)) {
      k_ += width;
      BitOr();
    }
    return Make(Kind::kCompare);
  }

  // This level and the binary ones down to Term loop and wrap the tree so far as the left child,
  // which makes them left-associative. The right operand comes from the next tighter level, so "1
  // | 2 ^ 3" groups as "1 | (2 ^ 3)".
  const Node* BitOr() {
    const Node* n = BitXor();
    while (IsOp("|")) {
      ++k_;
      n = Make(Kind::kBinOp, n, BitXor(), Op::kBitOr);
    }
    return n;
  }

  const Node* BitXor() {
    const Node* n = BitAnd();
    while (IsOp("^")) {
      ++k_;
      n = Make(Kind::kBinOp, n, BitAnd(), Op::kBitXor);
    }
    return n;
  }

  const Node* BitAnd() {
    const Node* n = Shift();
    while (IsOp("&")) {
      ++k_;
      n = Make(Kind::kBinOp, n, Shift(), Op::kBitAnd);
    }
    return n;
  }

  const Node* Shift() {
    const Node* n = Sum();
    while (IsOp("<<") || IsOp(">>")) {
      // The operator must be read before the cursor steps past it; afterwards IsOp would look at
      // the right operand.
      Op op = IsOp("<<") ? Op::kLShift : Op::kRShift;
      ++k_;
      n = Make(Kind::kBinOp, n, Sum(), op);
    }
    return n;
  }

  const Node* Sum() {
    const Node* n = Term();
    while (IsOp("+") || IsOp("-")) {
      Op op = IsOp("+") ? Op::kAdd : Op::kSub;
      ++k_;
      // For "10 - 4 - 3" the first pass builds 10 - 4 and the second makes it the left child,
      // giving (10 - 4) - 3, or 3.
      n = Make(Kind::kBinOp, n, Term(), op);
    }
    return n;
  }

  const Node* Term() {
    const Node* n = Factor();
    while (true) {
      Op op;
      if (IsOp("*")) op = Op::kMult;
      else if (IsOp("/")) op = Op::kDiv;
      else if (IsOp("//")) op = Op::kFloorDiv;
      else if (IsOp("%")) op = Op::kMod;
      else if (IsOp("@")) op = Op::kMatMult;
      else break;
      ++k_;
      n = Make(Kind::kBinOp, n, Factor(), op);
    }
    return n;
  }

  // A sign takes a whole power as its operand: "-2 ** 2" reads the minus, then 2 ** 2, and so
  // means -(2 ** 2), or -4.
  const Node* Factor() {
    if (IsOp("+") || IsOp("-") || IsOp("~")) {
      Op op = IsOp("+") ? Op::kUAdd : (IsOp("-") ? Op::kUSub : Op::kInvert);
      ++k_;
      return Make(Kind::kUnaryOp, Factor(), nullptr, op);
    }
    return Power();
  }

  const Node* Power() {
    const Node* base = Primary();
    if (IsOp("**")) {
      ++k_;
      // The exponent goes back up to Factor, which admits a sign as in "2 ** -1" and makes the
      // operator right-associative: "2 ** 3 ** 2" is 2 ** 9, or 512.
      return Make(Kind::kBinOp, base, Factor(), Op::kPow);
    }
    return base;
  }

  const Node* Primary() {
    const Node* n = Atom();
    // Each trailer wraps what came before it, so "a.b(1)[2]" becomes a subscript of a call of an
    // attribute of a name. The left child is the base; the attribute's name, the arguments and the
    // index are not stored.
    while (true) {
      if (IsOp(".")) {
        ++k_;
        if (Peek().type != Tok::kName || IsKeyword(Peek().text)) throw SyntaxError{"expected attribute name", Peek().pos};
        ++k_;
        n = Make(Kind::kAttribute, n);
      } else if (IsOp("(")) {
        ++k_;
        Arguments();
        Expect(")");
        n = Make(Kind::kCall, n);
      } else if (IsOp("[")) {
        ++k_;
        Slices();
        Expect("]");
        n = Make(Kind::kSubscript, n);
      } else {
        return n;
      }
    }
  }

  void Arguments() {
    // Stops at the closing parenthesis and leaves it to the caller's Expect. Testing it again
    // after each comma is what admits both "f()" and "f(1,)".
    while (!IsOp(")")) {
      if (IsOp("*") || IsOp("**")) {
        ++k_;
        Expression();
      } else if (Peek().type == Tok::kName && !IsKeyword(Peek().text) && IsOp("=", 1)) {
        k_ += 2;
        Expression();
      } else {
        Expression();
      }
      if (!IsOp(",")) break;
      ++k_;
    }
  }

  // Any of the three parts may be absent, so the token after each colon decides whether to parse
  // one. For "::2" the first two parts are skipped and only the 2 is parsed.
  void Slice() {
    if (!IsOp(":")) Expression();
    if (IsOp(":")) {
      ++k_;
      if (!IsOp(":") && !IsOp(",") && !IsOp("]")) Expression();
      if (IsOp(":")) {
        ++k_;
        if (!IsOp(",") && !IsOp("]")) Expression();
      }
    }
  }

  void Slices() {
    if (IsOp("]")) throw SyntaxError{"empty subscript", Peek().pos};
    while (true) {
      Slice();
      if (!IsOp(",")) break;
      ++k_;
      // A comma just before the bracket ends the list, so "a[1,]" is accepted while "a[]" was
      // refused above.
      if (IsOp("]")) break;
    }
  }

  // Comma-separated items up to `close`; returns the number of items and whether a comma was seen.
  size_t Items(const char* close, bool* saw_comma) {
    size_t count = 0;
    *saw_comma = false;
    while (!IsOp(close)) {
      if (IsOp("*")) {
        ++k_;
        // The operand of a star stops at BitOr: "*a | b" unpacks a | b, but in "*a or b" the "or"
        // is left over and the caller's Expect refuses it.
        BitOr();
      } else {
        Expression();
      }
      ++count;
      if (!IsOp(",")) break;
      *saw_comma = true;
      ++k_;
    }
    return count;
  }

  const Node* Atom() {
    // The reference stays valid after the cursor moves, because the token vector is not changed
    // during parsing.
    const Token& t = Peek();
    switch (t.type) {
      case Tok::kNumber: {
        ++k_;
        auto n = const_cast<Node*>(Make(Kind::kConstant));
        n->num = t.num;
        n->const_kind = t.num_kind == NumKind::kInt ? ConstKind::kInt
                        : t.num_kind == NumKind::kFloat ? ConstKind::kFloat
                                                        : ConstKind::kImag;
        return n;
      }
      case Tok::kString:
        return Strings();
      case Tok::kName: {
        if (t.text == "True" || t.text == "False" || t.text == "None") {
          ++k_;
          auto n = const_cast<Node*>(Make(Kind::kConstant));
          n->const_kind = t.text == "True" ? ConstKind::kTrue : t.text == "False" ? ConstKind::kFalse : ConstKind::kNone;
          return n;
        }
        if (IsKeyword(t.text)) throw SyntaxError{"invalid syntax", t.pos};
        ++k_;
        return Make(Kind::kName);
      }
      case Tok::kOp: {
        if (t.text == "...") {
          ++k_;
          auto n = const_cast<Node*>(Make(Kind::kConstant));
          n->const_kind = ConstKind::kEllipsis;
          return n;
        }
        if (t.text == "(") {
          ++k_;
          if (IsOp(")")) {
            ++k_;
            return Make(Kind::kTuple);
          }
          bool saw_comma = false;
          const Node* first = nullptr;
          if (IsOp("*")) {
            Items(")", &saw_comma);
            Expect(")");
            return Make(Kind::kTuple);
          }
          first = Expression();
          if (IsOp(",")) {
            ++k_;
            Items(")", &saw_comma);
            Expect(")");
            return Make(Kind::kTuple);
          }
          Expect(")");
          // Parentheses around one expression only group and leave no node of their own: "(1 + 2)
          // * 3" is a kMult whose left child is the kAdd.
          return first;
        }
        if (t.text == "[") {
          ++k_;
          bool saw_comma = false;
          Items("]", &saw_comma);
          Expect("]");
          return Make(Kind::kList);
        }
        if (t.text == "{") {
          ++k_;
          // Empty braces are a dict; a set needs at least one item.
          if (IsOp("}")) {
            ++k_;
            return Make(Kind::kDict);
          }
          // The first item settles whether this is a set or a dict, and later items must agree.
          // "{1, 2: 3}" fails at the colon because the first item had none, and "{1: 2, 3}" fails
          // after the 3 because a colon is due.
          bool is_dict = false;
          bool first = true;
          while (!IsOp("}")) {
            if (IsOp("**")) {
              if (!first && !is_dict) throw SyntaxError{"invalid syntax", Peek().pos};
              is_dict = true;
              ++k_;
              BitOr();
            } else if (IsOp("*")) {
              if (is_dict) throw SyntaxError{"invalid syntax", Peek().pos};
              ++k_;
              BitOr();
            } else {
              Expression();
              if (IsOp(":")) {
                if (!first && !is_dict) throw SyntaxError{"invalid syntax", Peek().pos};
                is_dict = true;
                ++k_;
                Expression();
              } else if (is_dict) {
                throw SyntaxError{"expected ':'", Peek().pos};
              }
            }
            first = false;
            if (!IsOp(",")) break;
            ++k_;
          }
          Expect("}");
          return Make(is_dict ? Kind::kDict : Kind::kSet);
        }
        throw SyntaxError{"invalid syntax", t.pos};
      }
      case Tok::kEnd:
        throw SyntaxError{"unexpected end of expression", t.pos};
    }
    throw SyntaxError{"invalid syntax", t.pos};
  }

  // Joins a run of adjacent literals into one node, so 'a' 'b' gives the constant "ab". Atom calls
  // this on a string token, so at least one literal is read.
  const Node* Strings() {
    bool any_bytes = false, any_str = false, any_f = false;
    std::u32string str;
    std::string bytes;
    while (Peek().type == Tok::kString) {
      const Token& t = Peek();
      if (t.is_bytes) {
        any_bytes = true;
        bytes += t.bytes;
      } else {
        any_str = true;
        any_f |= t.is_fstring;
        str += t.str;
      }
      ++k_;
    }
    if (any_bytes && any_str) throw SyntaxError{"cannot mix bytes and nonbytes literals", Peek().pos};
    // A single f-string turns the whole run into kJoinedStr, and the collected text is dropped.
    if (any_f) return Make(Kind::kJoinedStr);
    auto n = const_cast<Node*>(Make(Kind::kConstant));
    if (any_bytes) {
      n->const_kind = ConstKind::kBytes;
      n->bytes = std::move(bytes);
    } else {
      n->const_kind = ConstKind::kStr;
      n->str = std::move(str);
    }
    return n;
  }

  std::vector<Token> t_;
  size_t k_ = 0;
  // Owns every node made, including those that the root does not reach.
  std::vector<std::unique_ptr<Node>> nodes_;

 public:
  // The parser owns the tree until TakeNodes hands its nodes on; they keep their addresses.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Empties the parser's list, so it belongs after ParseRoot has finished.
  std::vector<std::unique_ptr<Node>> TakeNodes() { return std::move(nodes_); }
};

}  // namespace

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kConstant: return "Constant";
    case Kind::kBinOp: return "BinOp";
    case Kind::kUnaryOp: return "UnaryOp";
    case Kind::kBoolOp: return "BoolOp";
    case Kind::kCompare: return "Compare";
    case Kind::kIfExp: return "IfExp";
    case Kind::kCall: return "Call";
    case Kind::kSubscript: return "Subscript";
    case Kind::kAttribute: return "Attribute";
    case Kind::kName: return "Name";
    case Kind::kTuple: return "Tuple";
    case Kind::kList: return "List";
    case Kind::kSet: return "Set";
    case Kind::kDict: return "Dict";
    case Kind::kJoinedStr: return "JoinedStr";
    case Kind::kSlice: return "Slice";
    case Kind::kStarred: return "Starred";
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return "?";
}

Tree Parse(std::vector<Token> tokens) {
  Parser parser(std::move(tokens));
  Tree tree;
  // The root is a raw pointer into the nodes moved on the next line; moving the owning pointers
  // leaves it valid. If ParseRoot throws, the parser's destructor frees the nodes made so far.
  tree.root = parser.ParseRoot();
  tree.nodes = parser.TakeNodes();
  return tree;
}

}  // namespace qo::calc::syntax
