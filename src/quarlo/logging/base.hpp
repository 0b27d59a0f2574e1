// The structured-logging core behind `Logger`: the process-wide settings (processing steps, level
// threshold, output), the per-logger assembly of those settings on first write, and the steps.
//
// An entry is a dict built from the event text and the call's fields; each step takes the entry and
// returns it changed; the last step renders it to one line. The line goes either to standard output
// (written and flushed line by line) or, as the message of a standard-library record, to the host
// logger of the same name. Before any set-up, entries go to the host logger of the same name,
// rendered as "event key=value ...", so an application's own logging configuration decides.
//
// Concurrency: event loop thread (or any thread holding the GIL); settings are replaced as a whole.
#pragma once

#include <memory>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::logging {
namespace py = pybind11;

// The built-in processing steps. A settings list may also hold any Python callable taking
// (logger, method_name, entry) and returning the entry, or the rendered text for the last step.
enum class StepKind {
  kMergeContext,     // values bound in the current context, unless the entry has the key
  kAddLogLevel,      // "level": lower-case level name
  kStackInfo,        // "stack_info" request -> "stack": the current call stack
  kTimeStamper,      // "timestamp": ISO 8601 in UTC
  kFormatExcInfo,    // "exc_info" request -> "exception": the formatted traceback
  kJsonRenderer,     // one JSON object on one line; non-JSON values as their repr
  kConsoleRenderer,  // "timestamp [level] event key=value ..."
  kKeyValueRenderer, // "event key=value ..."
};

struct Step {
  StepKind kind;
};

enum class Output { kHostLogger, kPrint };

struct Settings {
  py::list processors;
  int threshold = 0;
  Output output = Output::kHostLogger;
  bool configured = false;  // false only for the default in force before any set-up
};

// Replaces the process-wide settings. Loggers that already wrote under an earlier set-up keep that
// assembly; all others take these at their next write.
void Configure(py::list processors, int threshold, Output output);

// A new step object of the given kind (the Python type `_Step`).
py::object MakeStep(StepKind kind);

// The level number of a level name, upper-cased, looked up among the host's level names; 20 (INFO)
// for anything else.
int LevelNumber(py::handle name);

}  // namespace qo::mod::logging
