// quarlo.memory.backend.qdrant: QdrantBackend, the memory store over one collection of a Qdrant server,
// spoken to through its REST interface with the shared HTTP client. Every record is one
// point: id the name-based UUID of (tenant, record id), vector the embedding, payload the record's
// dictionary form with metadata, tags and embedding as JSON text. The REST exchanges and their
// filters are the store's engine (lib/qdrant); this binding encodes records and decodes answers.
//
// Concurrency: every HTTP exchange of an operation runs on the HTTP client's I/O thread (no thread
// waits for the network; cancelling the awaiting task aborts the transfer); bodies are built and
// answers decoded on the event loop thread, except the answers that count and delete_expired judge
// and that query and search make records of, read on a bridge worker thread without the GIL
// (JudgePoints, ReadAnswer: qdrant_points.hpp), whose records are then made on the event loop a
// slice of points at a time. The constructor makes sure
// of the collection on the caller's thread, with the GIL released while it waits. No lock: the store
// keeps no mutable state after construction.
#include <climits>
#include <cmath>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/gil.hpp"
#include "bridge/json_tape.hpp"
#include "bridge/names.hpp"
#include "bridge/sliced_drop.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"
#include "lib/http/http.hpp"
#include "lib/qdrant/memory.hpp"
#include "quarlo/http.hpp"
#include "quarlo/http_async.hpp"
#include "lib/memory/vector.hpp"
#include "quarlo/memory/backend/qdrant_points.hpp"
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

qo::py::Task<std::shared_ptr<const ReadPoints>> ReadAnswerOffLoop(std::shared_ptr<const std::string> body, bool listed) {
  auto job = [body, listed] { return ReadAnswer(*body, listed); };
  std::shared_ptr<const ReadPoints> read = co_await qo::py::ToThreadCancellable(job);
  co_return read;
}

// The enumerations' members the points name, looked up once a call.
// The answer's text of a scroll of the points matching every condition of `must`.
qo::py::Task<std::shared_ptr<const std::string>> ScrollRaw(std::shared_ptr<Connection> conn, std::vector<std::string> must,
                                                           long long limit) {
  qo::http::Request request = qd::ScrollPoints(conn->collection, qd::Filter(must), limit);
  std::shared_ptr<const std::string> body = co_await CallRaw(conn, request);
  co_return body;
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
  std::shared_ptr<const std::string> body = co_await ScrollRaw(conn, std::move(must), kUnboundedScroll);
  std::shared_ptr<const ReadPoints> read = co_await ReadAnswerOffLoop(body, /*listed=*/false);
  py::object points = py::none();
  if (!read) points = co_await PointsOf(std::move(body));
  auto bound = [](py::handle v) -> py::object {
    if (v.is_none() || !PyUnicode_Check(v.ptr()) || !qo::py::Truthy(v)) return py::none();
    return store_values::ParseTemporalBound(v);
  };
  py::object lower = bound(after), upper = bound(before);
  long long cap = qo::py::ReadCount(limit, "limit", 0, true).value_or(-1);
  auto passes = [&](py::handle record) {
    if (Expired(record)) return false;
    if (filter_types && !type_values.contains(record.attr("memory_type").attr("value"))) return false;
    py::object created = record.attr("created_at");
    if (!lower.is_none() && store_values::Earlier(created, lower)) return false;
    if (!upper.is_none() && store_values::Earlier(upper, created)) return false;
    if (!cutoff.is_none() && store_values::Earlier(created, cutoff)) return false;
    return true;
  };
  py::list out;
  qo::py::LoopSlicer slicer;  // records are made from every matching point, a slice at a time
  if (read) {
    Members members;
    for (std::size_t i = 0; i < read->size(); ++i) {
      co_await slicer.Pass();
      if (cap >= 0 && static_cast<long long>(py::len(out)) >= cap) break;
      py::object record = MakeRecordOf(*read, i, members);
      if (passes(record)) out.append(record);
    }
    co_return out;
  }
  for (py::handle p : points) {
    co_await slicer.Pass();
    if (cap >= 0 && static_cast<long long>(py::len(out)) >= cap) break;
    py::object record = FromPayload(p["payload"]);
    if (passes(record)) out.append(record);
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
  std::shared_ptr<const std::string> body = co_await CallRaw(conn, request);
  std::shared_ptr<const ReadPoints> read = co_await ReadAnswerOffLoop(body, /*listed=*/true);
  py::list out;
  qo::py::LoopSlicer slicer;  // a record a hit, a slice at a time: a large limit makes many
  if (read) {
    Members members;
    for (std::size_t i = 0; i < read->size(); ++i) {
      co_await slicer.Pass();
      out.append(MakeRecordOf(*read, i, members));
    }
    co_return out;
  }
  py::object hits = co_await DecodeSliced(std::move(body));
  if (!hits.is_none()) {
    for (py::handle h : hits) {
      co_await slicer.Pass();
      out.append(FromPayload(h["payload"]));
    }
  }
  LetGoOfPoints(std::move(hits));
  co_return out;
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
    qo::py::LoopSlicer slicer;  // a page holds thousands of points
    for (py::handle p : points) {
      co_await slicer.Pass();
      ids.append(p["id"]);
    }
    LetGoOfPoints(std::move(points));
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
    // own number: vector_size, an int checked above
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
