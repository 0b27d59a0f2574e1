#include "lib/tools/calculator.hpp"

#include <unicode/uchar.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "lib/text/quoted.hpp"

namespace qo::calc {
namespace {

using text::EncodeUtf8;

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

bool IsIdStart(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START);
}

bool IsIdContinue(char32_t c) {
  if (c < 0x80) return IsIdStart(c) || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE);
}

bool IsDigitIn(char32_t c, int base) {
  switch (base) {
    case 2:
      return c == '0' || c == '1';
    case 8:
      return c >= '0' && c <= '7';
    case 10:
      return c >= '0' && c <= '9';
    default:
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
}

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

class Lexer {
 public:
  explicit Lexer(std::u32string src) : s_(std::move(src)) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    bool at_line_start = true;
    bool expression_line_done = false;  // a logical line with tokens has ended
    int depth = 0;
    while (true) {
      if (at_line_start && depth == 0) {
        size_t line_begin = i_;
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\f')) ++i_;
        bool indented = i_ > line_begin;
        if (i_ >= s_.size()) break;
        char32_t c = s_[i_];
        if (c == '#') {
          SkipComment();
          continue;
        }
        if (c == '\n' || c == '\r') {
          SkipNewline();
          continue;
        }
        if (expression_line_done) throw SyntaxError{"unexpected text after the expression", i_};
        if (indented) throw SyntaxError{"unexpected indent", line_begin};
        at_line_start = false;
      }
      if (i_ >= s_.size()) break;
      char32_t c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\f') {
        ++i_;
        continue;
      }
      if (c == '#') {
        SkipComment();
        continue;
      }
      if (c == '\\') {
        size_t j = i_ + 1;
        if (j < s_.size() && (s_[j] == '\n' || s_[j] == '\r')) {
          i_ = j;
          SkipNewline();
          if (i_ >= s_.size()) throw SyntaxError{"unexpected end of text after line continuation", i_};
          continue;
        }
        throw SyntaxError{"unexpected character after line continuation", i_};
      }
      if (c == '\n' || c == '\r') {
        SkipNewline();
        if (depth == 0) {
          at_line_start = true;
          expression_line_done = true;
        }
        continue;
      }
      if (IsDigitIn(c, 10) || (c == '.' && i_ + 1 < s_.size() && IsDigitIn(s_[i_ + 1], 10))) {
        out.push_back(Number());
        continue;
      }
      if (IsIdStart(c)) {
        size_t start = i_;
        while (i_ < s_.size() && IsIdContinue(s_[i_])) ++i_;
        std::u32string word = s_.substr(start, i_ - start);
        if (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"') && IsStringPrefix(word)) {
          out.push_back(String(start, word));
          continue;
        }
        Token t;
        t.type = Tok::kName;
        t.pos = start;
        t.text = EncodeUtf8(word);
        out.push_back(std::move(t));
        continue;
      }
      if (c == '\'' || c == '"') {
        out.push_back(String(i_, U""));
        continue;
      }
      Token op = Operator();
      if (op.text == "(" || op.text == "[" || op.text == "{") ++depth;
      if (op.text == ")" || op.text == "]" || op.text == "}") {
        if (depth == 0) throw SyntaxError{"unmatched '" + op.text + "'", op.pos};
        --depth;
      }
      out.push_back(std::move(op));
    }
    if (depth != 0) throw SyntaxError{"unexpected end of text: unclosed bracket", s_.size()};
    Token end;
    end.type = Tok::kEnd;
    end.pos = s_.size();
    out.push_back(end);
    return out;
  }

 private:
  void SkipComment() {
    while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
  }

  void SkipNewline() {
    if (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++i_;
    ++i_;
  }

  static bool IsStringPrefix(const std::u32string& w) {
    if (w.size() > 2) return false;
    bool r = false, b = false, u = false, f = false;
    for (char32_t c : w) {
      switch (c) {
        case 'r': case 'R': if (r) return false; r = true; break;
        case 'b': case 'B': if (b) return false; b = true; break;
        case 'u': case 'U': if (u) return false; u = true; break;
        case 'f': case 'F': if (f) return false; f = true; break;
        default: return false;
      }
    }
    if (u && w.size() > 1) return false;
    if (b && f) return false;
    return true;
  }

  // Reads digits of `base` with single underscores between them (and, when `allow_lead_underscore`,
  // one right before the first digit). Returns the digits without underscores.
  std::string Digits(int base, bool allow_lead_underscore) {
    std::string out;
    size_t start = i_;
    if (allow_lead_underscore && i_ < s_.size() && s_[i_] == '_') ++i_;
    while (i_ < s_.size()) {
      char32_t c = s_[i_];
      if (IsDigitIn(c, base)) {
        out.push_back(static_cast<char>(c));
        ++i_;
      } else if (c == '_' && !out.empty() && i_ + 1 < s_.size() && IsDigitIn(s_[i_ + 1], base)) {
        ++i_;
      } else {
        break;
      }
    }
    if (i_ < s_.size() && s_[i_] == '_') throw SyntaxError{"invalid underscore in number literal", i_};
    if (out.empty() && i_ > start) throw SyntaxError{"invalid number literal", start};
    return out;
  }

  void CheckNumberEnd(size_t start) {
    if (i_ < s_.size() && (IsIdContinue(s_[i_]))) throw SyntaxError{"invalid number literal", start};
  }

  static double PrefixedValue(const std::string& digits, int base) {
    if (base == 16) return std::strtod(("0x" + digits).c_str(), nullptr);
    // Octal and binary: convert the bit string to hexadecimal, which strtod rounds exactly.
    std::string bits;
    for (char d : digits) {
      int v = d - '0';
      if (base == 8) {
        bits.push_back('0' + ((v >> 2) & 1));
        bits.push_back('0' + ((v >> 1) & 1));
        bits.push_back('0' + (v & 1));
      } else {
        bits.push_back(d);
      }
    }
    while (bits.size() % 4 != 0) bits.insert(bits.begin(), '0');
    std::string hex = "0x";
    for (size_t k = 0; k < bits.size(); k += 4) {
      int v = (bits[k] - '0') * 8 + (bits[k + 1] - '0') * 4 + (bits[k + 2] - '0') * 2 + (bits[k + 3] - '0');
      hex.push_back("0123456789abcdef"[v]);
    }
    return std::strtod(hex.c_str(), nullptr);
  }

  Token Number() {
    Token t;
    t.type = Tok::kNumber;
    t.pos = i_;
    size_t start = i_;
    if (s_[i_] == '0' && i_ + 1 < s_.size()) {
      char32_t p = s_[i_ + 1];
      int base = 0;
      if (p == 'x' || p == 'X') base = 16;
      if (p == 'o' || p == 'O') base = 8;
      if (p == 'b' || p == 'B') base = 2;
      if (base != 0) {
        i_ += 2;
        std::string digits = Digits(base, true);
        if (digits.empty()) throw SyntaxError{"invalid number literal", start};
        if (i_ < s_.size() && IsDigitIn(s_[i_], 10)) throw SyntaxError{"invalid digit in number literal", i_};
        CheckNumberEnd(start);
        t.num_kind = NumKind::kInt;
        t.num = PrefixedValue(digits, base);
        return t;
      }
    }
    std::string text;  // digits for strtod, without underscores
    bool is_float = false;
    std::string int_part;
    if (s_[i_] != '.') {
      int_part = Digits(10, false);
      text = int_part;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      text.push_back('.');
      if (i_ < s_.size() && IsDigitIn(s_[i_], 10)) text += Digits(10, false);
      else if (i_ < s_.size() && s_[i_] == '_') throw SyntaxError{"invalid underscore in number literal", i_};
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && IsDigitIn(s_[j], 10)) {
        is_float = true;
        text.push_back('e');
        if (s_[i_ + 1] == '-') text.push_back('-');
        i_ = j;
        text += Digits(10, false);
      } else {
        throw SyntaxError{"invalid number literal", start};
      }
    }
    bool imag = false;
    if (i_ < s_.size() && (s_[i_] == 'j' || s_[i_] == 'J')) {
      imag = true;
      ++i_;
    }
    CheckNumberEnd(start);
    if (!is_float && !imag && int_part.size() > 1 && int_part[0] == '0') {
      for (char d : int_part) {
        if (d != '0') throw SyntaxError{"leading zeros in a decimal integer literal are not permitted", start};
      }
    }
    errno = 0;
    t.num = std::strtod(text.c_str(), nullptr);
    t.num_kind = imag ? NumKind::kImag : (is_float ? NumKind::kFloat : NumKind::kInt);
    return t;
  }

  static bool HexValue(char32_t c, int* v) {
    if (c >= '0' && c <= '9') *v = c - '0';
    else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
    else return false;
    return true;
  }

  Token String(size_t start, const std::u32string& prefix) {
    bool raw = false, is_bytes = false, is_f = false;
    for (char32_t c : prefix) {
      if (c == 'r' || c == 'R') raw = true;
      if (c == 'b' || c == 'B') is_bytes = true;
      if (c == 'f' || c == 'F') is_f = true;
    }
    char32_t q = s_[i_];
    bool triple = i_ + 2 < s_.size() && s_[i_ + 1] == q && s_[i_ + 2] == q;
    i_ += triple ? 3 : 1;
    std::u32string value;
    while (true) {
      if (i_ >= s_.size()) throw SyntaxError{"unterminated string literal", start};
      char32_t c = s_[i_];
      if (c == q) {
        if (!triple) {
          ++i_;
          break;
        }
        if (i_ + 2 < s_.size() && s_[i_ + 1] == q && s_[i_ + 2] == q) {
          i_ += 3;
          break;
        }
      }
      if ((c == '\n' || c == '\r') && !triple) throw SyntaxError{"unterminated string literal", start};
      if (c == '\\' && i_ + 1 < s_.size()) {
        char32_t n = s_[i_ + 1];
        if (raw || is_f) {
          value.push_back(c);
          value.push_back(n);
          i_ += 2;
          continue;
        }
        i_ += 2;
        switch (n) {
          case '\n': break;
          case '\r': if (i_ < s_.size() && s_[i_] == '\n') ++i_; break;
          case '\\': value.push_back('\\'); break;
          case '\'': value.push_back('\''); break;
          case '"': value.push_back('"'); break;
          case 'a': value.push_back(7); break;
          case 'b': value.push_back(8); break;
          case 'f': value.push_back(12); break;
          case 'n': value.push_back(10); break;
          case 'r': value.push_back(13); break;
          case 't': value.push_back(9); break;
          case 'v': value.push_back(11); break;
          case 'x': case 'u': case 'U': {
            int count = n == 'x' ? 2 : (n == 'u' ? 4 : 8);
            if (is_bytes && n != 'x') {
              value.push_back('\\');
              value.push_back(n);
              break;
            }
            char32_t v = 0;
            for (int k = 0; k < count; ++k) {
              int h;
              if (i_ >= s_.size() || !HexValue(s_[i_], &h)) throw SyntaxError{"truncated escape sequence", i_};
              v = v * 16 + h;
              ++i_;
            }
            if (v > 0x10FFFF) throw SyntaxError{"illegal Unicode character", i_};
            value.push_back(v);
            break;
          }
          case 'N': {
            if (is_bytes) {
              value.push_back('\\');
              value.push_back('N');
              break;
            }
            if (i_ >= s_.size() || s_[i_] != '{') throw SyntaxError{"malformed \\N character escape", i_};
            size_t close = s_.find('}', i_);
            if (close == std::u32string::npos) throw SyntaxError{"malformed \\N character escape", i_};
            std::string name = EncodeUtf8(s_.substr(i_ + 1, close - i_ - 1));
            UErrorCode status = U_ZERO_ERROR;
            UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
            if (U_FAILURE(status) || cp < 0) throw SyntaxError{"unknown Unicode character name", i_};
            value.push_back(static_cast<char32_t>(cp));
            i_ = close + 1;
            break;
          }
          default:
            if (n >= '0' && n <= '7') {
              char32_t v = n - '0';
              for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k, ++i_) {
                v = v * 8 + (s_[i_] - '0');
              }
              value.push_back(v);
            } else {
              value.push_back('\\');
              value.push_back(n);
            }
        }
        continue;
      }
      value.push_back(c);
      ++i_;
    }
    Token t;
    t.type = Tok::kString;
    t.pos = start;
    t.is_bytes = is_bytes;
    t.is_fstring = is_f;
    if (is_bytes) {
      for (char32_t c : value) {
        if (c > 0xFF) throw SyntaxError{"bytes can only contain ASCII literal characters", start};
        t.bytes.push_back(static_cast<char>(c));
      }
    } else {
      t.str = std::move(value);
    }
    return t;
  }

  Token Operator() {
    static const char* const kOps3[] = {"**=", "//=", ">>=", "<<=", "..."};
    static const char* const kOps2[] = {"**", "//", "<<", ">>", "<=", ">=", "==", "!=", "->", ":=",
                                        "+=", "-=", "*=", "/=", "%=", "@=", "&=", "|=", "^="};
    static const char kOps1[] = "+-*/%@&|^~<>()[]{},:.;=";
    Token t;
    t.type = Tok::kOp;
    t.pos = i_;
    auto matches = [&](const char* op) {
      size_t n = std::char_traits<char>::length(op);
      if (i_ + n > s_.size()) return false;
      for (size_t k = 0; k < n; ++k) {
        if (s_[i_ + k] != static_cast<char32_t>(op[k])) return false;
      }
      return true;
    };
    for (const char* op : kOps3) {
      if (matches(op)) {
        t.text = op;
        i_ += 3;
        return t;
      }
    }
    for (const char* op : kOps2) {
      if (matches(op)) {
        t.text = op;
        i_ += 2;
        return t;
      }
    }
    char32_t c = s_[i_];
    for (const char* p = kOps1; *p; ++p) {
      if (c == static_cast<char32_t>(*p)) {
        t.text = std::string(1, *p);
        ++i_;
        return t;
      }
    }
    throw SyntaxError{"invalid character", i_};
  }

  std::u32string s_;
  size_t i_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Syntax tree

enum class Kind {
  kConstant, kBinOp, kUnaryOp, kBoolOp, kCompare, kIfExp, kCall, kSubscript, kAttribute, kName,
  kTuple, kList, kSet, kDict, kJoinedStr, kSlice, kStarred,
};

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
  return "?";
}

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

class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  const Node* ParseRoot() {
    if (Peek().type == Tok::kEnd) throw SyntaxError{"empty expression", Peek().pos};
    const Node* n = Expressions();
    if (Peek().type != Tok::kEnd) throw SyntaxError{"invalid syntax", Peek().pos};
    return n;
  }

 private:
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
    return Make(Kind::kTuple);
  }

  const Node* Expression() {
    const Node* body = Disjunction();
    if (IsWord("if")) {
      ++k_;
      Disjunction();
      if (!IsWord("else")) throw SyntaxError{"expected 'else' after 'if' expression", Peek().pos};
      ++k_;
      Expression();
      return Make(Kind::kIfExp, body);
    }
    return body;
  }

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

  const Node* Inversion() {
    if (IsWord("not")) {
      ++k_;
      return Make(Kind::kUnaryOp, Inversion(), nullptr, Op::kNot);
    }
    return Comparison();
  }

  bool AtCompareOp(size_t* width) const {
    static const char* const kOps[] = {"<", ">", "==", ">=", "<=", "!="};
    for (const char* op : kOps) {
      if (IsOp(op)) {
        *width = 1;
        return true;
      }
    }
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
    while (AtCompareOp(&width)) {
      k_ += width;
      BitOr();
    }
    return Make(Kind::kCompare);
  }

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
      return Make(Kind::kBinOp, base, Factor(), Op::kPow);
    }
    return base;
  }

  const Node* Primary() {
    const Node* n = Atom();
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
          if (IsOp("}")) {
            ++k_;
            return Make(Kind::kDict);
          }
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
  std::vector<std::unique_ptr<Node>> nodes_;

 public:
  // The parser owns the tree; nodes live as long as it does.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Evaluation

struct Refused {
  Refusal refusal;
  std::string message;
  std::string cause;
  ArithmeticKind arithmetic = ArithmeticKind::kNone;
};

std::string PrintConstant(const Node& n) {
  switch (n.const_kind) {
    case ConstKind::kStr: return text::QuotedForm(EncodeUtf8(n.str));
    case ConstKind::kBytes: return text::QuotedBytes(n.bytes);
    case ConstKind::kTrue: return "True";
    case ConstKind::kFalse: return "False";
    case ConstKind::kNone: return "None";
    case ConstKind::kEllipsis: return "Ellipsis";
    case ConstKind::kImag: {
      std::string s = ReprDouble(n.num);
      if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
      return s + "j";
    }
    default: return ReprDouble(n.num);
  }
}

[[noreturn]] void Arith(ArithmeticKind kind, const char* what) {
  throw Refused{Refusal::kArithmetic, std::string("invalid arithmetic: ") + what, what, kind};
}

double FloorDivMod(double vx, double wx, bool want_div) {
  if (wx == 0) Arith(ArithmeticKind::kZeroDivision, want_div ? "float floor division by zero" : "float modulo by zero");
  double mod = std::fmod(vx, wx);
  double div = (vx - mod) / wx;
  if (mod != 0) {
    if ((wx < 0) != (mod < 0)) {
      mod += wx;
      div -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, wx);
  }
  double floordiv;
  if (div != 0) {
    floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    floordiv = std::copysign(0.0, vx / wx);
  }
  return want_div ? floordiv : mod;
}

double FloatPow(double iv, double iw) {
  if (iw == 0) return 1.0;
  if (std::isnan(iv)) return iv;
  if (std::isnan(iw)) return iv == 1.0 ? 1.0 : iw;
  if (std::isinf(iw)) {
    double a = std::fabs(iv);
    if (a == 1.0) return 1.0;
    if ((iw > 0) == (a > 1.0)) return std::fabs(iw);
    return 0.0;
  }
  bool iw_is_odd = std::fmod(std::fabs(iw), 2.0) == 1.0;
  if (std::isinf(iv)) {
    if (iw > 0) return iw_is_odd ? iv : std::fabs(iv);
    return iw_is_odd ? std::copysign(0.0, iv) : 0.0;
  }
  if (iv == 0) {
    if (iw < 0) Arith(ArithmeticKind::kZeroDivision, "zero cannot be raised to a negative power");
    return iw_is_odd ? iv : 0.0;
  }
  bool negate = false;
  if (iv < 0) {
    if (iw != std::floor(iw)) Arith(ArithmeticKind::kDomain, "negative number cannot be raised to a fractional power");
    iv = -iv;
    negate = iw_is_odd;
  }
  if (iv == 1.0) return negate ? -1.0 : 1.0;
  double ix = std::pow(iv, iw);
  if (std::isinf(ix)) Arith(ArithmeticKind::kOverflow, "numerical result out of range");
  return negate ? -ix : ix;
}

double Eval(const Node& n) {
  switch (n.kind) {
    case Kind::kConstant:
      if (n.const_kind != ConstKind::kInt && n.const_kind != ConstKind::kFloat) {
        throw Refused{Refusal::kConstant, "unsupported constant: " + PrintConstant(n), ""};
      }
      return n.num;
    case Kind::kBinOp: {
      switch (n.op) {
        case Op::kAdd: case Op::kSub: case Op::kMult: case Op::kDiv:
        case Op::kFloorDiv: case Op::kMod: case Op::kPow:
          break;
        default:
          throw Refused{Refusal::kElement, "unsupported expression element: BinOp", ""};
      }
      double l = Eval(*n.left);
      double r = Eval(*n.right);
      if (n.op == Op::kPow && std::fabs(r) > kMaxPowExponent) {
        throw Refused{Refusal::kExponent, "exponent too large (max 100)", ""};
      }
      double v = 0;
      switch (n.op) {
        case Op::kAdd: v = l + r; break;
        case Op::kSub: v = l - r; break;
        case Op::kMult: v = l * r; break;
        case Op::kDiv:
          if (r == 0) Arith(ArithmeticKind::kZeroDivision, "float division by zero");
          v = l / r;
          break;
        case Op::kFloorDiv: v = FloorDivMod(l, r, true); break;
        case Op::kMod: v = FloorDivMod(l, r, false); break;
        case Op::kPow: v = FloatPow(l, r); break;
        default: break;
      }
      if (!std::isfinite(v)) throw Refused{Refusal::kFinite, "result overflowed or is not finite", ""};
      return v;
    }
    case Kind::kUnaryOp:
      if (n.op == Op::kUAdd) return Eval(*n.left);
      if (n.op == Op::kUSub) return -Eval(*n.left);
      throw Refused{Refusal::kElement, "unsupported expression element: UnaryOp", ""};
    default:
      throw Refused{Refusal::kElement, std::string("unsupported expression element: ") + KindName(n.kind), ""};
  }
}

}  // namespace

std::string ReprDouble(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci: [-]d[.ddd]e[+-]xx
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  std::string out;
  if (exp >= -5 + 1 && exp < 16) {
    if (exp >= 0) {
      if (static_cast<int>(digits.size()) <= exp + 1) {
        out = digits + std::string(exp + 1 - digits.size(), '0') + ".0";
      } else {
        out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
      }
    } else {
      out = "0." + std::string(-exp - 1, '0') + digits;
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  }
  return neg ? "-" + out : out;
}

Outcome Evaluate(std::string_view expression) {
  Outcome out;
  std::u32string cps = text::DecodeUtf8(expression);
  if (cps.size() > kMaxExpressionLength) {
    out.refusal = Refusal::kLength;
    out.message = "expression too long (max 200 chars)";
    return out;
  }
  try {
    Parser parser(Lexer(std::move(cps)).Run());
    const Node* root = parser.ParseRoot();
    try {
      out.value = Eval(*root);
    } catch (const Refused& r) {
      out.refusal = r.refusal;
      out.message = r.message;
      out.cause = r.cause;
      out.arithmetic = r.arithmetic;
    }
  } catch (const SyntaxError& e) {
    out.refusal = Refusal::kSyntax;
    out.message = "invalid expression: " + text::QuotedForm(expression);
    out.cause = e.what;
    out.error_offset = e.pos;
  }
  return out;
}

}  // namespace qo::calc
