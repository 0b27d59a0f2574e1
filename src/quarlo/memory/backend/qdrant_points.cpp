// The Qdrant memory store's answers read from their text (qdrant_points.hpp): the tape read a piece
// at a time (TapeCursor), a payload's fields judged or read, the answer's points walked as the
// Python reading takes them, and records made of what was read.
//
// Concurrency: as qdrant_points.hpp says.
#include "quarlo/memory/backend/qdrant_points.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/iso_time.hpp"
#include "lib/json/json.hpp"
#include "lib/json/tape.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "quarlo/memory/record.hpp"
#include "quarlo/memory/types.hpp"

namespace qo::mod::memory::backend::qdrant {

namespace {

// ---- Counting and finding expired points without making them ----
//
// count and delete_expired need only whether each point of a tenant is live: the scroll's answer is
// read in C++ on a worker thread, no GIL held, and each payload's expiry judged on its fields, with
// no Python object made per point. Only payloads as this store writes them are judged there: a
// point the reading would make a record of with any doubt (a field of an odd kind, a date-time or a
// value the fast readers leave to Python, an answer of an odd shape, a name given twice) leaves the
// whole answer to the Python reading, so that every answer, error and text stays what it was.

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t CivilMicros(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return ((days * 24 + hour) * 60 + minute) * 60'000'000LL + second * 1'000'000LL + microsecond;
}

}  // namespace

JudgeTime ReadJudgeTime() {
  JudgeTime t;
  try {
    py::object now = qo::py::LocalNow();
    // own number: a datetime's fields
    auto field = [&](const char* name) { return py::cast<int>(now.attr(name)); };
    if (!now.attr("tzinfo").is_none()) return t;
    t.naive_us = CivilMicros(field("year"), field("month"), field("day"), field("hour"), field("minute"),
                             field("second"), field("microsecond"));
    py::object offset = now.attr("astimezone")().attr("utcoffset")();
    // own number: a timedelta's fields
    const int64_t offset_us = (py::cast<int64_t>(offset.attr("days")) * 86400 + py::cast<int64_t>(offset.attr("seconds"))) *
                                  1'000'000LL + py::cast<int64_t>(offset.attr("microseconds"));  // own number: as above
    t.utc_us = t.naive_us - offset_us;
    t.known = true;
  } catch (const py::error_already_set&) {
    // No clock reading: a point with a ttl is left to the Python reading, which raises what it raises.
  }
  return t;
}

namespace {

// One item of a JSON text after another, the tape read a piece at a time.
class TapeCursor {
 public:
  explicit TapeCursor(std::string_view text) : reader_(text) {}

  // The next item; nullptr at the end of the text or where the tape refuses it.
  const qo::json::TapeItem* Next() {
    while (pos_ == items_.size()) {
      if (status_ != qo::json::TapeReader::Status::kMore) return nullptr;
      status_ = reader_.Next(4096);
      if (status_ == qo::json::TapeReader::Status::kRefused) return nullptr;
      items_ = reader_.items();
      pos_ = 0;
    }
    const qo::json::TapeItem* item = &items_[pos_++];
    if (item->kind == qo::json::TapeItem::Kind::kBigInteger) odd_ = true;  // json.loads may refuse its digits
    if (item->kind == qo::json::TapeItem::Kind::kString && item->surrogates) odd_ = true;
    return item;
  }

  std::string_view Bytes(const qo::json::TapeItem& item) const { return reader_.Bytes(item); }

  // Past the rest of a value whose first item was `first`; false when the text ends first.
  bool SkipRest(const qo::json::TapeItem& first) {
    using K = qo::json::TapeItem::Kind;
    if (first.kind != K::kArray && first.kind != K::kObject) return true;
    for (int depth = 1; depth > 0;) {
      const qo::json::TapeItem* t = Next();
      if (t == nullptr) return false;
      if (t->kind == K::kArray || t->kind == K::kObject) ++depth;
      if (t->kind == K::kEnd) --depth;
    }
    return true;
  }

  // True once the whole text was read as one value with nothing in it the reading would doubt.
  bool ReadWhole() {
    return Next() == nullptr && status_ == qo::json::TapeReader::Status::kDone && !odd_;
  }
  bool odd() const { return odd_; }

 private:
  qo::json::TapeReader reader_;
  std::span<const qo::json::TapeItem> items_;
  std::size_t pos_ = 0;
  qo::json::TapeReader::Status status_ = qo::json::TapeReader::Status::kMore;
  bool odd_ = false;
};


template <std::size_t N>
bool OneOf(std::string_view v, const char* const (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return v == n; });
}

// Whether a JSON-encoded field's text reads, as json.loads reads it, to a value of the shape a
// record takes: an object for the metadata, an array for the tags, an array or null for the embedding.
bool EncodedFieldReads(std::string_view text, std::string_view key) {
  TapeCursor c(text);
  const qo::json::TapeItem* first = c.Next();
  if (first == nullptr) return false;
  using K = qo::json::TapeItem::Kind;
  const bool shaped = key == "metadata"  ? first->kind == K::kObject
                      : key == "tags"    ? first->kind == K::kArray
                                         : first->kind == K::kArray || first->kind == K::kNull;
  return shaped && c.SkipRest(*first) && c.ReadWhole();
}

// A payload's verdict: -1 not judged here, 0 live, 1 expired. The cursor stands just past the
// payload's opening brace; it is left past its closing one.
int JudgePayload(TapeCursor& c, const JudgeTime& now) {
  using K = qo::json::TapeItem::Kind;
  enum Seen : unsigned {
    kId = 1, kContent = 2, kType = 4, kCreated = 8, kUpdated = 16, kLifecycle = 32, kTtl = 64
  };
  unsigned seen = 0;
  bool doubt = false;
  std::optional<qo::time::IsoTime> created;
  bool has_ttl = false;
  double ttl = 0;
  constexpr const char* kOptionalTimes[] = {"accessed_at", "expires_at", "archived_at", "deleted_at"};
  unsigned optional_seen = 0, encoded_seen = 0;
  while (true) {
    const qo::json::TapeItem* name = c.Next();
    if (name == nullptr) return -1;
    if (name->kind == K::kEnd) break;
    const std::string key(c.Bytes(*name));
    const qo::json::TapeItem* v = c.Next();
    if (v == nullptr) return -1;
    auto once = [&](unsigned bit) {
      if (seen & bit) doubt = true;
      seen |= bit;
    };
    auto text = [&]() -> std::string_view { return v->kind == K::kString && v->ascii ? c.Bytes(*v) : std::string_view(); };
    if (key == "id" || key == "content") {
      once(key == "id" ? kId : kContent);
    } else if (key == "memory_type") {
      once(kType);
      if (v->kind != K::kString || !OneOf(c.Bytes(*v), kMemoryTypes)) doubt = true;
    } else if (key == "lifecycle") {
      once(kLifecycle);
      if (v->kind != K::kString || !OneOf(c.Bytes(*v), kLifecycles)) doubt = true;
    } else if (key == "created_at" || key == "updated_at") {
      once(key == "created_at" ? kCreated : kUpdated);
      std::optional<qo::time::IsoTime> t = qo::time::ReadIsoTime(text());
      if (!t || text().empty()) doubt = true;
      if (key == "created_at") created = t;
    } else if (auto at = std::find(std::begin(kOptionalTimes), std::end(kOptionalTimes), key); at != std::end(kOptionalTimes)) {
      const unsigned bit = 1u << (at - std::begin(kOptionalTimes));
      if (optional_seen & bit) doubt = true;
      optional_seen |= bit;
      const bool empty = v->kind == K::kNull || v->kind == K::kFalse || (v->kind == K::kInteger && v->integer == 0) ||
                         (v->kind == K::kString && v->size == 0);
      if (!empty && !(v->kind == K::kString && !text().empty() && qo::time::ReadIsoTime(text()))) doubt = true;
    } else if (key == "metadata" || key == "tags" || key == "embedding") {
      const unsigned bit = key == "metadata" ? 1u : key == "tags" ? 2u : 4u;
      if (encoded_seen & bit) doubt = true;
      encoded_seen |= bit;
      if (v->kind != K::kString || !EncodedFieldReads(c.Bytes(*v), key)) doubt = true;
    } else if (key == "ttl") {
      once(kTtl);
      constexpr double kExact = 9007199254740992.0;  // 2**53: every int up to it compares as its double
      has_ttl = v->kind != K::kNull;
      if (v->kind == K::kNull) {
        ttl = 0;
      } else if (v->kind == K::kInteger && std::fabs(static_cast<double>(v->integer)) <= kExact) {
        ttl = static_cast<double>(v->integer);
      } else if ((v->kind == K::kFloat || v->kind == K::kConstant) && !std::isnan(v->number)) {
        ttl = v->number;
      } else {
        doubt = true;
      }
    }
    if (!c.SkipRest(*v)) return -1;
  }
  constexpr unsigned kRequired = kId | kContent | kType | kCreated | kUpdated;
  if (doubt || (seen & kRequired) != kRequired || !created) return -1;
  if (!has_ttl) return 0;
  if (!now.known) return -1;
  const qo::time::IsoTime& t = *created;
  const int64_t naive = CivilMicros(t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond);
  const int64_t elapsed_us = t.aware ? now.utc_us - (naive - t.offset_us) : now.naive_us - naive;
  if (elapsed_us > (int64_t{1} << 53) || elapsed_us < -(int64_t{1} << 53)) return -1;
  return static_cast<double>(elapsed_us) / 1e6 > ttl ? 1 : 0;
}

// The members of an object whose opening brace the cursor stands past: `on(name, value)` for each,
// the cursor at the value's first item (which `on` reads on past); false once `on` says false or the
// text ends first.
template <class On>
bool ReadMembers(TapeCursor& c, On&& on) {
  using K = qo::json::TapeItem::Kind;
  std::string key;
  while (true) {
    const qo::json::TapeItem* name = c.Next();
    if (name == nullptr) return false;
    if (name->kind == K::kEnd) return true;
    key.assign(c.Bytes(*name));
    const qo::json::TapeItem* v = c.Next();
    if (v == nullptr || !on(static_cast<const std::string&>(key), *v)) return false;
  }
}

// Reads an answer as the Python reading takes its points: a scroll's ({"result": {"points": [...]}})
// or, `listed`, a search's ({"result": [...]}); a root that is no object, or a null result, holds
// none. `point()` is called with the cursor past each point's opening brace and reads on past its
// closing one. False, for the Python reading to answer, when `point` says false or the answer has
// any other shape (a name given twice included).
template <class OnPoint>
bool ReadAnswerPoints(TapeCursor& c, bool listed, OnPoint&& point) {
  using K = qo::json::TapeItem::Kind;
  const qo::json::TapeItem* root = c.Next();
  if (root == nullptr) return false;
  auto each_point = [&]() -> bool {
    while (true) {
      const qo::json::TapeItem* p = c.Next();
      if (p == nullptr) return false;
      if (p->kind == K::kEnd) return true;
      if (p->kind != K::kObject || !point()) return false;
    }
  };
  auto result = [&](const qo::json::TapeItem& v) -> bool {
    if (v.kind == K::kNull) return true;
    if (listed) return v.kind == K::kArray && each_point();
    if (v.kind != K::kObject) return false;
    bool has_points = false;
    return ReadMembers(c, [&](const std::string& key, const qo::json::TapeItem& w) {
      if (key != "points") return c.SkipRest(w);
      if (has_points || w.kind != K::kArray) return false;
      has_points = true;
      return each_point();
    }) && has_points;
  };
  if (root->kind != K::kObject) return c.SkipRest(*root);
  bool has_result = false;
  return ReadMembers(c, [&](const std::string& key, const qo::json::TapeItem& v) {
    if (key != "result") return c.SkipRest(v);
    if (has_result) return false;
    has_result = true;
    return result(v);
  });
}

}  // namespace

// The verdicts of a scroll's answer `body`, read as Scroll and then count/delete_expired read it.
PointVerdicts JudgePoints(const std::string& body, const JudgeTime& now) {
  using K = qo::json::TapeItem::Kind;
  PointVerdicts out;
  TapeCursor c(body);
  auto point = [&]() -> bool {
    bool has_payload = false, has_id = false;
    int verdict = -1;
    std::string id;
    const bool read = ReadMembers(c, [&](const std::string& key, const qo::json::TapeItem& v) {
      if (key == "payload") {
        if (has_payload || v.kind != K::kObject) return false;
        has_payload = true;
        verdict = JudgePayload(c, now);
        return verdict >= 0;
      }
      if (key == "id") {
        if (has_id) return false;
        has_id = true;
        if (v.kind == K::kString) {
          qo::json::AppendQuoted(id, c.Bytes(v));
        } else if (v.kind == K::kInteger) {
          id = std::to_string(v.integer);
        }
      }
      return c.SkipRest(v);
    });
    if (!read || !has_payload) return false;
    if (verdict == 0) {
      ++out.live;
      return true;
    }
    if (id.empty()) return false;  // an expired point whose id this reading would not write back as read
    if (out.expired++ > 0) out.expired_ids += ", ";
    out.expired_ids += id;
    return true;
  };
  if (!ReadAnswerPoints(c, /*listed=*/false, point) || !c.ReadWhole()) return PointVerdicts{};
  out.expired_ids += "]";
  out.judged = true;
  return out;
}

namespace {

// ---- Making records straight from the answer's text ----
//
// query and search make a record of every point of the answer. The answer is read in C++ on a
// worker thread, no GIL held, into each point's field values (texts, numbers, the date-times and
// enumerations already read), and the records are made from those on the event loop a slice of
// points at a time, with no dict made per point. Only payloads as this store writes them are read
// there, as JudgePoints reads them: a field of a kind the reading would give otherwise (a container
// in a plain field, a long integer, NaN or an infinity, a lone surrogate, a date-time or an
// enumeration value the fast readers leave to Python, a JSON-encoded field of an odd shape), a
// required field absent, a name given twice or an answer of an odd shape leaves the whole answer to
// the Python reading, so that every record, error and text stays what it was.

// How a payload's field is read: its value kept as given, or converted as from_dict converts it.
enum class FieldRead : std::uint8_t { kPlain, kRequired, kMemoryType, kLifecycle, kTime, kOptionalTime, kEncoded };

struct FieldTable {
  std::array<std::string_view, record::kFieldCount> names;
  std::array<FieldRead, record::kFieldCount> read;

  // The field named `key`, trying `hint` first (a payload this store wrote holds them in order); -1
  // for a name that is no field.
  int Find(std::string_view key, int hint) const {
    if (hint < record::kFieldCount && names[hint] == key) return hint;
    for (int i = 0; i < record::kFieldCount; ++i) {
      if (names[i] == key) return i;
    }
    return -1;
  }
};

FieldTable MakeFieldTable() {
  FieldTable t;
  for (int i = 0; i < record::kFieldCount; ++i) {
    const std::string_view name = record::FieldName(i);
    t.names[i] = name;
    t.read[i] = name == "id" || name == "content"                    ? FieldRead::kRequired
                : name == "memory_type"                              ? FieldRead::kMemoryType
                : name == "lifecycle"                                ? FieldRead::kLifecycle
                : name == "created_at" || name == "updated_at"       ? FieldRead::kTime
                : name == "accessed_at" || name == "expires_at" || name == "archived_at" || name == "deleted_at"
                    ? FieldRead::kOptionalTime
                : name == "metadata" || name == "tags" || name == "embedding" ? FieldRead::kEncoded
                                                                               : FieldRead::kPlain;
  }
  return t;
}

// Made on first use by code that runs no Python (a worker's reading).
const FieldTable& Fields() {
  static const FieldTable table = MakeFieldTable();
  return table;
}

// The place of `v` in `names`, or -1.
template <std::size_t N>
int PlaceIn(std::string_view v, const char* const (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (v == names[i]) return static_cast<int>(i);
  }
  return -1;
}

// A scalar as the Python reading would make it, into `slot`; false for a container, a long integer
// or NaN and the infinities.
bool ReadScalar(const TapeCursor& c, const qo::json::TapeItem& v, ReadPoints& out, ReadValue& slot) {
  using K = qo::json::TapeItem::Kind;
  using R = ReadValue::Kind;
  switch (v.kind) {
    case K::kNull: slot.kind = R::kNull; return true;
    case K::kFalse: slot.kind = R::kFalse; return true;
    case K::kTrue: slot.kind = R::kTrue; return true;
    case K::kInteger:
      slot.kind = R::kInteger;
      slot.integer = v.integer;
      return true;
    case K::kFloat:
      slot.kind = R::kFloat;
      slot.number = v.number;
      return true;
    case K::kString: {
      const std::string_view bytes = c.Bytes(v);
      slot.kind = R::kText;
      slot.ascii = v.ascii;
      slot.at = out.text.size();
      slot.size = static_cast<std::uint32_t>(bytes.size());
      out.text.append(bytes);
      return true;
    }
    default:
      return false;
  }
}

// One payload's fields into `out`: false when the reading has any doubt about it. The cursor stands
// just past the payload's opening brace; it is left past its closing one.
bool ReadPayload(TapeCursor& c, ReadPoints& out) {
  using K = qo::json::TapeItem::Kind;
  using R = ReadValue::Kind;
  const FieldTable& table = Fields();
  const std::size_t base = out.fields.size();
  out.fields.resize(base + record::kFieldCount);
  int hint = 0;
  const bool read = ReadMembers(c, [&](const std::string& key, const qo::json::TapeItem& v) -> bool {
    const int i = table.Find(key, hint);
    if (i < 0) return c.SkipRest(v);
    hint = i + 1;
    ReadValue& slot = out.fields[base + static_cast<std::size_t>(i)];
    if (slot.kind != R::kAbsent) return false;  // given twice: the dict keeps the last
    const std::string_view text = v.kind == K::kString && v.ascii ? c.Bytes(v) : std::string_view();
    switch (table.read[i]) {
      case FieldRead::kMemoryType:
      case FieldRead::kLifecycle: {
        const bool type = table.read[i] == FieldRead::kMemoryType;
        const int place = v.kind != K::kString ? -1 : type ? PlaceIn(c.Bytes(v), kMemoryTypes) : PlaceIn(c.Bytes(v), kLifecycles);
        if (place < 0) return false;
        slot.kind = type ? R::kMemoryType : R::kLifecycle;
        slot.integer = place;
        return true;
      }
      case FieldRead::kOptionalTime:
        if (v.kind == K::kNull || v.kind == K::kFalse || (v.kind == K::kInteger && v.integer == 0) ||
            (v.kind == K::kFloat && v.number == 0) || (v.kind == K::kString && v.size == 0)) {
          slot.kind = R::kNull;  // read empty: None
          return true;
        }
        [[fallthrough]];
      case FieldRead::kTime: {
        std::optional<qo::time::IsoTime> t = text.empty() ? std::nullopt : qo::time::ReadIsoTime(text);
        if (!t) return false;
        slot.kind = R::kTime;
        slot.at = out.times.size();
        out.times.push_back(*t);
        return true;
      }
      case FieldRead::kEncoded: {
        if (v.kind != K::kString || !EncodedFieldReads(c.Bytes(v), key)) return false;
        const std::string_view bytes = c.Bytes(v);
        slot.kind = R::kEncoded;
        slot.at = out.text.size();
        slot.size = static_cast<std::uint32_t>(bytes.size());
        out.text.append(bytes);
        return true;
      }
      case FieldRead::kRequired:
      case FieldRead::kPlain:
        break;
    }
    if (v.kind != K::kArray) return ReadScalar(c, v, out, slot);
    slot.kind = R::kList;
    slot.at = out.items.size();
    while (true) {
      const qo::json::TapeItem* item = c.Next();
      if (item == nullptr) return false;
      if (item->kind == K::kEnd) break;
      ReadValue& next = out.items.emplace_back();
      if (!ReadScalar(c, *item, out, next)) return false;
    }
    slot.size = static_cast<std::uint32_t>(out.items.size() - slot.at);
    return true;
  });
  if (!read) return false;
  for (int i = 0; i < record::kFieldCount; ++i) {
    const FieldRead how = table.read[i];
    const bool required = how == FieldRead::kRequired || how == FieldRead::kMemoryType || how == FieldRead::kTime;
    if (required && out.fields[base + static_cast<std::size_t>(i)].kind == R::kAbsent) return false;  // a KeyError
  }
  return true;
}

}  // namespace

// The points of the answer `body` (a scroll's, or `listed` a search's), or null when it is left to
// the Python reading. Runs on a worker: it touches no Python object.
std::shared_ptr<const ReadPoints> ReadAnswer(const std::string& body, bool listed) {
  using K = qo::json::TapeItem::Kind;
  auto out = std::make_shared<ReadPoints>();
  TapeCursor c(body);
  auto point = [&]() -> bool {
    bool has_payload = false;
    const bool read = ReadMembers(c, [&](const std::string& key, const qo::json::TapeItem& v) {
      if (key != "payload") return c.SkipRest(v);
      if (has_payload || v.kind != K::kObject) return false;
      has_payload = true;
      return ReadPayload(c, *out);
    });
    return read && has_payload;
  };
  if (!ReadAnswerPoints(c, listed, point) || !c.ReadWhole()) return nullptr;
  return out;
}

py::handle Members::Of(const ReadValue& v) {
  const bool type = v.kind == ReadValue::Kind::kMemoryType;
  py::object& slot = type ? types_[v.integer] : lifecycles_[v.integer];
  if (!slot) {
    py::handle cls = type ? types::MemoryTypeClass() : types::LifecycleStateClass();
    slot = cls(py::str(type ? kMemoryTypes[v.integer] : kLifecycles[v.integer]));
  }
  return slot;
}

namespace {

py::object MakeValue(const ReadPoints& r, const ReadValue& v) {
  using R = ReadValue::Kind;
  switch (v.kind) {
    case R::kFalse: return py::bool_(false);
    case R::kTrue: return py::bool_(true);
    case R::kInteger: return qo::py::Steal(PyLong_FromLongLong(v.integer));
    case R::kFloat: return qo::py::Steal(PyFloat_FromDouble(v.number));
    case R::kText: {
      const std::string_view bytes(r.text.data() + v.at, v.size);
      if (!v.ascii) return qo::py::FromUtf8(bytes);
      PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127);
      if (s != nullptr) std::memcpy(PyUnicode_DATA(s), bytes.data(), bytes.size());
      return qo::py::Steal(s);
    }
    case R::kList: {
      py::object list = qo::py::Steal(PyList_New(static_cast<Py_ssize_t>(v.size)));
      for (std::uint32_t j = 0; j < v.size; ++j) {
        PyList_SET_ITEM(list.ptr(), j, MakeValue(r, r.items[v.at + j]).release().ptr());
      }
      return list;
    }
    default:
      return py::none();
  }
}

}  // namespace

// The record of point `point`, as FromPayload makes it of that point's payload.
py::object MakeRecordOf(const ReadPoints& r, std::size_t point, Members& members) {
  using R = ReadValue::Kind;
  std::array<py::object, record::kFieldCount> values;
  const ReadValue* fields = r.fields.data() + point * record::kFieldCount;
  for (int i = 0; i < record::kFieldCount; ++i) {
    const ReadValue& v = fields[i];
    switch (v.kind) {
      case R::kAbsent: break;
      case R::kTime: values[i] = qo::py::DatetimeOf(r.times[v.at]); break;
      case R::kMemoryType:
      case R::kLifecycle: values[i] = py::reinterpret_borrow<py::object>(members.Of(v)); break;
      case R::kEncoded: values[i] = store_values::LoadStoredJson(std::string_view(r.text.data() + v.at, v.size)); break;
      default: values[i] = MakeValue(r, v); break;
    }
  }
  return record::MakeRecordFromRead(values);
}

}  // namespace qo::mod::memory::backend::qdrant
