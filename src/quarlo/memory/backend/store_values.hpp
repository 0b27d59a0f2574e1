// What every memory store reads, writes and checks the same way: the reader of text time bounds,
// time comparison across naive and zone-aware values, the JSON text forms of the stores, the record
// classes and checks their encoders and decoders use, the memory errors they raise, and the
// `query_candidates` every store offers.
//
// Concurrency: every function needs the GIL (event loop thread).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::backend::store_values {
namespace py = pybind11;

// parse_temporal_bound: an ISO 8601 date or date-time text as a local date-time without zone (an
// offset is converted to local time and dropped); None for anything else.
py::object ParseTemporalBound(py::handle value);

// The oldest creation time a `within_days` bound keeps, as a local date-time without zone; None
// where it bounds nothing: None, 0, or more days than a date reaches back (inf, a huge int). A
// negative bound lies in the future and keeps nothing; NaN is a ValueError naming `within_days`.
py::object WithinDaysCutoff(py::handle within_days);

// a < b for two date-times; where a naive one meets a zone-aware one, the naive one is local time,
// and one within a day of datetime's range (no local instant holds it) is later than every aware
// time at the far end, earlier at the near end. Nothing raises for times at the range's edges.
bool Earlier(py::handle a, py::handle b);

// Standard-encoder JSON text of a value (", " and ": ", ASCII escapes), and reading any JSON text.
py::object JsonDumps(py::handle value);
py::object JsonLoads(py::handle text);

// A stored JSON text read back; the common texts of empty and absent values ("[]", "{}", "null") skip
// the JSON reader.
py::object LoadStoredJson(std::string_view text);

// MemoryType and LifecycleState (imported on first use).
py::handle MemoryTypeClass();
py::handle LifecycleClass();

// isinstance(value, datetime.datetime).
bool IsDateTime(py::handle value);

// record.is_expired().
bool IsExpired(py::handle record);

// Defines the coroutine method `query_candidates(self, **kwargs)` of a store class: what `query`
// gives for the same keyword arguments.
void DefQueryCandidates(py::handle cls, const char* doc = "What `query` gives for the same keyword arguments.");

// The ISO 8601 text of a date-time, any other value unchanged.
py::object IsoOrSame(py::handle value);

// The value text of an enumeration member, a text unchanged, str() of anything else.
std::string ValueText(py::handle value);

// MemoryOperationError raised by a point operation without a tenant whose id more than one tenant
// holds: nothing was read or changed.
[[noreturn]] void RaiseAmbiguousId(py::handle id, std::size_t holders, const char* operation);

py::handle MemoryOperationErrorClass();

// The record's text fields, in field order, and the fields holding JSON-stored values.
inline constexpr const char* kTextFields[] = {"id",        "content",     "tenant",    "category",        "user_id",
                                              "session_id", "source_id", "source_type", "previous_version"};
inline constexpr const char* kJsonFields[] = {"metadata", "tags", "related_to", "derived_from", "contradicts",
                                              "supports"};

// Where a value nested in a record field lies, such as "metadata['notes'][2]", for error texts.
// `path` grows as a walk descends; Push/Pop keep it in step.
struct FieldPath {
  std::vector<std::string> parts;
  std::string Text() const;
};

// Calls visit(value, path) on every str and float inside `value` (dict keys and values, list and
// tuple items), depth first; stops and returns false as soon as visit does. Containers nested
// deeper than 200 levels are not entered.
bool WalkJsonValue(py::handle value, FieldPath& path, const std::function<bool(py::handle, const FieldPath&)>& visit);

// Refuses a record that no store can keep as given, before anything is written: text without a
// UTF-8 form (a lone surrogate) in a text field or inside its metadata, tags or relationship
// lists, and an embedding component that is not a finite number within single precision (the range
// the vector indexes hold). ValueError naming the record id, the field and what is accepted. Every
// store's `put` calls it first.
void CheckStorable(py::handle record);

// "record <repr of id>: " for the error texts about one record.
std::string RecordPrefix(py::handle record);

}  // namespace qo::mod::memory::backend::store_values
