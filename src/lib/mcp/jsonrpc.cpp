/*
 * Turns wire text into parsed values or payload strings, keeping no state between calls.
 * ParseMessage hands a line to the JSON reader and sorts the outcome into a status with either a
 * value or an error. SsePayloads cuts a body into lines and gathers data lines until a blank line
 * or the end closes the event.
 */
#include "lib/mcp/jsonrpc.hpp"

namespace qo::mcp {

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
         (c >= '\x1c' && c <= '\x1f');
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

namespace {
std::string_view Trim(std::string_view text) {
  text = TrimRight(text);
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  return text;
}
}  // namespace

ParsedMessage ParseMessage(std::string_view line) {
  ParsedMessage out;
  // A lone surrogate's \u escape is JSON: it reaches Python as that lone surrogate; an integer of
  // any length reaches it as that int.
  json::ReadError error;
  Json value = json::ParseKeepingSurrogates(line, &error, json::LongIntegers::kAsDigits);
  if (value.is_discarded()) {
    out.error = std::move(error.message);
    out.status = error.too_deep ? ParseStatus::kTooDeep : ParseStatus::kSyntaxError;
    return out;
  }
  out.status = value.is_object() ? ParseStatus::kObject : ParseStatus::kNotObject;
  out.value = std::move(value);
  return out;
}

std::vector<std::string> SsePayloads(std::string_view body) {
  std::vector<std::string> payloads;
  std::vector<std::string_view> data;
  auto finish_event = [&] {
    // Repeated blank lines and events without a data line add no payload, but a bare "data:"
    // leaves an empty view in the list and so yields an empty payload.
    if (data.empty()) return;
    std::string payload;
    for (size_t i = 0; i < data.size(); ++i) {
      if (i > 0) payload += '\n';
      payload.append(data[i]);
    }
    payloads.push_back(std::move(payload));
    data.clear();
  };
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t end = body.find_first_of("\r\n", pos);
    std::string_view line = body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.empty()) {
      finish_event();
    } else if (line.substr(0, 5) == "data:") {
      data.push_back(Trim(line.substr(5)));
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
    // CRLF has to count as one line end, or its LF would read as a blank line and split the event:
    // "data: a\r\ndata: b\r\n\r\n" gives the single payload "a\nb".
    if (body[end] == '\r' && pos < body.size() && body[pos] == '\n') ++pos;
  }
  finish_event();
  return payloads;
}

}  // namespace qo::mcp
