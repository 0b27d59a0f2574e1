// quarlo.memory.record: the record's expiry rule, for stores that test it on stored fields without
// decoding a record whole.
//
// Concurrency: GIL held.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::record {
namespace py = pybind11;

// The rule of MemoryRecord.is_expired: `ttl` set (not None) and more than `ttl` seconds passed since
// `created_at` by the package's wall clock as naive local time (qo::py::LocalNow, which a test's
// manual clock drives).
bool ExpiredBy(py::handle created_at, py::handle ttl);

// True while MemoryRecord.is_expired is the record's own rule (ExpiredBy), not replaced on the class
// (a test's patch, say): a store that tests expiry on stored fields without making records keeps to
// whatever the class answers otherwise.
bool OwnExpiryRule();

// The number of fields of a record, and the positions of those a store decodes from JSON.
inline constexpr int kFieldCount = 35;

// A new MemoryRecord (the class itself) from its field values in field order, as a store decodes a
// row, without the constructor's argument matching. A null value at the metadata, a relation list
// or the embedding stands for the empty value (a dict or list made on first read; None). The
// values are kept as given. REQUIRES: no one else holds the lists and dict given (fresh ones a store
// decoded): a record whose containers hold only atomic values then stays out of the collector.
// `embedding`, when not empty and the embedding's value is null, is the record's vector: kept as
// the values themselves, as a list of those floats would be, and made into the list on first read.
py::object MakeRecord(std::array<py::object, kFieldCount>& values, std::span<const double> embedding = {});

// Field `index` of `record` for code that only reads it (a store writing it out): a list or dict the
// record has not made yet comes as a new empty one, which the record does not keep, and a vector it
// holds packed comes as a new list. The value is for reading then and there: a caller that keeps it
// reads the attribute instead. Any other object (a subclass) is read by attribute `name`
// (the field's name as a str); AttributeError when it has none.
py::object PeekField(py::handle record, int index, PyObject* name);
// The same by field name; `fallback` for an object without that attribute.
py::object PeekFieldOr(py::handle record, const char* name, py::handle fallback);

// The embedding of `record` as numbers when it is a MemoryRecord itself holding it packed (no list
// made of it yet): `out` holds the values the list would hold, and the record stays as it was.
// False for anything else (None, a list, a subclass, a stand-in), whose embedding the caller reads
// as before.
bool PackedEmbedding(py::handle record, std::vector<double>& out);

// The dictionary form of `record` (what to_dict gives) read the same way: a MemoryRecord's lists and
// dict it has not made stay unmade. Any other object gives its own to_dict().
py::dict PeekDict(py::handle record);

// The name of field `index` (0 <= index < kFieldCount), in field order. Any thread.
const char* FieldName(int index);

// MakeRecordFromDict for fields a store read itself, no dict made: `values[i]` the value of field i
// as the dict would hold it (null: the key absent), except that the memory type and the lifecycle
// come as their members and the date-times as the datetimes (None for an optional one read empty),
// as from_dict converts them. Absent fields, ttl and empty lists and dict are then read as from_dict
// reads them. REQUIRES: as MakeRecord.
py::object MakeRecordFromRead(std::array<py::object, kFieldCount>& values);

// MemoryRecord.from_dict(data) for a dict a store decoded, built through MakeRecord: absent or
// empty lists and dict are left to the record. REQUIRES: as MakeRecord, for the containers `data`
// holds (no one else refers to them once the store is done with what it decoded).
py::object MakeRecordFromDict(py::dict data);

}  // namespace qo::mod::memory::record
