// The checks the service container (module quarlo.core.container) makes of the configuration its
// builders read: the keys nothing reads in each section that is a map of options (knowledge.options,
// prediction.options, the swarm section, the options of the "otel" exporter entry; memory.options
// has its own, which depends on the backend), and the numbers memory.options, knowledge.options and
// the OTLP export hold (and prediction.options and a backend's memory.options). The engine's start makes every check
// before any runtime is built; a builder that reads a section makes that section's checks (where its
// own contract refuses) before it builds anything, in the same words.
//
// A refusal names the key as the configuration holds it and what is read or accepted there; values
// are never shown, except the numbers a number key was given (a misspelt key can hold a secret).
//
// Concurrency: event loop thread, GIL held; no state.
#pragma once

#include <initializer_list>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::core::options {
namespace py = pybind11;

// How a value is refused: at the engine's start, every value the key does not take, with
// ConfigValidationError (code "CONFIG_VALIDATION_ERROR"); in a builder, NaN alone, with ValueError
// (the builder's own conversions refuse the rest, as they always have).
enum class Refusal { kConfig, kValue };

// "config.<section> has N key(s) nothing reads: ['a', 'b']. <readers> read ['x', 'y']. Check for a
// typo -- ...": the one text of every refusal of unread keys.
std::string UnreadKeysMessage(const char* section, py::handle unread, const std::string& readers, py::handle read);

// Refuses `unread` keys of the configuration section `section` ("knowledge.options", "swarm") with
// ConfigValidationError carrying `message` and the details "section", "keys" (as given) and "read".
[[noreturn]] void RefuseUnreadKeys(const char* section, py::handle unread, py::handle read, const std::string& message);

// Refuses the keys of knowledge.options that nothing reads (the knowledge runtime and its graph and
// community stores read every key they know).
void RefuseUnreadKnowledgeOptions(py::handle options);

// Refuses the keys of prediction.options that the prediction runtime does not know: neither the keys
// it reads nor those it accepts without acting on them (quarlo.config.honesty's two tables, whose
// notes the loader logs). A section that is not a mapping is left to the runtime.
void RefuseUnreadPredictionOptions(py::handle options);

// Refuses the keys of the swarm section that name no field of SwarmConfig (which swarm.config's
// coerce passes over and its notes report). A SwarmConfig record, or no mapping, has none.
void RefuseUnreadSwarmKeys(py::handle section);

// The swarm section as a SwarmConfig, coerced as the swarm package does. A strategy that its
// enumeration refuses is reported with the values the field accepts: the same SwarmError (class,
// code, details) with the accepted values appended to its message and listed under "accepted".
py::object CoerceSwarm(py::object raw);

// Refuses, with PredictionValidationError, a prediction store the options cannot make: a `store`
// other than None, "memory" and "sqlite", or a `store_path` beside the in-memory store.
void CheckPredictionStore(py::handle name, py::handle path);

// Refuses a value of memory.options that the memory pipelines could not use, naming the key:
// quota_max_records (int() of it when it is set), promotion_min_confidence (a number, not NaN) and
// promote_aging_after_seconds (a number of seconds, not NaN, or None); extra_promotable_types is
// left to its parser. Only `keys` are checked, or every key of the table when `keys` is empty.
void CheckMemoryOptionValues(py::handle options, Refusal how, std::initializer_list<const char*> keys = {});

// The same for knowledge.options: cache_ttl (not NaN) and child_chunk_size (a positive int, or None).
void CheckKnowledgeOptionValues(py::handle options, Refusal how);

// The same for prediction.options at the engine's start: due_default_limit, calibration_min_n and
// lesson_min_support (each a positive int, or None).
void CheckPredictionOptionValues(py::handle options);
// The same for the numbers of memory.options that the package's backends' constructors take
// (max_cached_vectors: None or an int of 0 or more), each checked when `accepted` (the configured
// backend constructor's parameter names) holds it.
void CheckMemoryBackendOptionValues(py::handle options, py::handle accepted);
// Refuses, with ConfigValidationError, what the OTLP exporters could not take from the observability
// settings `settings` (an ObservabilityConfig) when its "otel" entry is in force: a
// metrics_interval that is not a positive int of milliseconds (one past 63 bits is the longest
// period), or a key of the entry's options other than "headers". Other entries are the
// application's own, read by nothing of the package.
void CheckOtelSettings(py::handle settings);

// A count from the configuration as a runtime takes it: an int past 63 bits as 2**63-1, which
// bounds nothing less than it; anything else as it is.
py::object CountBound(py::handle value);

}  // namespace qo::mod::core::options
