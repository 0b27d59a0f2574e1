// The calculator's evaluator and its entry point: Evaluate reads the expression with the lexer and
// parser of calculator_syntax.hpp and walks the tree in double precision, refusing every element
// outside the arithmetic language by its kind name.
#include "lib/tools/calculator.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "lib/text/quoted.hpp"
#include "lib/tools/calculator_syntax.hpp"

namespace qo::calc {
namespace {

using syntax::ConstKind;
using syntax::Kind;
using syntax::KindName;
using syntax::Node;
using syntax::Op;
using syntax::SyntaxError;
using text::EncodeUtf8;

// ---------------------------------------------------------------------------------------------
// Evaluation

struct Refused {
  // Thrown from any depth of the tree walk and caught in Evaluate, which copies these four fields
  // into the Outcome.
  Refusal refusal;
  std::string message;
  // Empty except for arithmetic failures, where it holds the failure's text without the message's
  // prefix.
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
      // An imaginary literal drops a trailing ".0" before the j: 3j is held as 3.0 and prints as
      // "3j", while 2.5j keeps its fraction.
      if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
      return s + "j";
    }
    default: return ReprDouble(n.num);
  }
}

// Never returns, so callers need no branch after it. `what` becomes both the tail of the message
// and the bare cause.
[[noreturn]] void Arith(ArithmeticKind kind, const char* what) {
  throw Refused{Refusal::kArithmetic, std::string("invalid arithmetic: ") + what, what, kind};
}

// Floor division and modulo share this code because the remainder must take the divisor's sign.
// For -7 and 2, fmod gives -1 and div is -3; the signs differ, so mod becomes 1 and div becomes
// -4.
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
    // An exact division leaves a zero with the divisor's sign: 4 % -2 is -0.0.
    mod = std::copysign(0.0, wx);
  }
  double floordiv;
  if (div != 0) {
    floordiv = std::floor(div);
    // The quotient should be whole already, but rounding can leave it just below; floor then falls
    // one short and this step restores it.
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    floordiv = std::copysign(0.0, vx / wx);
  }
  return want_div ? floordiv : mod;
}

// The special cases run in a fixed order: a zero exponent gives 1 even for a NaN base, so it is
// tested first. By the time std::pow is called, the base is finite, positive and not 1, and the
// exponent is finite and not zero.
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
  // The sign comes off here and returns at the end when the exponent is odd: (-8) ** 3 computes
  // 512 and gives -512.
  if (iv < 0) {
    if (iw != std::floor(iw)) Arith(ArithmeticKind::kDomain, "negative number cannot be raised to a fractional power");
    iv = -iv;
    negate = iw_is_odd;
  }
  if (iv == 1.0) return negate ? -1.0 : 1.0;
  double ix = std::pow(iv, iw);
  // Both inputs are finite here, so an infinity means overflow. It is reported as an arithmetic
  // failure before Eval's own finite check could see it.
  if (std::isinf(ix)) Arith(ArithmeticKind::kOverflow, "numerical result out of range");
  return negate ? -ix : ix;
}

// Walks the tree recursively, left operand before right, so when both sides would fail the left
// one's refusal is reported.
double Eval(const Node& n) {
  switch (n.kind) {
    case Kind::kConstant:
      if (n.const_kind != ConstKind::kInt && n.const_kind != ConstKind::kFloat) {
        throw Refused{Refusal::kConstant, "unsupported constant: " + PrintConstant(n), ""};
      }
      return n.num;
    case Kind::kBinOp: {
      // The operator is checked before its operands are evaluated, so (1 / 0) << 2 is refused as
      // BinOp and not as a division by zero.
      switch (n.op) {
        case Op::kAdd: case Op::kSub: case Op::kMult: case Op::kDiv:
        case Op::kFloorDiv: case Op::kMod: case Op::kPow:
          break;
        default:
          throw Refused{Refusal::kElement, "unsupported expression element: BinOp", ""};
      }
      double l = Eval(*n.left);
      double r = Eval(*n.right);
      // Tests the evaluated exponent, before FloatPow runs: 2 ** (50 * 3) is refused, and so is an
      // exponent of -101, while exactly 100 passes.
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
      // Checked at every binary operation, so 1 / (1e308 * 10) is refused at the product instead
      // of ending as 0.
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
  // The sign is set aside as text, which keeps negative zero: "-0e+00" ends as "-0.0".
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  std::string out;
  // 1500 arrives as digits "15" with exp 3 and is padded to "1500.0"; 12.5 has digits "125" with
  // exp 1 and is split after two; 0.00015 has exp -4, so three zeros go before "15".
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

Outcome LengthRefusal() {
  Outcome out;
  out.refusal = Refusal::kLength;
  out.message = "expression too long (max 200 chars)";
  return out;
}

Outcome Evaluate(std::string_view expression) {
  // A code point takes one to four bytes, so a text of more than four bytes per accepted code point
  // is too long whatever it holds: it is refused unread, and only a short text is decoded to count.
  if (expression.size() > 4 * kMaxExpressionLength) return LengthRefusal();
  std::u32string cps = text::DecodeUtf8(expression);
  if (cps.size() > kMaxExpressionLength) return LengthRefusal();
  Outcome out;
  try {
    const syntax::Tree tree = syntax::Parse(syntax::Tokenize(std::move(cps)));
    // A Refused comes only from Eval and is handled here; a SyntaxError passes on to the outer
    // handler. Either way out.value keeps its 0.
    try {
      out.value = Eval(*tree.root);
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
