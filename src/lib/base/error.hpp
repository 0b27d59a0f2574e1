// The one error convention of the Python-free libraries: every error a library throws for a failure
// it reports (bad input it was handed, a file or peer that failed, data that does not parse) is a
// qo::Error with a kind, in the manner of LevelDB's Status codes, so that a caller can tell failures
// apart by kind without knowing each area's class, and the bridge can map a kind to one Python
// error. An area subclasses Error only where its callers tell its errors apart (an SQLite result
// code, an HTTP status, a parse position). Broken internal invariants are not errors: they are
// QO_CHECK failures (lib/base/check.hpp), which abort.
//
// Concurrency: plain values; any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qo {

enum class ErrorKind {
  kInvalidArgument,  // the caller's input is refused (a bad value, a malformed text it passed)
  kNotFound,         // what was asked for does not exist
  kCorruption,       // stored or received data does not decode
  kNotSupported,     // the operation or format is not available here
  kIOError,          // a file, connection or peer failed
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  ErrorKind error_kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace qo
