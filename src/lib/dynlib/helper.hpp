// Private helper libraries. Code whose own dependencies cost much to map and relocate (poppler for
// PDF text, libpq for PostgreSQL) is built as a shared object of its own, shipped in the directory
// quarlo.libs beside the extension and opened on its first use, so that importing the package
// never loads those dependencies. A helper exports one C function that returns its table of entry
// points; the table starts with a TableHeader, checked before any entry is called, so that a
// helper left over from another build is refused rather than called with the wrong layout.
//
// Entry points never throw: they report failures as values, and the calling side throws its own
// error types. Both sides are built together with one compiler and one C++ library, so the tables
// may pass standard-library types.
//
// Concurrency: any thread, no Python. A helper is opened at most once per process (a caller keeps
// the table in a function-local static, which makes concurrent first callers wait) and never
// closed: a worker thread may still be inside it while the process exits.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "lib/base/error.hpp"

// Marks a helper's entry function, the one symbol it exports.
#define QO_HELPER_ENTRY extern "C" __attribute__((visibility("default")))

namespace qo::dynlib {

// A helper that cannot be opened, lacks its entry or comes from another build. The message names
// the helper's file and the reason.
class LoadError : public qo::Error {
 public:
  explicit LoadError(const std::string& message) : qo::Error(qo::ErrorKind::kIOError, message) {}
};

struct TableHeader {
  std::uint32_t abi;   // the table layout's number, raised on every change to it
  std::uint32_t size;  // sizeof the table
};

// The directory helpers are looked up in: quarlo.libs beside the shared object (or program) whose
// code this is.
std::string HelperDirectory();

// Opens helper `file` (a file name in HelperDirectory()), calls its entry function `entry` and
// returns the table, once its header carries `abi` and `size`. Throws LoadError otherwise;
// `purpose` ("the PDF reader") words the message.
const void* OpenHelper(const char* file, const char* entry, std::uint32_t abi, std::uint32_t size,
                       const char* purpose);

// The typed form: Table has a `TableHeader header` first and a `static constexpr kAbi`.
template <class Table>
const Table& Helper(const char* file, const char* entry, const char* purpose) {
  return *static_cast<const Table*>(OpenHelper(file, entry, Table::kAbi, sizeof(Table), purpose));
}

}  // namespace qo::dynlib
