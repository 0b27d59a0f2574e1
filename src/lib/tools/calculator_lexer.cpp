// The calculator's lexer: the tokens of an expression's code points, under the host language's
// rules for number, string and name literals, operators, comments and line structure.
#include <unicode/uchar.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lib/text/quoted.hpp"
#include "lib/tools/calculator_syntax.hpp"

namespace qo::calc::syntax {
namespace {

using text::EncodeUtf8;

// ASCII is decided without the property lookup. The underscore must be named here because it
// starts a name in the host language but lacks the XID_Start property.
bool IsIdStart(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START);
}

bool IsIdContinue(char32_t c) {
  if (c < 0x80) return IsIdStart(c) || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE);
}

// Takes base 2, 8 or 10; any other value is treated as 16.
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

// One pass over the code points. i_ is the shared read position: each reading method starts at i_
// and leaves it just past what it consumed, and every failure is a thrown SyntaxError holding a
// code point offset.
class Lexer {
 public:
  explicit Lexer(std::u32string src) : s_(std::move(src)) {}

  // Returns the tokens with one kEnd token last, so an empty text yields kEnd alone. i_ is not
  // reset, so a Lexer is good for one call.
  std::vector<Token> Run() {
    std::vector<Token> out;
    bool at_line_start = true;
    bool expression_line_done = false;  // a logical line with tokens has ended
    int depth = 0;
    while (true) {
      // Runs only at the start of a line outside brackets. Blank and comment lines are skipped
      // before and after the expression. In "1\n2" the first newline ends the expression, so the 2
      // is refused at offset 2.
      if (at_line_start && depth == 0) {
        size_t line_begin = i_;
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\f')) ++i_;
        bool indented = i_ > line_begin;
        // Trailing blanks end the text quietly; the indent check below applies only when something
        // other than a comment or newline follows them.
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
      // A backslash joins two lines only when the line break follows it directly. at_line_start
      // stays false, so the next line may begin with blanks and still belongs to the expression.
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
        // Inside brackets a newline is mere white space, so "(1\n+ 2)" is one expression. At depth
        // 0 it ends the logical line.
        if (depth == 0) {
          at_line_start = true;
          expression_line_done = true;
        }
        continue;
      }
      // Tested before operators, so ".5" is a number. A point without a digit after it falls
      // through to Operator, which reads "." or "...".
      if (IsDigitIn(c, 10) || (c == '.' && i_ + 1 < s_.size() && IsDigitIn(s_[i_ + 1], 10))) {
        out.push_back(Number());
        continue;
      }
      if (IsIdStart(c)) {
        size_t start = i_;
        while (i_ < s_.size() && IsIdContinue(s_[i_])) ++i_;
        std::u32string word = s_.substr(start, i_ - start);
        // Letters touching a quote are a prefix only if IsStringPrefix agrees: rb'x' is one string
        // token, while foo'x' gives a name and then a string. i_ already stands on the quote, and
        // `start` keeps the token's position at the prefix.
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
        // Refuses a closer with nothing open before the decrement, so depth never goes below zero.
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
    // Counts "\r\n" as one line break. The caller has checked that s_[i_] is '\r' or '\n'.
    if (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++i_;
    ++i_;
  }

  // Accepts r, b, u and f in either case and either order, with no letter twice. u must stand
  // alone, and b does not combine with f, so "Rb" and "fr" pass while "ur" and "bf" do not.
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
    // An underscore is dropped only between two digits: "1_000" gives "1000". In "1__0" the first
    // underscore has no digit after it, so the loop stops there and the check below refuses it.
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
    // Catches a lead underscore with no digit after it, as in "0x_". With nothing consumed at all,
    // as in "0x", the result is empty and the caller must refuse it.
    if (out.empty() && i_ > start) throw SyntaxError{"invalid number literal", start};
    return out;
  }

  // A number may not run straight into a name character, so "12px" is one bad literal and not a
  // number followed by a name.
  void CheckNumberEnd(size_t start) {
    if (i_ < s_.size() && (IsIdContinue(s_[i_]))) throw SyntaxError{"invalid number literal", start};
  }

  // `digits` must hold only digits of `base`, as Digits returns them.
  static double PrefixedValue(const std::string& digits, int base) {
    if (base == 16) return std::strtod(("0x" + digits).c_str(), nullptr);
    // Octal and binary: convert the bit string to hexadecimal, which strtod rounds exactly.
    std::string bits;
    // Each octal digit becomes three bits. For 0o17 the bits are 001111, padded on the left to
    // 00001111, which gives "0x0f" and so 15.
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
    // Reads four bits at a time, which the padding above makes possible without running past the
    // end.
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
    // A lone "0" or a zero before any other character falls through to the decimal path.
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
        // Digits stops at the first digit outside the base, so "0b12" arrives here with the 2
        // unread and gets the more exact message.
        if (i_ < s_.size() && IsDigitIn(s_[i_], 10)) throw SyntaxError{"invalid digit in number literal", i_};
        CheckNumberEnd(start);
        t.num_kind = NumKind::kInt;
        t.num = PrefixedValue(digits, base);
        return t;
      }
    }
    // Built up piece by piece in the form strtod reads: "1_0e-3" becomes "10e-3". A plus sign in
    // the exponent is left out because it changes nothing.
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
      // The fraction may be empty, as in "1.", but it may not begin with an underscore.
      if (i_ < s_.size() && IsDigitIn(s_[i_], 10)) text += Digits(10, false);
      else if (i_ < s_.size() && s_[i_] == '_') throw SyntaxError{"invalid underscore in number literal", i_};
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      // An "e" must be followed by a digit, after an optional sign. i_ moves only once that digit
      // is seen.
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
    // Must come before CheckNumberEnd, which would take the j for a name character and refuse the
    // literal.
    if (i_ < s_.size() && (s_[i_] == 'j' || s_[i_] == 'J')) {
      imag = true;
      ++i_;
    }
    CheckNumberEnd(start);
    // Only plain integers are held to this rule: "007" is refused, while "00", "007.5" and "07j"
    // are read.
    if (!is_float && !imag && int_part.size() > 1 && int_part[0] == '0') {
      for (char d : int_part) {
        if (d != '0') throw SyntaxError{"leading zeros in a decimal integer literal are not permitted", start};
      }
    }
    errno = 0;
    // Integers are also held as doubles, so one beyond 2^53 may be rounded: 9007199254740993
    // becomes 9007199254740992.
    t.num = std::strtod(text.c_str(), nullptr);
    t.num_kind = imag ? NumKind::kImag : (is_float ? NumKind::kFloat : NumKind::kInt);
    return t;
  }

  // Leaves *v unset when it returns false, so callers must test the result first.
  static bool HexValue(char32_t c, int* v) {
    if (c >= '0' && c <= '9') *v = c - '0';
    else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
    else return false;
    return true;
  }

  // Reads a literal whose opening quote is at i_; `start` is where its prefix began, or the quote
  // itself when there is none, and is used for the token and for unterminated-literal errors.
  Token String(size_t start, const std::u32string& prefix) {
    bool raw = false, is_bytes = false, is_f = false;
    for (char32_t c : prefix) {
      if (c == 'r' || c == 'R') raw = true;
      if (c == 'b' || c == 'B') is_bytes = true;
      if (c == 'f' || c == 'F') is_f = true;
    }
    char32_t q = s_[i_];
    // Two quotes with no third are an empty string, so all three are needed to open a
    // triple-quoted literal.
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
        // A triple-quoted literal ends only at three quotes in a row. One or two alone fall
        // through to the end of the loop and are kept as content.
        if (i_ + 2 < s_.size() && s_[i_ + 1] == q && s_[i_ + 2] == q) {
          i_ += 3;
          break;
        }
      }
      if ((c == '\n' || c == '\r') && !triple) throw SyntaxError{"unterminated string literal", start};
      if (c == '\\' && i_ + 1 < s_.size()) {
        char32_t n = s_[i_ + 1];
        // Raw strings and f-strings keep the backslash and the character after it. Consuming both
        // together stops r'\'' from ending at its middle quote.
        if (raw || is_f) {
          value.push_back(c);
          value.push_back(n);
          i_ += 2;
          continue;
        }
        i_ += 2;
        switch (n) {
          // A backslash before a line break joins the lines and adds nothing to the value; the
          // next case also takes the '\n' of a "\r\n" pair.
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
            // Exactly `count` hexadecimal digits are required. Eight of them fill 32 bits, so v
            // cannot wrap before the range check.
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
            // i_ stays on the opening brace until the name is found, so the errors of this case
            // point there.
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
            // Takes up to three octal digits in all: \101 goes 1, 8, 65 and gives "A".
            if (n >= '0' && n <= '7') {
              char32_t v = n - '0';
              for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k, ++i_) {
                v = v * 8 + (s_[i_] - '0');
              }
              value.push_back(v);
            } else {
              // An unknown escape keeps its backslash, so \q is two characters.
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
      // Each code point becomes one byte, so a value above 0xFF has no place here and is refused.
      for (char32_t c : value) {
        if (c > 0xFF) throw SyntaxError{"bytes can only contain ASCII literal characters", start};
        t.bytes.push_back(static_cast<char>(c));
      }
    } else {
      t.str = std::move(value);
    }
    return t;
  }

  // Tries the longest spelling first; otherwise "**" would be read as two "*". The tables go
  // beyond arithmetic so that other forms of the language also become tokens and can be parsed and
  // then refused by name.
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
      // The length check comes first, so an operator is not compared past the end of the text.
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
    // The loop stops at the table's terminator without comparing it, so a NUL in the text ends up
    // as an invalid character, as do "$", "?" and a lone "!".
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

}  // namespace

std::vector<Token> Tokenize(std::u32string src) { return Lexer(std::move(src)).Run(); }

}  // namespace qo::calc::syntax
