// A one-pass reader of vendor stream events that takes out the text piece without building a tree.
//
// Every payload is checked against the JSON grammar in full (the grammar the tree reader accepts:
// no NaN or Infinity). Only the members the stream reads are looked at: for Anthropic the event's
// "type" and its "delta" "type" and "text"; for Gemini the "thought" and "text" of the parts of the
// first candidate. An event of any shape this reader does not settle by itself (a member of an
// unexpected JSON type, a repeated member, a key or text with escapes it does not decode) is
// reported as kUnusual, and the caller reads it with the tree reader instead, which gives the
// same answer or the error for it.
//
// Concurrency: pure function; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/llm/vendor_wire.hpp"

namespace qo::llm {

enum class EventScan {
  kNotJson,  // the payload is not JSON
  kUnusual,  // JSON, but read it with the tree reader
  kText,     // `text` holds the event's piece ("" when it delivers none)
};

EventScan ScanVendorEvent(VendorStreamFormat format, std::string_view payload, std::string& text);

}  // namespace qo::llm
