// Random identifiers: version-4 UUIDs in their canonical 36-character lower-case hyphenated text.
//
// Concurrency: stateless apart from the kernel's random source; callable from any thread.
#pragma once

#include <string>

namespace qo::telemetry {

// A fresh random version-4 UUID, e.g. "3f2b8c1e-9a4d-4e7b-b1c2-0d9e8f7a6b5c". The 122 random bits
// come from the kernel's cryptographic random source.
std::string NewUuid4();

// The same UUID's 32 lower-case hexadecimal digits without hyphens (Python's uuid4().hex).
std::string NewUuid4Hex();

// The same 32 digits written to out[0..31] (no terminator), for a caller that builds its own text
// object from them.
void NewUuid4HexTo(char* out);

}  // namespace qo::telemetry
