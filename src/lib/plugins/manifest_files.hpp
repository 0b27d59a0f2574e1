// Manifest file readers: a YAML manifest file (through the configuration YAML reader: plain data
// only, aliases bounded) and a TOML project file, each to an insertion-ordered JSON value, with a
// size cap on what a manifest file may hold.
//
// TOML dates and times become their RFC 3339 texts; integers stay 64-bit integers.
//
// Concurrency: pure functions of their input; callable from any thread without the GIL.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/config/readers.hpp"
#include "lib/json/json.hpp"

namespace qo::plugins {

// The most bytes a manifest or project file may hold: far above any real manifest, and a bound on
// what one installed package's file can make the reader allocate.
inline constexpr int64_t kMaxManifestBytes = 1 << 20;

// One YAML document (see qo::config::ParseYaml); throws qo::config::ParseError.
qo::Json ParseYamlManifest(std::string_view text);

// A TOML document; throws qo::config::ParseError with the reader's description and position.
qo::Json ParseToml(std::string_view text);

}  // namespace qo::plugins
