/*
 * Pulls the text out of one streamed JSON event in a single pass, without building a tree. Scanner
 * walks the grammar recursively, keeps the path from the root to the current value, and reports
 * each value to a visitor, which notes the few fields that matter for its format. ScanVendorEvent
 * runs the scan first and reads the visitor's notes only once the whole payload has proved well
 * formed. Shapes the visitors do not follow end as kUnusual rather than as a guess. The notes are
 * views into the payload, so it must stay alive until the text is copied out.
 */
#include "lib/llm/event_scan.hpp"

#include "lib/json/json.hpp"

#include <array>
#include <vector>

namespace qo::llm {
namespace {

// Arrays and objects reach a visitor through Open, the other kinds through Scalar. True and false
// are separate kinds because scalars other than strings are reported without their raw text.
enum class T { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// One step of the path to a value: a member key (raw, as written) or an array index.
struct Seg {
  std::string_view key;
  // Stays -1 for a member key, which is how Key() tells a member from an array element, whose key
  // is empty.
  long index = -1;
};

constexpr int kMaxDepth = 64;  // deeper payloads are left to the tree reader

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the grammar and reports containers (Open) and scalars (Scalar) with their paths to the
// visitor. Scan() is false when the payload is not JSON; `abandoned` is set when it is too deep to
// follow.
template <class Visitor>
class Scanner {
 public:
  Scanner(std::string_view s, Visitor& v) : p_(s.data()), end_(s.data() + s.size()), v_(v) {}

  bool Scan() {
    SkipSpace();
    if (!Value()) return false;
    SkipSpace();
    return p_ == end_;
  }

  bool abandoned = false;

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Literal(std::string_view word) {
    // The length is compared first, so the view never reaches past end_.
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // p_ at the opening quote. `raw` is the text between the quotes.
  bool String(std::string_view& raw, bool& escaped) {
    ++p_;
    const char* start = p_;
    escaped = false;
    while (p_ < end_) {
      // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative where char is signed and
      // fail the control character test below.
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        raw = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) return false;
        switch (*p_) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++p_;
            break;
          case 'u':
            // p_ is at the 'u', so five bytes are needed: the 'u' and four hex digits. Whether
            // surrogates pair up is not checked here; Unescape finds that out.
            if (end_ - p_ < 5 || !IsHex(p_[1]) || !IsHex(p_[2]) || !IsHex(p_[3]) || !IsHex(p_[4])) return false;
            p_ += 5;
            break;
          default:
            return false;
        }
        continue;
      }
      ++p_;
    }
    return false;
  }

  bool Number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    // A leading zero stands alone: in 012 the number ends after the 0, and the caller then refuses
    // the 1, which is neither a separator, a closing bracket nor the end.
    if (*p_ == '0') {
      ++p_;
    } else if (IsDigit(*p_)) {
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    return true;
  }

  bool Value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object();
      case '[':
        return Array();
      case '"': {
        std::string_view raw;
        bool escaped = false;
        if (!String(raw, escaped)) return false;
        v_.Scalar(path_.data(), depth_, T::kString, raw, escaped);
        return true;
      }
      case 't':
        if (!Literal("true")) return false;
        v_.Scalar(path_.data(), depth_, T::kTrue, {}, false);
        return true;
      case 'f':
        if (!Literal("false")) return false;
        v_.Scalar(path_.data(), depth_, T::kFalse, {}, false);
        return true;
      case 'n':
        if (!Literal("null")) return false;
        v_.Scalar(path_.data(), depth_, T::kNull, {}, false);
        return true;
      default:
        if (!Number()) return false;
        v_.Scalar(path_.data(), depth_, T::kNumber, {}, false);
        return true;
    }
  }

  // Makes room for one more path step. depth_ is at most kMaxDepth afterwards, so path_[depth_ -
  // 1] stays within the array. An empty container never gets here, so it is accepted even at depth
  // 64.
  bool Enter() {
    if (depth_ >= kMaxDepth) {
      abandoned = true;
      return false;
    }
    ++depth_;
    return true;
  }

  bool Object() {
    // Reported before Enter, so the path and depth are those of the container itself; the root has
    // depth 0 and no path steps.
    v_.Open(path_.data(), depth_, T::kObject);
    ++p_;
    SkipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    if (!Enter()) return false;
    while (true) {
      // Also reached after a comma, so a trailing one as in {"a":1,} is refused.
      if (p_ == end_ || *p_ != '"') return false;
      std::string_view key;
      bool escaped = false;
      if (!String(key, escaped)) return false;
      if (escaped) v_.unusual = true;
      // Must be set before Value(), which reports the member under this path. Slots from depth_ on
      // may hold steps of values already left, so visitors read only path[0] to path[depth - 1].
      path_[depth_ - 1] = Seg{key, -1};
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipSpace();
      if (!Value()) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        --depth_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  bool Array() {
    v_.Open(path_.data(), depth_, T::kArray);
    ++p_;
    SkipSpace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    if (!Enter()) return false;
    for (long index = 0;; ++index) {
      path_[depth_ - 1] = Seg{{}, index};
      if (!Value()) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        --depth_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  const char* p_;
  const char* end_;
  Visitor& v_;
  std::array<Seg, kMaxDepth> path_{};
  int depth_ = 0;
};

bool Key(const Seg& s, std::string_view key) { return s.index < 0 && s.key == key; }


// Decodes the raw text of a well-formed JSON string. False for a lone surrogate (left to the tree
// reader).
bool Unescape(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  const char* p = raw.data();
  const char* const end = p + raw.size();
  while (p < end) {
    const char* run = p;
    while (p < end && *p != '\\') ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    ++p;
    const std::int32_t cp = qo::json::DecodeEscape(p, end, &out);
    // `out` may hold a partly decoded text at this point, so it counts only when the result is
    // true.
    if (cp < 0 || qo::json::IsSurrogate(cp)) return false;
  }
  return true;
}

// Collects the conditions for a text delta separately and leaves combining them to the end of the
// scan, because "type" may come before or after "delta".
struct AnthropicVisitor {
  bool unusual = false;
  int seen_type = 0, seen_delta = 0, seen_dtype = 0, seen_text = 0;
  bool type_is_delta_event = false;
  bool delta_is_object = false;
  bool dtype_is_text = false;
  bool has_text = false;
  std::string_view text;
  bool text_escaped = false;

  void Open(const Seg* path, int depth, T type) {
    if (depth == 0) {
      if (type != T::kObject) unusual = true;
    } else if (depth == 1 && Key(path[0], "type")) {
      ++seen_type;
    } else if (depth == 1 && Key(path[0], "delta")) {
      ++seen_delta;
      if (type == T::kObject) delta_is_object = true; else unusual = true;
    } else if (depth == 2 && Key(path[0], "delta") && Key(path[1], "type")) {
      ++seen_dtype;
    } else if (depth == 2 && Key(path[0], "delta") && Key(path[1], "text")) {
      unusual = true;
    }
  }

  void Scalar(const Seg* path, int depth, T type, std::string_view raw, bool escaped) {
    if (depth == 0) {
      unusual = true;
    } else if (depth == 1 && Key(path[0], "type")) {
      ++seen_type;
      if (type == T::kString) {
        if (escaped) unusual = true;
        type_is_delta_event = raw == "content_block_delta";
      }
    } else if (depth == 1 && Key(path[0], "delta")) {
      ++seen_delta;
      // A null delta is accepted: delta_is_object stays false and the event yields no text.
      if (type != T::kNull) unusual = true;
    } else if (depth == 2 && Key(path[0], "delta") && Key(path[1], "type")) {
      ++seen_dtype;
      if (type == T::kString) {
        if (escaped) unusual = true;
        dtype_is_text = raw == "text_delta";
      }
    } else if (depth == 2 && Key(path[0], "delta") && Key(path[1], "text")) {
      ++seen_text;
      if (type == T::kString) {
        has_text = true;
        text = raw;
        text_escaped = escaped;
      } else if (type != T::kNull) {
        unusual = true;
      }
    }
  }

  // With a repeated key, notes from both values would mix: in {"delta":{"text":"a"},"delta":{}}
  // the "a" would outlive the delta that replaced it. Counting sightings catches this.
  bool Repeated() const { return seen_type > 1 || seen_delta > 1 || seen_dtype > 1 || seen_text > 1; }
};

struct GeminiPart {
  bool thought = false;
  bool has_text = false;
  std::string_view text;
  bool text_escaped = false;
  int seen_thought = 0, seen_text = 0;
};

// Follows only the first candidate. In {"candidates":[{"content":{"parts":[{"text":"hi"}]}}]} the
// string sits at depth 6, under the steps candidates, 0, content, parts, 0, text.
struct GeminiVisitor {
  bool unusual = false;
  int seen_candidates = 0, seen_content = 0, seen_parts = 0;
  std::vector<GeminiPart> parts;

  static bool InFirstCandidate(const Seg* path) { return Key(path[0], "candidates") && path[1].index == 0; }
  // Reads path[0] to path[3], so it needs a depth of at least 4.
  static bool InParts(const Seg* path) {
    return InFirstCandidate(path) && Key(path[2], "content") && Key(path[3], "parts");
  }

  void Open(const Seg* path, int depth, T type) {
    if (depth == 0) {
      if (type != T::kObject) unusual = true;
    } else if (depth == 1 && Key(path[0], "candidates")) {
      ++seen_candidates;
      if (type != T::kArray) unusual = true;
    } else if (depth == 2 && InFirstCandidate(path)) {
      if (type != T::kObject) unusual = true;
    } else if (depth == 3 && InFirstCandidate(path) && Key(path[2], "content")) {
      ++seen_content;
      if (type != T::kObject) unusual = true;
    } else if (depth == 4 && InParts(path)) {
      ++seen_parts;
      if (type != T::kArray) unusual = true;
    } else if (depth == 5 && InParts(path)) {
      // Keeps parts[i] matched to array index i. A second "parts" list starts again at index 0
      // while parts already holds entries, and so is caught here.
      if (type != T::kObject || path[4].index != static_cast<long>(parts.size())) {
        unusual = true;
      } else {
        parts.emplace_back();
      }
    } else if (depth == 6 && InParts(path) && (Key(path[5], "thought") || Key(path[5], "text"))) {
      unusual = true;  // a list or object there: the tree reader decides
    }
  }

  void Scalar(const Seg* path, int depth, T type, std::string_view raw, bool escaped) {
    if (depth == 0) {
      unusual = true;
    } else if (depth == 1 && Key(path[0], "candidates")) {
      ++seen_candidates;
      if (type != T::kNull) unusual = true;
    } else if (depth == 2 && InFirstCandidate(path)) {
      unusual = true;
    } else if (depth == 3 && InFirstCandidate(path) && Key(path[2], "content")) {
      unusual = true;
    } else if (depth == 4 && InParts(path)) {
      unusual = true;
    } else if (depth == 5 && InParts(path)) {
      unusual = true;
    } else if (depth == 6 && InParts(path) && !parts.empty() && path[4].index + 1 == static_cast<long>(parts.size())) {
      // Open added this entry before the part's members were read, so back() is the part they
      // belong to.
      GeminiPart& part = parts.back();
      if (Key(path[5], "thought")) {
        ++part.seen_thought;
        if (type == T::kTrue) part.thought = true;
        else if (type != T::kFalse && type != T::kNull) unusual = true;
      } else if (Key(path[5], "text")) {
        ++part.seen_text;
        if (type == T::kString) {
          part.has_text = true;
          part.text = raw;
          part.text_escaped = escaped;
        } else {
          // Null counts as unusual here too, whereas AnthropicVisitor takes a null text as no
          // text.
          unusual = true;
        }
      }
    }
  }

  bool Repeated() const {
    if (seen_candidates > 1 || seen_content > 1 || seen_parts > 1) return true;
    for (const GeminiPart& p : parts) {
      if (p.seen_thought > 1 || p.seen_text > 1) return true;
    }
    return false;
  }
};

EventScan Text(std::string_view raw, bool escaped, std::string& text) {
  if (!escaped) {
    text.assign(raw);
    return EventScan::kText;
  }
  return Unescape(raw, text) ? EventScan::kText : EventScan::kUnusual;
}

}  // namespace

// kText with an empty `text` means a well-formed event that carries no text. `text` is meaningful
// only with kText.
EventScan ScanVendorEvent(VendorStreamFormat format, std::string_view payload, std::string& text) {
  text.clear();
  if (format == VendorStreamFormat::kAnthropic) {
    AnthropicVisitor v;
    Scanner<AnthropicVisitor> scanner(payload, v);
    // A scan given up for depth has not shown whether the payload is JSON, so it must not be
    // reported as kNotJson.
    if (!scanner.Scan()) return scanner.abandoned ? EventScan::kUnusual : EventScan::kNotJson;
    if (v.unusual || v.Repeated()) return EventScan::kUnusual;
    if (!(v.type_is_delta_event && v.delta_is_object && v.dtype_is_text && v.has_text)) return EventScan::kText;
    return Text(v.text, v.text_escaped, text);
  }
  GeminiVisitor v;
  Scanner<GeminiVisitor> scanner(payload, v);
  if (!scanner.Scan()) return scanner.abandoned ? EventScan::kUnusual : EventScan::kNotJson;
  if (v.unusual || v.Repeated()) return EventScan::kUnusual;
  for (const GeminiPart& part : v.parts) {
    // The first part that is not a thought decides the result: a thought "a" followed by parts "b"
    // and "c" gives "b".
    if (part.thought) continue;
    if (!part.has_text) return EventScan::kText;
    return Text(part.text, part.text_escaped, text);
  }
  return EventScan::kText;
}

}  // namespace qo::llm
