// The Qdrant memory store's answers read in C++ from their text, no Python object made per point:
// the verdicts of a tenant's points for count and delete_expired (JudgePoints), and the field values
// of each point's record for query and search (ReadAnswer), made into records on the loop
// (MakeRecordOf). Every answer of a shape, and every payload of a field, this reading has any doubt
// about is left whole to the Python reading (qdrant.cpp), so that every answer, record, error and
// text stays what that reading gives.
//
// Concurrency: JudgePoints and ReadAnswer touch no Python object (a worker thread, no GIL);
// ReadJudgeTime and the record makers need the GIL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/time/iso8601.hpp"
#include "quarlo/memory/record.hpp"

namespace qo::mod::memory::backend::qdrant {

namespace py = pybind11;

inline constexpr const char* kMemoryTypes[] = {"fact", "preference", "summary", "event", "procedure", "relationship",
                                               "context", "interaction", "episode", "reflection", "working", "system"};
inline constexpr const char* kLifecycles[] = {"created", "updated", "archived", "deleted", "expired", "quarantined"};

// The time the points are judged at, read once a call: the wall clock's naive local time (what
// LocalNow gives) in microseconds of its own calendar, and the same instant in UTC microseconds
// (what its astimezone() reads), for zone-aware creation times.
struct JudgeTime {
  bool known = false;
  int64_t naive_us = 0;
  int64_t utc_us = 0;
};

// What the worker found: whether it judged the answer, the live points and the expired points' ids
// (as a JSON array's text).
struct PointVerdicts {
  bool judged = false;
  long long live = 0;
  long long expired = 0;
  std::string expired_ids = "[";
};

JudgeTime ReadJudgeTime();

// The verdicts of a scroll's answer `body`, read as Scroll and then count/delete_expired read it.
PointVerdicts JudgePoints(const std::string& body, const JudgeTime& now);

// One field's value as read from the answer.
struct ReadValue {
  enum class Kind : std::uint8_t {
    kAbsent, kNull, kFalse, kTrue, kInteger, kFloat, kText, kList, kTime, kMemoryType, kLifecycle, kEncoded
  };
  Kind kind = Kind::kAbsent;
  bool ascii = false;      // kText: every byte below 0x80
  std::uint32_t size = 0;  // kText, kEncoded: its bytes; kList: its items
  union {
    std::int64_t integer = 0;  // kInteger; kMemoryType, kLifecycle: the value's place in its list
    double number;             // kFloat
    std::size_t at;            // kText, kEncoded: where its bytes begin; kList: its first item; kTime: its place
  };
};

// The points of an answer: record::kFieldCount values a point, in field order.
struct ReadPoints {
  std::vector<ReadValue> fields;
  std::vector<ReadValue> items;  // the plain lists' items, each a scalar
  std::vector<qo::time::IsoTime> times;
  std::string text;              // the texts' bytes
  std::size_t size() const { return fields.size() / record::kFieldCount; }
};

// The points of the answer `body` (a scroll's, or `listed` a search's), or null when it is left to
// the Python reading.
std::shared_ptr<const ReadPoints> ReadAnswer(const std::string& body, bool listed);

// The enumerations' members the points name, looked up once a call.
class Members {
 public:
  py::handle Of(const ReadValue& v);

 private:
  std::array<py::object, std::size(kMemoryTypes)> types_;
  std::array<py::object, std::size(kLifecycles)> lifecycles_;
};

// The record of point `point`, as the Python reading makes it of that point's payload.
py::object MakeRecordOf(const ReadPoints& r, std::size_t point, Members& members);

}  // namespace qo::mod::memory::backend::qdrant
