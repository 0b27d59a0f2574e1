// Making outside bytes into valid UTF-8 text.
//
// Concurrency: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qo::text {

// `bytes` as valid UTF-8: every well-formed sequence kept as it is, and every byte that does not
// begin one (a stray continuation byte, a truncated sequence's lead, an overlong form, a surrogate,
// anything above U+10FFFF) replaced by U+FFFD, one replacement a byte. For scraped pages and for
// messages that quote outside bytes.
std::string ToValidUtf8(std::string_view bytes);

// How many leading bytes of `text` an excerpt of at most `max_bytes` bytes keeps: all of it when
// it fits, else the longest prefix that ends where a character ends. A byte that begins no
// well-formed sequence counts as a character of its own (a decoder that replaces malformed bytes
// reads it so), so a cut never splits a well-formed character and never swallows more than one.
std::size_t ExcerptLength(std::string_view text, std::size_t max_bytes);

// The excerpt a message shows of outside text: its first ExcerptLength(text, max_bytes) bytes,
// followed by "..." when anything was cut.
std::string Excerpt(std::string_view text, std::size_t max_bytes);

}  // namespace qo::text
