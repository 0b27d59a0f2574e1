// A JSON file's text written back as Python's json.dumps(json.loads(text), indent=2,
// ensure_ascii=False) writes it, without a tree of values, so that any file is read and written on
// a worker: integers keep every digit, NaN and Infinity are words, nesting takes no stack, and text
// that is not JSON gets the position and message Python's reader gives it.
//
// Two passes over the text. The first checks it as Python's reader does, stopping at the first
// fault, and notes the objects that hold a key more than once (Python keeps such a key at its first
// place with its last value). The second writes the text, each value from where it stands, and for
// a repeated key the value of its last occurrence in place of the first.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/documents/documents.hpp"
#include "lib/strings/ascii.hpp"

namespace qo::documents {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }


// The value of the four hex digits at `at`, or -1.
long Hex4(std::string_view t, std::size_t at) {
  long v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int d = i < t.size() ? AsciiHexValue(t[i]) : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A code point in UTF-8, a surrogate in its three-byte form (as the host's "surrogatepass" takes it).
void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The first fault of the text, at a byte offset.
struct Fault {
  JsonWriteBack::Failure kind;
  const char* message;
  std::size_t at;
  std::size_t digits = 0;
};

// What the writer does with the members of an object that holds a key more than once, by the
// member's place in the object: the first occurrence takes the value at a byte offset (its last
// occurrence's), the later ones are left out.
struct RepeatPlan {
  std::unordered_map<std::size_t, std::size_t> value_at;
  std::unordered_set<std::size_t> left_out;
};

// The end of the string whose opening quote is at `open` in text already checked.
std::size_t StringEnd(std::string_view t, std::size_t open) {
  for (std::size_t i = open + 1; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// The end of the value at `at` in text already checked.
std::size_t ValueEnd(std::string_view t, std::size_t at) {
  if (t[at] == '"') return StringEnd(t, at);
  if (t[at] == '[' || t[at] == '{') {
    std::size_t depth = 0;
    for (std::size_t i = at; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"') {
        i = StringEnd(t, i) - 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return i + 1;
      }
    }
    return t.size();
  }
  std::size_t i = at;
  while (i < t.size() && !IsSpace(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  return i;
}

// The first pass: Python's reader, step for step, without its values.
class Checker {
 public:
  Checker(std::string_view text, const JsonWriteOptions& options) : t_(text), options_(options) {}

  std::optional<Fault> Check() {
    if (t_.starts_with("\xEF\xBB\xBF")) {
      return Fault{JsonWriteBack::Failure::kDecode, "Unexpected UTF-8 BOM (decode using utf-8-sig)", 0};
    }
    std::size_t pos = SkipSpace(0);
    pos = Value(pos);
    if (fault_) return fault_;
    pos = SkipSpace(pos);
    if (pos != t_.size()) return Fault{JsonWriteBack::Failure::kDecode, "Extra data", pos};
    return std::nullopt;
  }

  std::unordered_map<std::size_t, RepeatPlan>& plans() { return plans_; }

 private:
  struct Open {
    bool object;
    std::size_t at;       // the opening bracket
    std::size_t members = 0;
    std::size_t first_key = 0, first_key_end = 0;  // the first member's key, until a second one comes
    std::size_t first_value = 0;
    std::size_t key = 0, key_end = 0, value = 0;  // the member being read
    // The object's keys once it has two members: each key's first place and its last value.
    struct Seen {
      std::size_t first;
      std::size_t last_value;
      std::vector<std::size_t> later;
    };
    std::unique_ptr<std::unordered_map<std::string, Seen>> keys;
  };

  std::size_t SkipSpace(std::size_t pos) const {
    while (pos < t_.size() && IsSpace(t_[pos])) ++pos;
    return pos;
  }

  std::size_t Fail(const char* message, std::size_t at, JsonWriteBack::Failure kind = JsonWriteBack::Failure::kDecode,
                   std::size_t digits = 0) {
    fault_ = Fault{kind, message, at, digits};
    return std::string_view::npos;
  }

  // Reads the value at `pos` and, for a container, everything in it; the end, or npos on a fault.
  std::size_t Value(std::size_t pos) {
    std::vector<Open> stack;
    for (;;) {
      pos = Scalar(pos, stack);
      if (pos == std::string_view::npos) return pos;
      // After a value (or an opening bracket, which Scalar reports by pushing): the containers'
      // punctuation up to the next value.
      for (;;) {
        if (stack.empty()) return pos;
        Open& top = stack.back();
        if (top.members == SIZE_MAX) {  // just opened
          top.members = 0;
          pos = SkipSpace(pos);
          if (pos < t_.size() && t_[pos] == (top.object ? '}' : ']')) {
            stack.pop_back();
            ++pos;
            continue;
          }
        } else {
          if (top.object) Member(top);
          pos = SkipSpace(pos);
          if (pos < t_.size() && t_[pos] == (top.object ? '}' : ']')) {
            Close(top);
            stack.pop_back();
            ++pos;
            continue;
          }
          if (pos >= t_.size() || t_[pos] != ',') return Fail("Expecting ',' delimiter", pos);
          const std::size_t comma = pos;
          pos = SkipSpace(pos + 1);
          if (options_.trailing_comma_errors && pos < t_.size() && t_[pos] == (top.object ? '}' : ']')) {
            return Fail(top.object ? "Illegal trailing comma before end of object"
                                   : "Illegal trailing comma before end of array",
                        comma);
          }
        }
        if (top.object) {
          if (pos >= t_.size() || t_[pos] != '"') return Fail("Expecting property name enclosed in double quotes", pos);
          top.key = pos;
          pos = String(pos);
          if (pos == std::string_view::npos) return pos;
          top.key_end = pos;
          pos = SkipSpace(pos);
          if (pos >= t_.size() || t_[pos] != ':') return Fail("Expecting ':' delimiter", pos);
          pos = SkipSpace(pos + 1);
          top.value = pos;
        }
        break;  // a value comes next
      }
    }
  }

  // Notes the member just read of the object `top`.
  void Member(Open& top) {
    const std::size_t place = top.members++;
    if (place == 0) {
      top.first_key = top.key;
      top.first_key_end = top.key_end;
      top.first_value = top.value;
      return;
    }
    if (!top.keys) {
      top.keys = std::make_unique<std::unordered_map<std::string, Open::Seen>>();
      top.keys->emplace(KeyText(top.first_key, top.first_key_end), Open::Seen{0, top.first_value, {}});
    }
    auto [it, fresh] = top.keys->try_emplace(KeyText(top.key, top.key_end), Open::Seen{place, top.value, {}});
    if (!fresh) {
      it->second.last_value = top.value;
      it->second.later.push_back(place);
    }
  }

  void Close(Open& top) {
    if (!top.keys) return;
    RepeatPlan plan;
    for (auto& [key, seen] : *top.keys) {
      if (seen.later.empty()) continue;
      plan.value_at.emplace(seen.first, seen.last_value);
      plan.left_out.insert(seen.later.begin(), seen.later.end());
    }
    if (!plan.value_at.empty()) plans_.emplace(top.at, std::move(plan));
  }

  // The key's text, escapes decoded, to compare keys by.
  std::string KeyText(std::size_t open, std::size_t end) const {
    std::string out;
    for (std::size_t i = open + 1; i + 1 < end; ++i) {
      if (t_[i] != '\\') {
        out += t_[i];
        continue;
      }
      ++i;
      const char c = t_[i];
      if (c != 'u') {
        out += c == 'b' ? '\b' : c == 'f' ? '\f' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        continue;
      }
      std::uint32_t cp = static_cast<std::uint32_t>(Hex4(t_, i + 1));
      i += 4;
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < end && t_[i + 1] == '\\' && t_[i + 2] == 'u') {
        long low = Hex4(t_, i + 3);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
          i += 6;
        }
      }
      AppendCodePoint(out, cp);
    }
    return out;
  }

  // A value that is no container, or the opening of one (pushed, its end then the bracket's);
  // npos on a fault.
  std::size_t Scalar(std::size_t pos, std::vector<Open>& stack) {
    if (pos >= t_.size()) return Fail("Expecting value", pos);
    const char c = t_[pos];
    if (c == '"') return String(pos);
    if (c == '[' || c == '{') {
      if (stack.size() >= options_.max_depth) {
        return Fail(c == '[' ? "array" : "object", pos, JsonWriteBack::Failure::kDepth);
      }
      stack.push_back(Open{c == '{', pos, SIZE_MAX});
      return pos + 1;
    }
    for (std::string_view word : {"null", "true", "false", "NaN", "Infinity", "-Infinity"}) {
      if (t_.substr(pos).starts_with(word)) return pos + word.size();
    }
    return Number(pos);
  }

  std::size_t Number(std::size_t start) {
    const std::size_t n = t_.size();
    std::size_t i = start;
    if (t_[i] == '-' && ++i >= n) return Fail("Expecting value", start);
    if (t_[i] >= '1' && t_[i] <= '9') {
      ++i;
      while (i < n && IsDigit(t_[i])) ++i;
    } else if (t_[i] == '0') {
      ++i;
    } else {
      return Fail("Expecting value", start);
    }
    bool is_float = false;
    if (i + 1 < n && t_[i] == '.' && IsDigit(t_[i + 1])) {
      is_float = true;
      i += 2;
      while (i < n && IsDigit(t_[i])) ++i;
    }
    if (i + 1 < n && (t_[i] == 'e' || t_[i] == 'E')) {
      const std::size_t e = i++;
      if (i + 1 < n && (t_[i] == '-' || t_[i] == '+')) ++i;
      while (i < n && IsDigit(t_[i])) ++i;
      if (IsDigit(t_[i - 1])) {
        is_float = true;
      } else {
        i = e;
      }
    }
    if (!is_float && options_.max_int_digits > 0) {
      const std::size_t digits = i - start - (t_[start] == '-');
      if (digits > options_.max_int_digits) return Fail("", start, JsonWriteBack::Failure::kIntDigits, digits);
    }
    return i;
  }

  // The string whose opening quote is at `open`: its end, or npos on a fault.
  std::size_t String(std::size_t open) {
    const std::size_t n = t_.size();
    std::size_t end = open + 1;
    for (;;) {
      std::size_t next = end;
      char c = 0;
      for (; next < n; ++next) {
        c = t_[next];
        if (c == '"' || c == '\\') break;
        if (static_cast<unsigned char>(c) <= 0x1F) return Fail("Invalid control character at", next);
      }
      if (next >= n) return Fail("Unterminated string starting at", open);
      ++next;
      if (c == '"') return next;
      if (next == n) return Fail("Unterminated string starting at", open);
      c = t_[next];
      if (c != 'u') {
        end = next + 1;
        if (c != '"' && c != '\\' && c != '/' && c != 'b' && c != 'f' && c != 'n' && c != 'r' && c != 't') {
          return Fail("Invalid \\escape", end - 2);
        }
        continue;
      }
      ++next;
      end = next + 4;
      if (end >= n) return Fail("Invalid \\uXXXX escape", next - 1);
      long cp = Hex4(t_, next);
      if (cp < 0) return Fail("Invalid \\uXXXX escape", end - 5);
      if (cp >= 0xD800 && cp <= 0xDBFF && end + 6 < n && t_[end] == '\\' && t_[end + 1] == 'u') {
        long low = Hex4(t_, end + 2);
        if (low < 0) return Fail("Invalid \\uXXXX escape", end + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) end += 6;
      }
    }
  }

  std::string_view t_;
  const JsonWriteOptions& options_;
  std::optional<Fault> fault_;
  std::unordered_map<std::size_t, RepeatPlan> plans_;
};

// The second pass, over text the first has checked.
class Writer {
 public:
  Writer(std::string_view text, std::unordered_map<std::size_t, RepeatPlan>& plans, const std::string& path,
         const TextLimits& limits)
      : t_(text), plans_(plans), path_(path), limits_(limits), limit_(limits.For(text.size())) {}

  std::string Write() {
    out_.reserve(t_.size() + t_.size() / 2);
    std::size_t pos = 0;
    while (pos < t_.size() && IsSpace(t_[pos])) ++pos;
    if (Begin(pos, /*moved=*/false)) Run();
    return std::move(out_);
  }

 private:
  struct Frame {
    bool object;
    bool moved;             // written from elsewhere than where its parent's reading stands
    std::size_t pos;        // the next member or element
    std::size_t place = 0;  // of the next member
    std::size_t written = 0;
    const RepeatPlan* plan;
  };

  std::size_t SkipSpace(std::size_t pos) const {
    while (pos < t_.size() && IsSpace(t_[pos])) ++pos;
    return pos;
  }

  void Check() {
    if (out_.size() > limit_) throw TextOverLimit(path_, "JSON file", limit_, limits_);
  }

  void NewLine(std::size_t level) {
    out_ += '\n';
    out_.append(2 * level, ' ');
  }

  // Writes the value at `at`: a scalar whole (its end in end_), a container's opening (pushed;
  // true). An empty container is written whole.
  bool Begin(std::size_t at, bool moved) {
    const char c = t_[at];
    if (c == '[' || c == '{') {
      std::size_t inner = SkipSpace(at + 1);
      if (t_[inner] == (c == '{' ? '}' : ']')) {
        out_ += c == '{' ? "{}" : "[]";
        end_ = inner + 1;
        return false;
      }
      out_ += c;
      auto plan = c == '{' ? plans_.find(at) : plans_.end();
      stack_.push_back(Frame{c == '{', moved, inner, 0, 0, plan == plans_.end() ? nullptr : &plan->second});
      return true;
    }
    end_ = c == '"' ? WriteString(at) : WriteScalar(at);
    Check();
    return false;
  }

  void Run() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const std::size_t level = stack_.size();
      std::size_t value = f.pos;
      std::size_t key = 0;
      std::size_t from = std::string_view::npos;  // a repeated key's last value
      if (f.object) {
        key = f.pos;
        value = SkipSpace(SkipSpace(StringEnd(t_, key)) + 1);
        const std::size_t place = f.place++;
        if (f.plan != nullptr && f.plan->left_out.count(place) != 0) {
          f.pos = ValueEnd(t_, value);
          Next();
          continue;
        }
        if (f.plan != nullptr) {
          if (auto it = f.plan->value_at.find(place); it != f.plan->value_at.end()) from = it->second;
        }
      }
      if (f.written++ > 0) out_ += ',';
      NewLine(level);
      if (f.object) {
        WriteString(key);
        out_ += ": ";
      }
      if (from != std::string_view::npos) {
        f.pos = ValueEnd(t_, value);
        if (!Begin(from, /*moved=*/true)) Next();
      } else if (!Begin(value, /*moved=*/false)) {
        stack_.back().pos = end_;
        Next();
      }
    }
  }

  // After an element of the top frame: the next one, or the frame's close (and its parent's next).
  void Next() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      std::size_t pos = SkipSpace(f.pos);
      if (t_[pos] == ',') {
        f.pos = SkipSpace(pos + 1);
        return;
      }
      const bool moved = f.moved;
      const char close = f.object ? '}' : ']';
      stack_.pop_back();
      NewLine(stack_.size());
      out_ += close;
      Check();
      if (stack_.empty()) return;
      if (!moved) stack_.back().pos = pos + 1;
    }
  }

  std::size_t WriteScalar(std::size_t at) {
    const std::size_t end = ValueEnd(t_, at);
    std::string_view word = t_.substr(at, end - at);
    const bool named = !IsDigit(word[0]) && word[0] != '-';  // null, true, false, NaN, Infinity
    if (named || word == "-Infinity" || word.find_first_of(".eE") == std::string_view::npos) {
      // Integers as Python writes them: every digit, and -0 as 0.
      out_ += word == "-0" ? std::string_view("0") : word;
      return end;
    }
    std::string literal(word);
    const double x = std::strtod(literal.c_str(), nullptr);
    if (std::isinf(x)) {
      out_ += x > 0 ? "Infinity" : "-Infinity";
    } else {
      out_ += PythonFloatRepr(x);
    }
    return end;
  }

  // The string at `open` as Python writes it with ensure_ascii off; its end.
  std::size_t WriteString(std::size_t open) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t i = open + 1;
    for (;;) {
      std::size_t run = i;
      while (t_[run] != '"' && t_[run] != '\\') ++run;
      out_.append(t_.data() + i, run - i);
      if (t_[run] == '"') {
        out_ += '"';
        return run + 1;
      }
      const char c = t_[run + 1];
      i = run + 2;
      std::uint32_t cp;
      if (c == 'u') {
        cp = static_cast<std::uint32_t>(Hex4(t_, i));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && t_[i] == '\\' && i + 1 < t_.size() && t_[i + 1] == 'u') {
          long low = Hex4(t_, i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
            i += 6;
          }
        }
      } else {
        cp = c == 'b' ? '\b' : c == 'f' ? '\f' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
      }
      switch (cp) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        default:
          if (cp < 0x20) {
            out_ += "\\u00";
            out_ += kHex[cp >> 4];
            out_ += kHex[cp & 0xF];
          } else {
            AppendCodePoint(out_, cp);
          }
      }
    }
  }

  std::string_view t_;
  std::unordered_map<std::size_t, RepeatPlan>& plans_;
  const std::string& path_;
  const TextLimits& limits_;
  const std::uint64_t limit_;
  std::string out_;
  std::vector<Frame> stack_;
  std::size_t end_ = 0;  // of the scalar or empty container Begin wrote
};

}  // namespace

JsonWriteBack WriteBackJson(std::string_view text, const std::string& path, const JsonWriteOptions& options,
                            const TextLimits& limits) {
  JsonWriteBack out;
  Checker checker(text, options);
  if (std::optional<Fault> fault = checker.Check()) {
    out.failure = fault->kind;
    out.message = fault->message;
    out.digits = fault->digits;
    // Python counts in characters: the bytes before the fault that start one, and the line feeds.
    std::size_t chars = 0, line_start = 0;
    out.lineno = 1;
    for (std::size_t i = 0; i < fault->at && i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
      if (text[i] == '\n') {
        ++out.lineno;
        line_start = chars;
      }
    }
    out.pos = chars;
    out.colno = chars - line_start + 1;
    return out;
  }
  out.text = Writer(text, checker.plans(), path, limits).Write();
  return out;
}

}  // namespace qo::documents
