// JSON values and their text forms.
//
// `qo::Json` is the free-form value every src/lib area passes around: nlohmann::ordered_json, so
// object members keep their insertion order. Dumps() writes the compact text form that Python's
// json.dumps writes with its default settings (", " and ": " separators, ASCII only, floats in their
// shortest round-trip form), optionally with keys sorted, other characters as they are or indented, so texts built here match texts built by
// Python byte for byte.
//
// Concurrency: pure functions; safe on any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qo {

using Json = nlohmann::ordered_json;

namespace json {

struct DumpOptions {
  bool sort_keys = false;    // members of every object sorted by key (code point order)
  bool ensure_ascii = true;  // every character outside printable ASCII written as \uXXXX
  // At 0 or more, json.dumps(indent=n)'s form: each item of a non-empty array or object on a line of
  // its own, indented n spaces a level, "," ending the line; empty ones stay "[]" and "{}".
  int indent = -1;
};

// The JSON text of `value`. Strings are read as UTF-8; a lone surrogate encoded as three bytes
// (what Python's "surrogatepass" produces) is written back as its \udXXX escape, and any other byte
// sequence that is not UTF-8 is written as U+FFFD.
std::string Dumps(const Json& value, const DumpOptions& options = {});

// Appends the text Python's repr() gives for a float: shortest round-trip digits, fixed notation for
// decimal exponents in [-4, 16), scientific ("1e+16", "1.5e-05") otherwise, "NaN", "Infinity" and
// "-Infinity" as json.dumps writes them.
void AppendPythonFloat(std::string& out, double value);

// Appends `text` as a quoted JSON string.
void AppendQuoted(std::string& out, std::string_view text, bool ensure_ascii = true);

// Appends the UTF-8 encoding of code point `cp`.
void AppendUtf8(std::string& out, uint32_t cp);

// One escape of a JSON string, `p` just past its backslash: appends what it stands for to `out`
// (when given), as UTF-8, and moves `p` past it. The escape of a high surrogate followed by a low
// surrogate's is one character; any other surrogate is appended alone (its generalised UTF-8
// form), as json.loads keeps it. Returns the code point appended, or -1 for a malformed escape.
std::int32_t DecodeEscape(const char*& p, const char* end, std::string* out);

// Whether a code point DecodeEscape gave is a surrogate, which no UTF-8 text holds.
constexpr bool IsSurrogate(std::int32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// The offset of the quote that closes the JSON string whose opening quote is at `open` (escapes
// skipped), or text.size() when the text ends first: for scans of JSON text that look only at what
// lies outside its strings.
std::size_t StringEnd(std::string_view text, std::size_t open);

// The most levels of arrays and objects the reader nests: a text that opens one more is refused
// where that bracket stands, before any of it is built. Values are copied, compared and written by
// recursion, so a value of unbounded depth would exhaust the stack of whoever handles it next.
inline constexpr std::size_t kMaxDepth = 1000;

// How the reader gives an integer that fits neither int64 nor uint64.
enum class LongIntegers {
  kAsFloat,   // the nearest double, as the library's parser reads it (refused when that is infinite)
  kAsDigits,  // its exact text, as a big-integer value (below), as Python's int keeps it
};

// A big integer: the text of an integer too long for 64 bits, an optional "-" then its digits, held
// as a binary value of subtype kBigIntegerSubtype. JSON text never reads as a binary value, so no
// other value is taken for one. Dumps writes the digits back as they were.
inline constexpr std::uint64_t kBigIntegerSubtype = 0x6469676974;  // "digit"

// The text of a big-integer value; an empty view for any other value.
std::string_view BigIntegerDigits(const Json& value);

// Why the reader refused a text.
struct ReadError {
  bool too_deep = false;   // it nests deeper than kMaxDepth
  std::size_t byte = 0;    // where reading stopped: for too_deep, the bracket that opens one level too many
  std::string message;     // valid UTF-8; for too_deep it names the limit and the bracket's line, column and character
};

// Parses `text` as one JSON value, as the quiet parser does (a discarded value when it is not JSON),
// and also when its strings hold \u escapes of lone surrogates, which are JSON but which the parser
// refuses: each comes out as the three bytes of its code point (the form Python's "surrogatepass"
// writes), so a Python str made from the string holds that lone surrogate, as json.loads gives it.
// A text without such escapes costs one parse, as before. A text nesting deeper than kMaxDepth is
// discarded too. When `error` is given and the value is discarded, it says why: the parser's own
// explanation of the first fault it met, or the depth refusal. `integers` says what an integer past
// 64 bits becomes; kept as digits, one of more than about 300 digits (past a double's range) costs a
// second parse.
Json ParseKeepingSurrogates(std::string_view text, ReadError* error = nullptr,
                            LongIntegers integers = LongIntegers::kAsFloat);

// Parses `text` as one JSON value under the nesting limit, as the quiet parser does otherwise (a
// discarded value when it is not JSON, lone-surrogate escapes included): the reader of src/lib code
// that has no use for those escapes. `error`, when given, says why a value was discarded; `integers`
// says what an integer past 64 bits becomes, as for ParseKeepingSurrogates.
Json ParseQuiet(std::string_view text, ReadError* error = nullptr, LongIntegers integers = LongIntegers::kAsFloat);

// True when ParseQuiet reads `text` (one JSON value, nesting within kMaxDepth), found without
// building the value.
bool Accepts(std::string_view text);

// The offset of the bracket that opens level `limit` + 1 outside the strings of `text`, or
// text.size() when none does: the check before a reader that builds values without a nesting limit
// (one that reports its own syntax errors' positions).
std::size_t DeeperThan(std::string_view text, std::size_t limit = kMaxDepth);

}  // namespace json
}  // namespace qo
