// SHA-256 digests as lowercase hexadecimal text.
//
// Concurrency: pure function; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace qo::llm {

// The SHA-256 digest of `bytes`, as 64 lowercase hexadecimal characters.
std::string Sha256Hex(std::string_view bytes);

}  // namespace qo::llm
