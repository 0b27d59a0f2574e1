#include "lib/llm/chat_stream.hpp"

#include "lib/json/json.hpp"

namespace qo::llm {
namespace {

using PlainJson = nlohmann::json;

// The first byte of `line` that is not part of well-formed UTF-8, or npos.
size_t FirstBadUtf8(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) >= 0x80) {
      // Slow path only for lines with non-ASCII bytes.
      if (json::IsValidUtf8(line)) return std::string_view::npos;
      size_t lo = i;
      while (lo < line.size()) {
        size_t len = 1;
        const auto b = static_cast<unsigned char>(line[lo]);
        if (b >= 0xF0) len = 4; else if (b >= 0xE0) len = 3; else if (b >= 0xC0) len = 2;
        if (b >= 0x80 && !json::IsValidUtf8(line.substr(lo, len))) return lo;
        lo += len;
      }
      return i;
    }
  }
  return std::string_view::npos;
}

std::string Excerpt(std::string_view payload) {
  constexpr size_t kMax = 200;
  if (payload.size() <= kMax) return std::string(payload);
  return std::string(payload.substr(0, kMax)) + "...";
}

const char* TypeName(const PlainJson& v) {
  switch (v.type()) {
    case PlainJson::value_t::null: return "null";
    case PlainJson::value_t::boolean: return "a boolean";
    case PlainJson::value_t::string: return "a string";
    case PlainJson::value_t::array: return "a list";
    case PlainJson::value_t::object: return "an object";
    default: return "a number";
  }
}

void AppendText(const PlainJson& content, ChatStreamOutput& out) {
  switch (content.type()) {
    case PlainJson::value_t::string: {
      const auto& s = content.get_ref<const std::string&>();
      if (!s.empty()) out.pieces.push_back(s);
      return;
    }
    case PlainJson::value_t::null:
      return;
    case PlainJson::value_t::boolean:
      if (content.get<bool>()) out.pieces.emplace_back("True");
      return;
    case PlainJson::value_t::number_integer:
    case PlainJson::value_t::number_unsigned:
      if (content != 0) out.pieces.push_back(content.dump());
      return;
    case PlainJson::value_t::number_float: {
      if (content.get<double>() != 0.0) {
        std::string s;
        json::AppendPythonFloat(s, content.get<double>());
        out.pieces.push_back(std::move(s));
      }
      return;
    }
    case PlainJson::value_t::array:
    case PlainJson::value_t::object:
      if (!content.empty()) out.pieces.push_back(json::Dumps(Json(content)));
      return;
    default:
      return;
  }
}

}  // namespace

bool DecodeChatChunk(std::string_view payload, ChatStreamOutput& out) {
  PlainJson chunk = PlainJson::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
  if (chunk.is_discarded()) return false;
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
    throw ChatStreamError(ChatStreamError::Kind::kIndex,
                          "stream chunk has an empty 'choices' list: " + Excerpt(payload));
  }
  const PlainJson& choice = (*choices)[0];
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
      if (!DecodeChatChunk(data.payload, out)) out.malformed.emplace_back(data.payload);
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
