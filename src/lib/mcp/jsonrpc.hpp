// Model Context Protocol wire framing: one JSON-RPC message per line (stdio) and the data payloads
// of a server-sent-event body (streamable HTTP), parsed into `qo::Json` without Python.
//
// Concurrency: pure functions; safe on any thread (large lines are parsed on a worker thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.hpp"

namespace qo::mcp {

enum class ParseStatus {
  kObject,       // a JSON object: a message
  kNotObject,    // valid JSON, but an array, string, number, boolean or null
  kSyntaxError,  // not JSON (a blank line included), or not UTF-8
  kTooDeep,      // JSON nesting deeper than the reader takes (json::kMaxDepth levels)
};

struct ParsedMessage {
  ParseStatus status = ParseStatus::kSyntaxError;
  Json value;         // the parsed value for kObject and kNotObject
  std::string error;  // the reader's explanation for kSyntaxError and kTooDeep
};

// Parses one line (its trailing line feed and carriage return may be present) as one JSON value; an
// integer past 64 bits is kept as a big-integer value (json::BigIntegerDigits), never rounded.
ParsedMessage ParseMessage(std::string_view line);

// The payloads of a whole server-sent-event body, in order: the "data:" lines of each event (text
// after the five characters, white space trimmed at both ends) joined with "\n". Lines end at CRLF,
// LF or a lone CR; the end of the body ends the last event. Other fields and comments are skipped.
std::vector<std::string> SsePayloads(std::string_view body);

// True for the characters Python's str.strip() removes from ASCII text (space, \t, \n, \v, \f, \r,
// and the separators \x1c-\x1f).
bool IsAsciiSpace(char c);

// `text` without trailing white space (for log records of a server's error stream).
std::string_view TrimRight(std::string_view text);

}  // namespace qo::mcp
