// Validation failures of validated records: a construction collects every refused field with its
// location and message, and fails once, as one ValidationError (a ValueError) whose text lists
// them all and whose `errors` holds them as entries. One rendering for every validated record
// (plugin manifests, permission policies, ...):
//
//   2 validation errors for PluginManifest
//     name: Plugin name 'X' must be snake_case, 3-64 chars, start with lowercase letter
//     capabilities.0: Input should be one of 'llm_provider', ... (got 'TOOL')
//
// Entries are dicts {"type": kind, "loc": tuple of field names and list indices, "msg": text,
// "input": the refused value}. The text never shows the refused values beyond what a message
// quotes, so a secret offered in a wrong place is not echoed into logs.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

// The product's class of validation failures: ValidationError(ValueError), with `title` (the
// record's name) and `errors` (the entries).
py::handle ValidationErrorClass();

class FieldErrors {
 public:
  // Records a refusal at `loc` (a tuple of str and int), of kind `type` (for example "missing",
  // "value_error"), with message `msg`, for the refused `input` (None when missing).
  void Add(py::tuple loc, const char* type, py::object msg, py::handle input);

  bool empty() const { return entries_.empty(); }
  py::list entries() const { return entries_; }

  // The failure text for a record called `title`.
  py::str Render(std::string_view title) const;
  // Raises ValidationError with that text, `title` and the entries.
  [[noreturn]] void Raise(std::string_view title) const;

 private:
  py::list entries_;
};

}  // namespace qo::py
