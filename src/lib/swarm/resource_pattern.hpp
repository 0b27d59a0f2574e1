// Resource patterns of the swarm's security manager: a pattern ending in one "*" covers every
// resource that begins with the rest of it; any other pattern covers only the identical text.
// There are no other wildcards, no case folding and no normalisation of separators.
//
// Works on UTF-8 bytes: a byte prefix of a whole UTF-8 text is a code point prefix, so the byte
// test gives the same answer as one over code points.
//
// Concurrency: pure functions; any thread.
#pragma once

#include <string_view>
#include <vector>

namespace qo::swarm {

// Whether `pattern` covers `resource`.
bool PatternMatches(std::string_view pattern, std::string_view resource);

}  // namespace qo::swarm
