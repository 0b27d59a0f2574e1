// Making outside bytes into valid UTF-8 text.
//
// Concurrency: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qo::text {

// `bytes` as valid UTF-8: every well-formed sequence kept as it is, and every byte that does not
// begin one (a stray continuation byte, a truncated sequence's lead, an overlong form, a surrogate,
// anything above U+10FFFF) replaced by U+FFFD, one replacement a byte. For scraped pages and for
// messages that quote outside bytes.
std::string ToValidUtf8(std::string_view bytes);

}  // namespace qo::text
