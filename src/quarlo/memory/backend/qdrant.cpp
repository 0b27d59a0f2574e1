// quarlo.memory.backend.qdrant: QdrantBackend, the memory store over one collection of a Qdrant server,
// spoken to through its REST interface with the shared HTTP client. Every record is one
// point: id the name-based UUID of (tenant, record id), vector the embedding, payload the record's
// dictionary form with metadata, tags and embedding as JSON text. The REST exchanges and their
// filters are the store's engine (lib/qdrant); this binding encodes records and decodes answers.
//
// Concurrency: every HTTP exchange of an operation runs on the HTTP client's I/O thread (no thread
// waits for the network; cancelling the awaiting task aborts the transfer); bodies are built and
// answers decoded on the event loop thread, except the scroll that count and delete_expired judge,
// read on a bridge worker thread without the GIL (JudgePoints). The constructor makes sure
// of the collection on the caller's thread, with the GIL released while it waits. No lock: the store
// keeps no mutable state after construction.
#include <climits>
#include <cmath>
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/gil.hpp"
#include "bridge/json_tape.hpp"
#include "lib/json/json.hpp"
#include "lib/json/tape.hpp"
#include "lib/time/iso8601.hpp"
#include "bridge/names.hpp"
#include "bridge/sliced_drop.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"
#include "lib/http/http.hpp"
#include "lib/qdrant/memory.hpp"
#include "quarlo/http.hpp"
#include "quarlo/http_async.hpp"
#include "lib/memory/vector.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "quarlo/memory/record.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/values.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::backend::qdrant {

namespace py = pybind11;
namespace qd = ::qo::qdrant;

namespace {

constexpr const char* kPointNamespace = "6f9d0f26-6a52-5c3e-9a3f-6c2a6f6f1c11";
constexpr long long kUnboundedScroll = 1000000000LL;
constexpr long long kClearPage = 10000;
constexpr long long kRecordIdPage = 100;
const char* const kJsonEncoded[] = {"metadata", "tags", "embedding"};

struct Connection {
  qo::http::Client client;
  qd::Collection collection;
};

struct QdrantBackend {
  std::shared_ptr<Connection> conn;
};

std::shared_ptr<Connection> ConnOf(py::handle self) {
  QdrantBackend* b = &qo::py::Self<QdrantBackend>(self);
  return b->conn;
}

py::object Result(py::handle doc) {
  if (PyDict_Check(doc.ptr()) && py::reinterpret_borrow<py::object>(doc).contains("result")) {
    return py::reinterpret_borrow<py::object>(doc)["result"];
  }
  return py::none();
}

py::object Decode(const std::string& body) { return Result(store_values::JsonLoads(py::str(body))); }

// The answer read as Decode reads it, a long one (a scroll's page of points) a piece at a time
// between passes of the loop.
qo::py::Task<py::object> DecodeSliced(std::shared_ptr<const std::string> body) {
  std::optional<py::object> doc = co_await qo::py::ReadJsonSliced(body);
  if (doc) co_return Result(*doc);
  co_return Decode(*body);  // the text is no JSON, or not UTF-8: the error that names it
}

std::string Dumps(py::handle value) { return py::str(store_values::JsonDumps(value)); }

// One exchange on the HTTP I/O thread; the answer's text.
qo::py::Task<std::shared_ptr<const std::string>> CallRaw(std::shared_ptr<Connection> conn, qo::http::Request request) {
  request.abort = std::make_shared<qo::http::AbortSignal>();
  // Cancelling the awaiting task aborts the transfer at once.
  qo::http::AbortOnExit abort_on_exit(request.abort);
  auto sent = std::make_shared<qo::http::AsyncOutcome>();
  const std::shared_ptr<qo::http::Client> client(conn, &conn->client);  // keeps the connection alive
  co_await ::qo::mod::http::StartSend(client, request, sent);
  if (sent->error) ::qo::mod::http::RaiseHttpError(*sent->error);
  co_return std::make_shared<const std::string>(std::move(sent->response->body));
}

// One exchange on the HTTP I/O thread; the answer's "result".
qo::py::Task<py::object> Call(std::shared_ptr<Connection> conn, qo::http::Request request) {
  std::shared_ptr<const std::string> body = co_await CallRaw(std::move(conn), std::move(request));
  co_return co_await DecodeSliced(std::move(body));
}

// The same exchange on the caller's thread, with the GIL released while it waits.
std::string CallNow(const std::shared_ptr<Connection>& conn, const qo::http::Request& request) {
  std::string answer;
  try {
    qo::py::ReleasedGil release;
    answer = conn->client.Send(request).body;
  } catch (const qo::http::Error& e) {
    ::qo::mod::http::RaiseHttpError(e);
  }
  return answer;
}

void EnsureCollection(const std::shared_ptr<Connection>& conn) {
  if (qd::ListsCollection(CallNow(conn, qd::ListCollections(conn->collection)), conn->collection.name)) return;
  CallNow(conn, qd::CreateCollection(conn->collection));
}

// The UUID namespace of the point ids (_POINT_NS), made once.
py::handle PointNamespace() {
  return qo::py::Once([] { return py::object(qo::py::Imported(qo::py::ImportName::kUuidUUID)(kPointNamespace)); });
}

py::object PointId(py::handle tenant, py::handle id) {
  py::handle uuid5 = qo::py::Imported(qo::py::ImportName::kUuidUuid5);
  py::handle ns = PointNamespace();
  std::string name = std::string(py::str(tenant)) + std::string(1, '\0') + std::string(py::str(id));
  return py::str(uuid5(ns, py::str(name)));
}

py::dict ToPayload(py::handle record) {
  // Read without making the lists and dict the record has not made: writing a record out leaves it
  // as cheap as it was.
  py::dict d = record::PeekDict(record);
  for (const char* k : kJsonEncoded) {
    py::object v = d.contains(k) ? py::object(d[k]) : py::object(py::none());
    // An empty embedding is no embedding, as every store reads it back.
    bool empty = std::string_view(k) == "embedding" && PyList_Check(v.ptr()) && PyList_GET_SIZE(v.ptr()) == 0;
    d[k] = store_values::JsonDumps(empty ? py::object(py::none()) : v);
  }
  return d;
}

py::object FromPayload(py::handle payload) {
  py::dict d = qo::py::Steal<py::dict>(PyDict_Copy(py::dict(py::reinterpret_borrow<py::object>(payload)).ptr()));
  for (const char* k : kJsonEncoded) {
    if (d.contains(k) && PyUnicode_Check(py::object(d[k]).ptr())) d[k] = store_values::JsonLoads(d[k]);
  }
  // The decoded containers go to the record itself, which then holds none the collector must see
  // while they hold only texts and numbers; absent metadata and tags read as empty.
  return record::MakeRecordFromDict(d);
}

std::string Match(const char* key, py::handle value) { return qd::MatchValue(key, Dumps(value)); }

bool Expired(py::handle record) { return qo::py::Truthy(record.attr("is_expired")()); }

// A tenant's points as read (a list of the server's JSON objects), let go of once read: a long
// list a slice at a time between passes of the loop, as tens of thousands of payloads take tens of
// milliseconds to free.
void LetGoOfPoints(py::object points) {
  constexpr Py_ssize_t kFreedAtOnce = 512;
  if (!PyList_CheckExact(points.ptr()) || PyList_GET_SIZE(points.ptr()) < kFreedAtOnce) return;
  qo::py::DropBlocks blocks(1);
  blocks[0].push_back(points.release().ptr());
  qo::py::DropSliced(std::move(blocks));
}

qo::py::Task<py::object> Scroll(std::shared_ptr<Connection> conn, std::vector<std::string> must, long long limit) {
  qo::http::Request request = qd::ScrollPoints(conn->collection, qd::Filter(must), limit);
  py::object result = co_await Call(conn, request);
  py::list points;
  if (!result.is_none()) points = py::list(result["points"]);
  co_return points;
}

qo::py::Task<py::object> ScrollByRecordId(std::shared_ptr<Connection> conn, py::object id) {
  std::vector<std::string> must{Match("id", id)};
  py::object points = co_await Scroll(conn, must, kRecordIdPage);
  co_return points;
}

qo::py::Task<py::object> DeletePoints(std::shared_ptr<Connection> conn, py::list ids) {
  qo::http::Request request = qd::DeletePoints(conn->collection, Dumps(ids));
  py::object r = co_await Call(conn, request);
  co_return r;
}

qo::py::Task<py::object> Put(py::object self, py::object record) {
  auto conn = ConnOf(self);
  store_values::CheckStorable(record);
  std::string point_id = py::str(PointId(record.attr("tenant"), record.attr("id")));
  py::object emb = record::PeekFieldOr(record, "embedding", py::none());
  std::string vector = (emb.is_none() || py::len(emb) == 0) ? std::string("[]") : Dumps(py::list(emb));
  std::string payload = Dumps(ToPayload(record));
  qo::http::Request request = qd::UpsertPoint(conn->collection, point_id, vector, payload);
  co_await Call(conn, request);
  co_return py::none();
}

qo::py::Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  auto conn = ConnOf(self);
  py::list points;
  if (!tenant.is_none()) {
    std::string point_id = py::str(PointId(tenant, id));
    qo::http::Request request = qd::RetrievePoints(conn->collection, {point_id});
    py::object r = co_await Call(conn, request);
    if (!r.is_none()) points = py::list(r);
  } else {
    py::object r = co_await ScrollByRecordId(conn, id);
    points = py::reinterpret_borrow<py::list>(r);
    if (py::len(points) > 1) store_values::RaiseAmbiguousId(id, py::len(points), "get");
  }
  if (py::len(points) == 0) co_return py::none();
  py::object record = FromPayload(points[0]["payload"]);
  if (!tenant.is_none() && PyObject_RichCompareBool(record.attr("tenant").ptr(), tenant.ptr(), Py_NE) == 1) {
    co_return py::none();
  }
  if (Expired(record)) co_return py::none();
  co_return record;
}

qo::py::Task<py::object> GetBatch(py::object self, py::object ids) {
  auto conn = ConnOf(self);
  py::list out;
  py::list wanted(ids);
  for (py::handle id : wanted) {
    py::object points = co_await ScrollByRecordId(conn, py::reinterpret_borrow<py::object>(id));
    for (py::handle p : points) {
      py::object record = FromPayload(p["payload"]);
      if (!Expired(record)) out.append(record);
    }
  }
  co_return out;
}

qo::py::Task<py::object> Delete(py::object self, py::object id, py::object tenant) {
  auto conn = ConnOf(self);
  py::list selector;
  if (!tenant.is_none()) {
    py::object found = co_await qo::py::Await(self.attr("get")(id, tenant));
    if (found.is_none()) co_return py::bool_(false);
    selector.append(PointId(tenant, id));
  } else {
    py::object points = co_await ScrollByRecordId(conn, id);
    if (py::len(points) == 0) co_return py::bool_(false);
    if (py::len(points) > 1) store_values::RaiseAmbiguousId(id, py::len(points), "delete");
    for (py::handle p : points) selector.append(p["id"]);
  }
  co_await DeletePoints(conn, selector);
  co_return py::bool_(true);
}

qo::py::Task<py::object> Query(py::object self, py::object tenant, py::object types, py::object after, py::object before,
                               py::object within_days, py::object limit) {
  auto conn = ConnOf(self);
  py::object cutoff = store_values::WithinDaysCutoff(within_days);
  std::vector<std::string> must;
  if (!tenant.is_none()) must.push_back(Match("tenant", tenant));
  py::list type_values;
  bool filter_types = !types.is_none() && py::len(types) > 0;
  if (filter_types) {
    for (py::handle t : types) {
      type_values.append(qo::py::HasAttr(t, "value") ? py::object(t.attr("value")) : py::object(py::str(t)));
    }
    if (py::len(type_values) == 1) {
      must.push_back(Match("memory_type", type_values[0]));
    } else {
      must.push_back(qd::MatchAny("memory_type", Dumps(type_values)));
    }
  }
  // Every matching point is read; the limit applies to the live records that pass the filters.
  py::object points = co_await Scroll(conn, std::move(must), kUnboundedScroll);
  auto bound = [](py::handle v) -> py::object {
    if (v.is_none() || !PyUnicode_Check(v.ptr()) || !qo::py::Truthy(v)) return py::none();
    return store_values::ParseTemporalBound(v);
  };
  py::object lower = bound(after), upper = bound(before);
  long long cap = qo::py::ReadCount(limit, "limit", 0, true).value_or(-1);
  py::list out;
  qo::py::LoopSlicer slicer;  // records are made from every matching point, a slice at a time
  for (py::handle p : points) {
    co_await slicer.Pass();
    if (cap >= 0 && static_cast<long long>(py::len(out)) >= cap) break;
    py::object record = FromPayload(p["payload"]);
    if (Expired(record)) continue;
    if (filter_types && !type_values.contains(record.attr("memory_type").attr("value"))) continue;
    py::object created = record.attr("created_at");
    if (!lower.is_none() && store_values::Earlier(created, lower)) continue;
    if (!upper.is_none() && store_values::Earlier(upper, created)) continue;
    if (!cutoff.is_none() && store_values::Earlier(created, cutoff)) continue;
    out.append(record);
  }
  LetGoOfPoints(std::move(points));
  co_return out;
}

qo::py::Task<py::object> Search(py::object self, py::object embedding, py::object tenant, py::object limit,
                                py::object score_threshold) {
  auto conn = ConnOf(self);
  std::vector<double> query = qo::py::VectorArg(embedding, "embedding", qo::py::VectorRange::kSingle);
  // A limit past what a scroll reads at most is past the collection's size: that bound.
  py::object count = py::int_(std::min(qo::py::ReadCount(limit, "limit"), kUnboundedScroll));
  std::optional<double> threshold = qo::py::ReadScore(score_threshold, "score_threshold", true);
  // JSON has no infinities: every score passes -inf (no threshold), none passes inf.
  if (threshold && std::isinf(*threshold)) {
    if (*threshold > 0) co_return py::list();
    threshold.reset();
  }
  // A query vector without a direction (empty or all zeros) matches nothing, as on every store: the
  // server has no cosine for it.
  if (qo::memory::Norm(query) == 0.0) co_return py::list();
  py::list components;  // as read: an iterator given is read once
  for (double x : query) components.append(x);
  std::vector<std::string> must;
  if (!tenant.is_none()) must.push_back(Match("tenant", tenant));
  qo::http::Request request = qd::SearchPoints(conn->collection, Dumps(components), qd::Filter(must),
                                               Dumps(count), threshold ? Dumps(py::float_(*threshold)) : Dumps(py::none()));
  py::object hits = co_await Call(conn, request);
  py::list out;
  if (!hits.is_none()) {
    for (py::handle h : hits) out.append(FromPayload(h["payload"]));
  }
  co_return out;
}

// ---- Counting and finding expired points without making them ----
//
// count and delete_expired need only whether each point of a tenant is live: the scroll's answer is
// read in C++ on a worker thread, no GIL held, and each payload's expiry judged on its fields, with
// no Python object made per point. Only payloads as this store writes them are judged there: a
// point the reading would make a record of with any doubt (a field of an odd kind, a date-time or a
// value the fast readers leave to Python, an answer of an odd shape, a name given twice) leaves the
// whole answer to the Python reading, so that every answer, error and text stays what it was.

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

JudgeTime ReadJudgeTime() {
  JudgeTime t;
  try {
    py::object now = qo::py::LocalNow();
    auto field = [&](const char* name) { return py::cast<int>(now.attr(name)); };
    if (!now.attr("tzinfo").is_none()) return t;
    t.naive_us = CivilMicros(field("year"), field("month"), field("day"), field("hour"), field("minute"),
                             field("second"), field("microsecond"));
    py::object offset = now.attr("astimezone")().attr("utcoffset")();
    const int64_t offset_us = (py::cast<int64_t>(offset.attr("days")) * 86400 + py::cast<int64_t>(offset.attr("seconds"))) *
                                  1'000'000LL + py::cast<int64_t>(offset.attr("microseconds"));
    t.utc_us = t.naive_us - offset_us;
    t.known = true;
  } catch (const py::error_already_set&) {
    // No clock reading: a point with a ttl is left to the Python reading, which raises what it raises.
  }
  return t;
}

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

constexpr const char* kMemoryTypes[] = {"fact", "preference", "summary", "event", "procedure", "relationship",
                                        "context", "interaction", "episode", "reflection", "working", "system"};
constexpr const char* kLifecycles[] = {"created", "updated", "archived", "deleted", "expired", "quarantined"};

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

// The verdicts of a scroll's answer `body`, read as Scroll and then count/delete_expired read it.
PointVerdicts JudgePoints(const std::string& body, const JudgeTime& now) {
  using K = qo::json::TapeItem::Kind;
  PointVerdicts out;
  TapeCursor c(body);
  const qo::json::TapeItem* root = c.Next();
  if (root == nullptr) return out;
  // Members of an object, `on` given each name and the cursor at its value's first item; false to
  // stop judging.
  auto members = [&](auto&& on) -> bool {
    while (true) {
      const qo::json::TapeItem* name = c.Next();
      if (name == nullptr) return false;
      if (name->kind == K::kEnd) return true;
      const std::string key(c.Bytes(*name));
      const qo::json::TapeItem* v = c.Next();
      if (v == nullptr || !on(key, *v)) return false;
    }
  };
  bool has_result = false;
  auto point = [&]() -> bool {
    bool has_payload = false, has_id = false;
    int verdict = -1;
    std::string id;
    const bool read = members([&](const std::string& key, const qo::json::TapeItem& v) {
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
  auto result = [&](const qo::json::TapeItem& v) -> bool {
    if (v.kind == K::kNull) return true;
    if (v.kind != K::kObject) return false;
    bool has_points = false;
    return members([&](const std::string& key, const qo::json::TapeItem& w) {
      if (key != "points") return c.SkipRest(w);
      if (has_points || w.kind != K::kArray) return false;
      has_points = true;
      while (true) {
        const qo::json::TapeItem* p = c.Next();
        if (p == nullptr) return false;
        if (p->kind == K::kEnd) return true;
        if (p->kind != K::kObject || !point()) return false;
      }
    }) && has_points;
  };
  bool read = true;
  if (root->kind == K::kObject) {
    read = members([&](const std::string& key, const qo::json::TapeItem& v) {
      if (key != "result") return c.SkipRest(v);
      if (has_result) return false;
      has_result = true;
      return result(v);
    });
  } else {
    read = c.SkipRest(*root);
  }
  if (!read || !c.ReadWhole()) return PointVerdicts{};
  out.expired_ids += "]";
  out.judged = true;
  return out;
}

// The tenant's verdicts, or nothing when the answer is left to the Python reading (which then reads
// `body`, kept for it).
qo::py::Task<std::optional<PointVerdicts>> JudgeTenantPoints(std::shared_ptr<Connection> conn, py::object tenant,
                                                              std::shared_ptr<const std::string>* body) {
  std::vector<std::string> must;
  if (!tenant.is_none()) must.push_back(Match("tenant", tenant));
  qo::http::Request request = qd::ScrollPoints(conn->collection, qd::Filter(must), kUnboundedScroll);
  *body = co_await CallRaw(conn, request);
  if (!record::OwnExpiryRule()) co_return std::nullopt;
  const JudgeTime now = ReadJudgeTime();
  std::shared_ptr<const std::string> text = *body;
  auto job = [text, now] { return JudgePoints(*text, now); };
  PointVerdicts verdicts = co_await qo::py::ToThreadCancellable(job);
  if (!verdicts.judged) co_return std::nullopt;
  co_return verdicts;
}

// The points of an answer left to the Python reading, as Scroll gives them.
qo::py::Task<py::object> PointsOf(std::shared_ptr<const std::string> body) {
  py::object result = co_await DecodeSliced(std::move(body));
  py::list points;
  if (!result.is_none()) points = py::list(result["points"]);
  co_return points;
}

qo::py::Task<py::object> Count(py::object self, py::object tenant) {
  auto conn = ConnOf(self);
  std::shared_ptr<const std::string> body;
  std::optional<PointVerdicts> verdicts = co_await JudgeTenantPoints(conn, tenant, &body);
  if (verdicts) co_return py::int_(verdicts->live);
  py::object points = co_await PointsOf(std::move(body));
  long long n = 0;
  qo::py::LoopSlicer slicer;  // every point of a large tenant is decoded, a slice at a time
  for (py::handle p : points) {
    co_await slicer.Pass();
    if (!Expired(FromPayload(p["payload"]))) ++n;
  }
  LetGoOfPoints(std::move(points));
  co_return py::int_(n);
}

qo::py::Task<py::object> Entries(py::object self, py::object tenant) {
  py::object r = co_await qo::py::Await(self.attr("query")(py::arg("tenant") = tenant));
  co_return r;
}

qo::py::Task<py::object> DeleteExpired(py::object self, py::object tenant) {
  auto conn = ConnOf(self);
  std::shared_ptr<const std::string> body;
  std::optional<PointVerdicts> verdicts = co_await JudgeTenantPoints(conn, tenant, &body);
  if (verdicts) {
    if (verdicts->expired > 0) {
      qo::http::Request request = qd::DeletePoints(conn->collection, verdicts->expired_ids);
      co_await Call(conn, request);
    }
    co_return py::int_(verdicts->expired);
  }
  py::object points = co_await PointsOf(std::move(body));
  py::list doomed;
  qo::py::LoopSlicer slicer;
  for (py::handle p : points) {
    co_await slicer.Pass();
    if (Expired(FromPayload(p["payload"]))) doomed.append(p["id"]);
  }
  LetGoOfPoints(std::move(points));
  if (py::len(doomed) > 0) co_await DeletePoints(conn, doomed);
  co_return py::int_(py::len(doomed));
}

qo::py::Task<py::object> Clear(py::object self, py::object tenant) {
  auto conn = ConnOf(self);
  if (tenant.is_none()) {
    qo::http::Request request = qd::DropCollection(conn->collection);
    co_await Call(conn, request);
    EnsureCollection(conn);
    co_return py::int_(0);
  }
  std::vector<std::string> must{Match("tenant", tenant)};
  long long removed = 0;
  // Page by page until the tenant has no point left.
  while (true) {
    py::object points = co_await Scroll(conn, must, kClearPage);
    py::list ids;
    for (py::handle p : points) ids.append(p["id"]);
    if (py::len(ids) == 0) break;
    co_await DeletePoints(conn, ids);
    removed += static_cast<long long>(py::len(ids));
  }
  co_return py::int_(removed);
}

void Bind(py::module_& m) {
  m.doc() =
      "The Qdrant memory store: one point per (tenant, id) in one collection, over Qdrant's REST interface.";
  m.attr("QDRANT_AVAILABLE") = true;
  m.attr("_UNBOUNDED_SCROLL") = py::int_(kUnboundedScroll);
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryBackend));
  py::class_<QdrantBackend> cls(
      m, "QdrantBackend",
      "A memory store over one Qdrant collection (created with cosine distance when missing), spoken to over "
      "REST. Expired points are hidden from reads and counts and removed by delete_expired. Calls without a "
      "tenant act on every tenant (system operations); a get or delete without a tenant of an id that several "
      "tenants hold raises MemoryOperationError (MEMORY_AMBIGUOUS_ID).");
  cls.def(py::init([](py::object url, py::object collection, py::object vector_size) {
    auto conn = std::make_shared<Connection>();
    if (!PyUnicode_Check(url.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "url must be a str, got " + qo::py::TypeName(url));
    if (!PyUnicode_Check(collection.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "collection must be a str, got " + qo::py::TypeName(collection));
    }
    qo::py::CheckCount(vector_size, "vector_size", LLONG_MIN);  // a dimension: the store checks its range
    if (!PyLong_Check(vector_size.ptr()) || PyBool_Check(vector_size.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "vector_size must be an int, got " + qo::py::TypeName(vector_size));
    }
    conn->collection.url = qd::BaseUrl(py::str(url));
    conn->collection.name = py::str(collection);
    int overflow = 0;
    conn->collection.vector_size = PyLong_AsLongLongAndOverflow(vector_size.ptr(), &overflow);
    if (overflow != 0) qo::py::RaiseBuiltin(PyExc_OverflowError, "vector_size is too large: " + qo::py::Repr(vector_size));
    EnsureCollection(conn);
    return QdrantBackend{conn};
  }));
  pipeline::steps::WrapInit(cls, "self, url: str = 'http://127.0.0.1:6333', collection: str = 'memory', vector_size: int = 768");
  cls.def_property_readonly("supports_vector_search", [](py::handle) { return true; });
  for (const char* flag : {"supports_feedback_persistence", "supports_policy_persistence", "supports_ordered_query"}) {
    cls.def_property_readonly(flag, [](py::handle) { return false; });
  }
  // The namespace of point ids, read on first use (the uuid module loads then, not with the store).
  cls.def_property_readonly_static("_POINT_NS",
                                   [](py::handle) { return py::reinterpret_borrow<py::object>(PointNamespace()); });
  cls.attr("_JSON_ENCODED") = py::make_tuple("metadata", "tags", "embedding");
  cls.def_property_readonly("_collection", [](QdrantBackend& b) { return b.conn->collection.name; });
  cls.def_property_readonly("_vector_size", [](QdrantBackend& b) { return b.conn->collection.vector_size; });
  cls.def_property_readonly("_url", [](QdrantBackend& b) { return b.conn->collection.url; });
  cls.def_static("_point_id", [](py::object tenant, py::object id) { return PointId(tenant, id); }, py::arg("tenant"),
                 py::arg("id"));
  cls.def_static("_to_payload", [](py::object record) { return ToPayload(record); }, py::arg("record"));
  cls.def_static("_from_payload", [](py::object payload) { return FromPayload(payload); }, py::arg("payload"));
  const char* query_params =
      "self, *, tenant: str | None = None, types: list | None = None, after: str | None = None, before: str | None = "
      "None, within_days: int | None = None, limit: int | None = None";
  qo::py::DefAsync(cls, "put", &Put, "self, record",
                   "Upserts the record's point (an empty vector when it has no embedding). ValueError, and nothing "
                   "sent, for a lone surrogate in any text or an embedding component outside single precision.");
  qo::py::DefAsync(cls, "get", &Get, "self, id: str, tenant: str | None = None", "The live record, or None.");
  qo::py::DefAsync(cls, "get_batch", &GetBatch, "self, ids: list[str]", "The live records of every tenant with a listed id.");
  qo::py::DefAsync(cls, "delete", &Delete, "self, id: str, tenant: str | None = None",
                   "Deletes the live record under (tenant, id), or without a tenant the one point with that id.");
  qo::py::DefAsync(cls, "query", &Query, query_params,
                   "The live records passing every filter, in the server's order; `limit` counts live records.");
  store_values::DefQueryCandidates(cls);
  qo::py::DefAsync(cls, "search", &Search,
                   "self, embedding: list[float], tenant: str | None = None, limit: int = 10, score_threshold: float "
                   "| None = None",
                   "The server's nearest points by cosine similarity, best first, as records. A query vector holding "
                   "NaN, an infinity or a component past single precision is refused (ValueError \"embedding[i] is "
                   "...\"); one without a direction (empty, or all zeros) matches nothing: [], without a request. A "
                   "`limit` past the most points a scroll reads (10**9) is that bound.");
  qo::py::DefAsync(cls, "count", &Count, "self, tenant: str | None = None", "The number of live records.");
  qo::py::DefAsync(cls, "entries", &Entries, "self, *, tenant: str | None = None", "The live records, as `query` with the tenant alone.");
  qo::py::DefAsync(cls, "delete_expired", &DeleteExpired, "self, tenant: str | None = None",
                   "Deletes the expired points of the tenant, or of all; their number.");
  qo::py::DefAsync(cls, "clear", &Clear, "self, tenant: str | None = None",
                   "Deletes every point of the tenant and returns their number; without a tenant recreates the "
                   "collection empty and returns 0.");
  qo::py::DefAsyncImmediate(cls, "tenants", qo::py::MakeFast("tenants", [](py::handle) -> py::object {
                              qo::py::RaiseBuiltin(
                                  PyExc_NotImplementedError,
                                  "QdrantBackend does not enumerate tenants. Implement `tenants()` (e.g. SELECT DISTINCT "
                                  "tenant) to make per-tenant maintenance loopable over this backend.");
                            }),
                            "self", "Refused: this store does not enumerate tenants (NotImplementedError).");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("QdrantBackend", "QDRANT_AVAILABLE"));
}

}  // namespace

}  // namespace qo::mod::memory::backend::qdrant

namespace qo::modules {
void BindMemoryBackendQdrant(pybind11::module_& m) { qo::mod::memory::backend::qdrant::Bind(m); }
}  // namespace qo::modules
