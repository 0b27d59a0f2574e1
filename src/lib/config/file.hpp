// Whole-file reads for the configuration loader.
//
// Concurrency: blocking system calls; call from any thread, without the GIL.
#pragma once

#include <string>

namespace qo::config {

// 0 when something exists at `path` (stat succeeds, following links), else the errno of stat.
int StatPath(const std::string& path);

// Reads the whole file at `path` into `out`. Returns 0, or the errno of the failing call (EISDIR for
// a directory).
int ReadWholeFile(const std::string& path, std::string* out);

// The process's working directory, or the empty text when it cannot be read (it was removed, say).
std::string WorkingDirectory();

}  // namespace qo::config
