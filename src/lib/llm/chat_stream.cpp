#include "lib/llm/chat_stream.hpp"

#include "lib/json/json.hpp"
#include "lib/strings/ascii.hpp"
#include "lib/text/utf8.hpp"

#include <array>
#include <cstdint>

namespace qo::llm {

bool DecodeChatChunkSlow(std::string_view payload, ChatStreamOutput& out);

namespace {

// What a shape error shows of the chunk.
std::string Excerpt(std::string_view payload) { return qo::text::Excerpt(payload, 200); }

const char* TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "a number";
  }
}

void AppendText(const Json& content, ChatStreamOutput& out) {
  switch (content.type()) {
    case Json::value_t::string: {
      const auto& s = content.get_ref<const std::string&>();
      if (!s.empty()) out.pieces.push_back(s);
      return;
    }
    case Json::value_t::null:
      return;
    case Json::value_t::boolean:
      if (content.get<bool>()) out.pieces.emplace_back("True");
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      if (content != 0) out.pieces.push_back(content.dump());
      return;
    case Json::value_t::number_float: {
      if (content.get<double>() != 0.0) {
        std::string s;
        json::AppendPythonFloat(s, content.get<double>());
        out.pieces.push_back(std::move(s));
      }
      return;
    }
    case Json::value_t::array:
    case Json::value_t::object:
      if (!content.empty()) out.pieces.push_back(json::Dumps(content));
      return;
    default:
      return;
  }
}


// A single pass over a chunk payload that checks its JSON syntax (Python's json module's grammar,
// NaN and Infinity included) and notes what the decoder reads: the JSON type of the chunk, of
// "choices", of its first element, of that element's "delta" and of the delta's "content", and the
// decoded content when it is a string. No tree is built. A later duplicate key replaces an earlier
// one, as Python's reader does.
// Bytes that a JSON string holds as they are (not a quote, a backslash or a control character).
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c >= 0x20 && c != '"' && c != '\\';
  return t;
}();

class ChunkScanner {
 public:
  enum class Type { kAbsent, kNull, kBool, kNumber, kString, kArray, kObject };

  struct Result {
    Type chunk = Type::kAbsent;
    Type choices = Type::kAbsent;
    size_t choices_count = 0;
    Type choice = Type::kAbsent;
    Type delta = Type::kAbsent;
    Type content = Type::kAbsent;
    std::string text;      // content, when a string
    bool unusual = false;  // content of another type, or a string the fast path does not decode
  };

  explicit ChunkScanner(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  // False when the payload is not JSON, or nests deeper than the JSON reader takes (too_deep()).
  bool Scan(Result& r) {
    r_ = &r;
    SkipSpace();
    Type t;
    if (!Value(0, kTop, &t)) return false;
    r.chunk = t;
    SkipSpace();
    return p_ == end_;
  }

  bool too_deep() const { return too_deep_; }

 private:
  // Where a value sits, as far as the decoder cares.
  enum Where { kTop, kChoices, kChoice, kDelta, kContent, kOther };

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  bool Number() {
    if (p_ < end_ && *p_ == '-') {
      ++p_;
      if (Literal("Infinity")) return true;
    }
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (Digit(*p_)) {
      while (p_ < end_ && Digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || !Digit(*p_)) return false;
      while (p_ < end_ && Digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !Digit(*p_)) return false;
      while (p_ < end_ && Digit(*p_)) ++p_;
    }
    return true;
  }


  // A string after its opening quote. Decodes into `out` when given.
  bool String(std::string* out, bool* odd) {
    while (p_ < end_) {
      const char* run = p_;
      while (p_ < end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
      if (out) out->append(run, p_ - run);
      if (p_ >= end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // a control character
      const std::int32_t cp = qo::json::DecodeEscape(p_, end_, out);
      if (cp < 0) return false;
      if (qo::json::IsSurrogate(cp)) *odd = true;  // a lone surrogate: not UTF-8
    }
    return false;
  }

  bool Value(size_t depth, Where where, Type* type) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{': {
        if (depth >= json::kMaxDepth) return TooDeep();
        *type = Type::kObject;
        ++p_;
        SkipSpace();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          return true;
        }
        while (true) {
          if (p_ >= end_ || *p_ != '"') return false;
          ++p_;
          key_.clear();
          bool odd = false;
          if (!String(&key_, &odd)) return false;
          SkipSpace();
          if (p_ >= end_ || *p_ != ':') return false;
          ++p_;
          SkipSpace();
          Where child = kOther;
          if (where == kTop && key_ == "choices") child = kChoices;
          else if (where == kChoice && key_ == "delta") child = kDelta;
          else if (where == kDelta && key_ == "content") child = kContent;
          if (child == kChoices) {
            // A repeated key replaces the earlier value: forget what the earlier one held.
            r_->choices_count = 0;
            r_->choice = r_->delta = r_->content = Type::kAbsent;
            r_->text.clear();
            r_->unusual = false;
          } else if (child == kDelta) {
            r_->content = Type::kAbsent;
            r_->text.clear();
            r_->unusual = false;
          }
          Type t;
          if (!Value(depth + 1, child, &t)) return false;
          Note(child, t);
          SkipSpace();
          if (p_ < end_ && *p_ == ',') {
            ++p_;
            SkipSpace();
            continue;
          }
          if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
          }
          return false;
        }
      }
      case '[': {
        if (depth >= json::kMaxDepth) return TooDeep();
        *type = Type::kArray;
        ++p_;
        SkipSpace();
        size_t count = 0;
        if (p_ < end_ && *p_ == ']') {
          ++p_;
        } else {
          while (true) {
            Where child = (where == kChoices && count == 0) ? kChoice : kOther;
            Type t;
            if (!Value(depth + 1, child, &t)) return false;
            if (child == kChoice) Note(kChoice, t);
            ++count;
            SkipSpace();
            if (p_ < end_ && *p_ == ',') {
              ++p_;
              SkipSpace();
              continue;
            }
            if (p_ < end_ && *p_ == ']') {
              ++p_;
              break;
            }
            return false;
          }
        }
        if (where == kChoices) r_->choices_count = count;
        return true;
      }
      case '"': {
        *type = Type::kString;
        ++p_;
        if (where == kContent) {
          r_->text.clear();
          bool odd = false;
          // A lone surrogate stays in its three-byte form, which Python reads back with
          // "surrogatepass", as its own reader would have produced it.
          return String(&r_->text, &odd);
        }
        bool odd = false;
        return String(nullptr, &odd);
      }
      case 't':
        *type = Type::kBool;
        return Literal("true");
      case 'f':
        *type = Type::kBool;
        return Literal("false");
      case 'n':
        *type = Type::kNull;
        return Literal("null");
      case 'N':
        *type = Type::kNumber;
        return Literal("NaN");
      case 'I':
        *type = Type::kNumber;
        return Literal("Infinity");
      default:
        *type = Type::kNumber;
        return Number();
    }
  }

  // The bracket at p_ opens a level past the reader's limit: the tree reader, which refuses it
  // too, gives the account of where.
  bool TooDeep() {
    too_deep_ = true;
    return false;
  }

  // Records the type of a value the decoder reads; a later duplicate key replaces it.
  void Note(Where where, Type t) {
    switch (where) {
      case kChoices:
        r_->choices = t;
        break;
      case kChoice:
        r_->choice = t;
        break;
      case kDelta:
        r_->delta = t;
        break;
      case kContent:
        r_->content = t;
        if (t != Type::kString) r_->unusual = t != Type::kNull;
        break;
      default:
        break;
    }
  }

  const char* p_;
  const char* end_;
  Result* r_ = nullptr;
  std::string key_;
  bool too_deep_ = false;
};

}  // namespace

bool DecodeChatChunk(std::string_view payload, ChatStreamOutput& out) {
  // Fast path: one pass, no tree, for the usual chunk shapes.
  ChunkScanner::Result r;
  ChunkScanner scanner(payload);
  if (!scanner.Scan(r)) return scanner.too_deep() && DecodeChatChunkSlow(payload, out);
  using T = ChunkScanner::Type;
  if (!r.unusual) {
    if (r.chunk == T::kObject && r.choices == T::kAbsent) return true;
    if (r.chunk == T::kObject && r.choices == T::kArray && r.choices_count > 0 && r.choice == T::kObject &&
        (r.delta == T::kAbsent || r.delta == T::kObject)) {
      if (r.delta == T::kObject && r.content == T::kString && !r.text.empty()) out.pieces.push_back(std::move(r.text));
      return true;
    }
  }
  return DecodeChatChunkSlow(payload, out);
}

bool DecodeChatChunkSlow(std::string_view payload, ChatStreamOutput& out) {
  json::ReadError error;
  Json chunk = json::ParseQuiet(payload, &error);
  if (chunk.is_discarded()) {
    if (error.too_deep) throw ChatStreamError(ChatStreamError::Kind::kTooDeep, error.message);
    return false;
  }
  if (!chunk.is_object()) {
    throw ChatStreamError(ChatStreamError::Kind::kType,
                          std::string("stream chunk must be a JSON object, got ") + TypeName(chunk) + ": " + Excerpt(payload));
  }
  auto choices = chunk.find("choices");
  if (choices == chunk.end()) return true;
  if (!choices->is_array()) {
    throw ChatStreamError(ChatStreamError::Kind::kType, std::string("stream chunk 'choices' must be a list, got ") +
                                                            TypeName(*choices) + ": " + Excerpt(payload));
  }
  if (choices->empty()) {
    // A usage-only or content-filter chunk: no text, maybe the token counts.
    auto usage = chunk.find("usage");
    if (usage != chunk.end() && usage->is_object()) {
      auto count = [&](const char* key) -> long long {
        auto it = usage->find(key);
        return it != usage->end() && it->is_number_integer() ? it->get<long long>() : 0;
      };
      out.usage = ChatStreamUsage{count("prompt_tokens"), count("completion_tokens"), count("total_tokens")};
    }
    return true;
  }
  const Json& choice = (*choices)[0];
  if (!choice.is_object()) {
    throw ChatStreamError(ChatStreamError::Kind::kType, std::string("stream chunk choice must be an object, got ") +
                                                            TypeName(choice) + ": " + Excerpt(payload));
  }
  auto delta = choice.find("delta");
  if (delta == choice.end()) return true;
  if (!delta->is_object()) {
    throw ChatStreamError(ChatStreamError::Kind::kType, std::string("stream chunk 'delta' must be an object, got ") +
                                                            TypeName(*delta) + ": " + Excerpt(payload));
  }
  auto content = delta->find("content");
  if (content != delta->end()) AppendText(*content, out);
  return true;
}

void ChatStreamDecoder::Line(std::string_view line, ChatStreamOutput& out) {
  if (done_) return;
  const size_t bad = FirstBadUtf8(line);
  if (bad != std::string_view::npos) {
    throw ChatStreamError(ChatStreamError::Kind::kUnicode, "event stream line is not valid UTF-8", std::string(line), bad);
  }
  const sse::DataLine data = sse::ReadDataLine(line);
  switch (data.kind) {
    case sse::DataLineKind::kSkip:
      return;
    case sse::DataLineKind::kDone:
      done_ = true;
      return;
    case sse::DataLineKind::kData:
      if (!DecodeChatChunk(data.payload, out)) out.malformed.push_back(sse::ShortPrefix(data.payload));
      return;
  }
}

bool ChatStreamDecoder::Feed(std::string_view bytes, ChatStreamOutput& out) {
  if (done_) return true;
  lines_.Feed(bytes, [&](std::string_view line) { Line(line, out); });
  return done_;
}

void ChatStreamDecoder::Finish(ChatStreamOutput& out) {
  if (done_) return;
  lines_.Finish([&](std::string_view line) { Line(line, out); });
}

}  // namespace qo::llm
