// The quoted form of a text, as tool error messages print user input: the text between single
// quotes (double quotes when it holds a single quote and no double quote), with backslashes,
// the enclosing quote, tab, line feed and carriage return escaped, and every other non-printable
// character written as \xhh, \uhhhh or \Uhhhhhhhh. Printable characters, non-ASCII letters
// included, stand as they are.
//
// Concurrency: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qo::text {

// REQUIRES: `utf8` is UTF-8; surrogate code points encoded as three-byte sequences are accepted
// (they print as \udxxx). Malformed bytes decode as U+DC80..U+DCFF (printed as \udcxx).
std::string QuotedForm(std::string_view utf8);

// The same rule for a byte string, prefixed with "b": bytes outside printable ASCII print as \xhh.
std::string QuotedBytes(std::string_view bytes);

// True when the code point is printable: not a control, format, surrogate, private-use,
// unassigned or separator character, the ASCII space excepted.
bool IsPrintable(char32_t c);

// Decodes UTF-8 leniently: surrogates encoded in three bytes are kept, and each byte of a
// malformed sequence becomes a code point of its own in the range 0xDC80..0xDCFF.
std::u32string DecodeUtf8(std::string_view utf8);

// Encodes code points as UTF-8 (surrogates too, as three-byte sequences).
std::string EncodeUtf8(std::u32string_view text);

}  // namespace qo::text
