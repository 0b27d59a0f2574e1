// quarlo.runtime.knowledge.observability: the knowledge runtime's in-process log of searches (one
// KnowledgeRetrievalRecord per retrieval) with its cache, fallback, circuit-breaker and usage
// counters, summarised on request.
//
// The figures of get_stats are running totals kept as records arrive, so they cover every retrieval
// ever recorded; the list of records itself keeps the most recent `max_records` (10,000 unless the
// constructor is given another bound, or None for no bound), so a long-lived runtime's log does not
// grow without end.
//
// Concurrency: event loop thread, GIL held. Every operation completes without suspending.
#include <climits>

#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::observability {
namespace py = pybind11;

namespace {

// Collects retrieval figures in one Observability object per Python instance. A logged retrieval
// passes through AsRecord, which brings results into record form, and RecordRetrieval, which reads
// its fields, appends it to the list, trims the list and adds to the totals. The single-event
// methods bump one counter and leave the list alone. Stats works from the totals and does not look
// at the list, so trimming or editing the list leaves the averages as they are.
constexpr int64_t kDefaultMaxRecords = 10000;

// The fields are plain Python objects, so a record may be created empty and filled in later.
// AsRecord initialises this struct by position: a field inserted or moved here has to be inserted
// or moved there as well.
struct RetrievalRecord {
  py::object query, strategy_used, reranker_used, chunks_returned, tokens_used, latency_ms, cache_hit, fallback_used,
      fallback_from, fallback_to;
};

// The counters come from two sources, logged records and the single-event methods, so cache_hits +
// cache_misses need not equal total. The three Python containers are listed in GcMembers in Bind;
// the rest are plain numbers that the collector has no interest in.
struct Observability {
  py::list records;
  py::dict strategy_usage;
  py::dict reranker_usage;
  int64_t max_records = kDefaultMaxRecords;  // < 0: no bound
  int64_t total = 0;
  // Kept as a sum and divided by total when statistics are asked for, so adding a record costs the
  // same however many came before.
  double latency_sum = 0.0;
  double chunks_sum = 0.0;
  int64_t cache_hits = 0;
  int64_t cache_misses = 0;
  int64_t fallback_usage = 0;
  int64_t circuit_breaker_trips = 0;
};


// Exact floats are read directly. Ints, float subclasses and other objects go through ReadNumber,
// which is given the field's name in `what`.
double AsDouble(py::handle value, const char* what) {
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  return *qo::py::ReadNumber(value, what, qo::py::kAsReal);
}

// The count under `name` in `usage` grows by one (a new name starts from 0).
void Count(py::dict& usage, py::handle name) {
  // Returns a borrowed reference. Null stands for a missing name or for a failed lookup, such as
  // an unhashable name, hence the check of the error indicator.
  PyObject* current = PyDict_GetItemWithError(usage.ptr(), name.ptr());
  if (current == nullptr && PyErr_Occurred()) throw py::error_already_set();
  // The sum is made by Python's own integer addition, so these counts are not limited to 64 bits
  // as the struct's counters are.
  py::object next = current == nullptr ? py::object(py::int_(1))
                                       : py::reinterpret_borrow<py::object>(current) + py::int_(1);
  if (PyDict_SetItem(usage.ptr(), name.ptr(), next.ptr()) != 0) throw py::error_already_set();
}

// The record logged for `value`: a KnowledgeRetrievalResult becomes a new record holding its
// figures (a cache miss, no fallback); anything else is logged as it is.
py::object AsRecord(py::handle value) {
  py::handle result_cls = qo::py::Imported(qo::py::ImportName::kKnowledgeRetrievalResult);
  if (!qo::py::IsInstance(value, result_cls)) return py::reinterpret_borrow<py::object>(value);
  // Positional, in the order of the struct's fields; the result's total_chunks becomes
  // chunks_returned. The first false is cache_hit, so RecordRetrieval counts a converted result as
  // a cache miss.
  return qo::py::NewInstance(RetrievalRecord{
      qo::py::Attr(value, "query"), qo::py::Attr(value, "strategy_used"), qo::py::Attr(value, "reranker_used"),
      qo::py::Attr(value, "total_chunks"), qo::py::Attr(value, "tokens_used"), qo::py::Attr(value, "latency_ms"),
      py::bool_(false), py::bool_(false), py::str(""), py::str("")});
}

// Adds to the same cache and fallback counters as record_cache_hit, record_cache_miss and
// record_fallback. Logging a record and also calling one of those for the same search counts it
// twice.
void RecordRetrieval(Observability& s, py::handle value) {
  py::object record = AsRecord(value);
  // Attribute reads, number conversions and truth tests can all run Python code and raise, so
  // their results are gathered in locals first.
  py::object strategy = qo::py::Attr(record, "strategy_used");
  py::object reranker = qo::py::Attr(record, "reranker_used");
  double latency = AsDouble(qo::py::Attr(record, "latency_ms"), "latency_ms");
  double chunks = AsDouble(qo::py::Attr(record, "chunks_returned"), "chunks_returned");
  bool hit = qo::py::Truthy(qo::py::Attr(record, "cache_hit"));
  bool fallback = qo::py::Truthy(qo::py::Attr(record, "fallback_used"));
  bool has_strategy = qo::py::Truthy(strategy);
  bool has_reranker = qo::py::Truthy(reranker);
  // Everything read; now change the state, so a record that cannot be read changes nothing.
  if (PyList_Append(s.records.ptr(), record.ptr()) != 0) throw py::error_already_set();
  // A negative bound skips the trimming. With a bound of 3 and a list a, b, c, appending d gives
  // excess 1 and the slice deletion leaves b, c, d. The excess can be larger when Python code has
  // added to the live list itself.
  if (s.max_records >= 0) {
    Py_ssize_t excess = PyList_GET_SIZE(s.records.ptr()) - static_cast<Py_ssize_t>(s.max_records);
    if (excess > 0 && PyList_SetSlice(s.records.ptr(), 0, excess, nullptr) != 0) throw py::error_already_set();
  }
  ++s.total;
  // The totals take in the new record and keep the share of those just trimmed, so an average can
  // differ from one worked out over `retrievals`.
  s.latency_sum += latency;
  s.chunks_sum += chunks;
  // Every record counts as either a hit or a miss; there is no third state for a search that did
  // not consult a cache.
  if (hit) {
    ++s.cache_hits;
  } else {
    ++s.cache_misses;
  }
  if (fallback) ++s.fallback_usage;
  // An empty name means that none was used and gets no entry, so the usage counts may add up to
  // less than total.
  if (has_strategy) Count(s.strategy_usage, strategy);
  if (has_reranker) Count(s.reranker_usage, reranker);
}

// Computes the averages at the time of the call. Two retrievals of 10 and 30 ms give
// avg_latency_ms 20.0; three hits and one miss give cache_hit_rate 0.75. Before anything is
// counted the divisors are zero, and the ratios are reported as 0.0.
py::dict Stats(const Observability& s) {
  py::dict out;
  double total = static_cast<double>(s.total);
  // The rate has its own divisor because hits and misses can be counted without a record being
  // logged.
  int64_t total_cache = s.cache_hits + s.cache_misses;
  out["total_retrievals"] = py::int_(s.total);
  out["avg_latency_ms"] = py::float_(s.total > 0 ? s.latency_sum / total : 0.0);
  out["cache_hits"] = py::int_(s.cache_hits);
  out["cache_misses"] = py::int_(s.cache_misses);
  out["cache_hit_rate"] =
      py::float_(total_cache > 0 ? static_cast<double>(s.cache_hits) / static_cast<double>(total_cache) : 0.0);
  out["fallback_usage"] = py::int_(s.fallback_usage);
  out["circuit_breaker_trips"] = py::int_(s.circuit_breaker_trips);
  // Copies, so that a caller may keep or change the returned mapping without touching the live
  // counts, and later retrievals do not alter it.
  out["strategy_usage"] = qo::py::DictCopy(s.strategy_usage);
  out["reranker_usage"] = qo::py::DictCopy(s.reranker_usage);
  out["avg_chunks_returned"] = py::float_(s.total > 0 ? s.chunks_sum / total : 0.0);
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge runtime's retrieval log: KnowledgeRetrievalRecord and KnowledgeObservability.";
  // One empty string object serves as the default of all the text fields; sharing it is harmless
  // as strings are immutable.
  py::object empty = py::str("");
  qo::py::Record<RetrievalRecord> rec(
      m, "KnowledgeRetrievalRecord",
      "One retrieval as logged. Every field has a default, so a search can start with an empty record and fill it "
      "in as it runs.");
  rec.field("query", &RetrievalRecord::query, empty, "The question that was searched.")
      .field("strategy_used", &RetrievalRecord::strategy_used, empty, "The retrieval strategy; empty when none.")
      .field("reranker_used", &RetrievalRecord::reranker_used, empty, "The reranker; empty when none.")
      .field("chunks_returned", &RetrievalRecord::chunks_returned, py::object(py::int_(0)),
             "Number of chunks returned.").count()
      .field("tokens_used", &RetrievalRecord::tokens_used, py::object(py::int_(0)), "Tokens of the result.").count()
      .field("latency_ms", &RetrievalRecord::latency_ms, py::object(py::float_(0.0)), "Duration in milliseconds.").number()
      .field("cache_hit", &RetrievalRecord::cache_hit, py::object(py::bool_(false)),
             "The result came from the result cache.")
      .field("fallback_used", &RetrievalRecord::fallback_used, py::object(py::bool_(false)),
             "A fallback strategy served the retrieval.")
      .field("fallback_from", &RetrievalRecord::fallback_from, empty, "The strategy that was given up.")
      .field("fallback_to", &RetrievalRecord::fallback_to, empty, "The strategy used instead.")
      .untracked_while_atomic();

  py::class_<Observability> cls(
      m, "KnowledgeObservability",
      "The in-process log of knowledge searches: one KnowledgeRetrievalRecord per retrieval, cache hit and miss, "
      "fallback and circuit-breaker counters, and strategy and reranker usage, summarised by get_stats(). Nothing is "
      "written, emitted or logged. The statistics cover every retrieval recorded; `retrievals` keeps the most "
      "recent `max_records` of them (None: all).",
      qo::py::GcMembers<Observability, &Observability::records, &Observability::strategy_usage,
                        &Observability::reranker_usage>());
  cls.def(py::init([](py::object max_records) {
            Observability s;
            s.records = py::list();
            s.strategy_usage = py::dict();
            s.reranker_usage = py::dict();
            if (!max_records.is_none()) {
              // past 64 bits: no bound in effect
              const int64_t bound = *qo::py::ReadCount(max_records, "max_records", LLONG_MIN, true);
              // A bound of 0 or below is refused, which keeps negative values free for internal
              // use: -1 in max_records can then come from None alone.
              if (bound < 1) {
                qo::py::RaiseBuiltin(PyExc_ValueError,
                                     "max_records must be at least 1 (or None for no bound), got " +
                                         std::to_string(bound));
              }
              s.max_records = bound;
            } else {
              // The value that RecordRetrieval takes as no trimming and the max_records property
              // turns back into None.
              s.max_records = -1;
            }
            return s;
          }),
          py::kw_only(), py::arg("max_records") = py::int_(kDefaultMaxRecords));
  // The same list object is returned on every access. Removing or adding items from Python changes
  // the log but not the totals, and trimming happens in place, so old items also vanish from a
  // list obtained earlier.
  cls.def_property_readonly(
      "retrievals", [](Observability& s) { return s.records; },
      "The log itself (not a copy), oldest first: records added later appear in a list obtained earlier.");
  cls.def(
      "record_retrieval", [](Observability& s, py::handle record) { RecordRetrieval(s, record); },
      py::arg("record"),
      "Logs a KnowledgeRetrievalRecord as it is, or a KnowledgeRetrievalResult as a new record of its figures (a "
      "cache miss, no fallback), and counts it.");
  cls.def(
      "record_cache_hit", [](Observability& s) { ++s.cache_hits; }, "Counts one cache hit.");
  cls.def(
      "record_cache_miss", [](Observability& s) { ++s.cache_misses; }, "Counts one cache miss.");
  // Takes both names to fit the call but raises one counter only; total and the usage tables stay
  // as they are.
  cls.def(
      "record_fallback", [](Observability& s, py::handle, py::handle) { ++s.fallback_usage; },
      py::arg("from_strategy"), py::arg("to_strategy"), "Counts one fallback; the names are not kept.");
  cls.def(
      "record_circuit_breaker_trip", [](Observability& s, py::handle) { ++s.circuit_breaker_trips; },
      py::arg("strategy"), "Counts one circuit-breaker trip; the name is not kept.");
  cls.def(
      "get_stats", [](const Observability& s) { return Stats(s); },
      "A new mapping: total_retrievals, avg_latency_ms, cache_hits, cache_misses, cache_hit_rate, fallback_usage, "
      "circuit_breaker_trips, strategy_usage, reranker_usage, avg_chunks_returned.");
  // Turns the internal negative value back into the None that the constructor accepts.
  cls.def_property_readonly("max_records", [](const Observability& s) -> py::object {
    return s.max_records < 0 ? py::object(py::none()) : py::object(py::int_(s.max_records));
  }, "How many of the most recent records `retrievals` keeps; None: all.");
  cls.def_property_readonly("_records", [](Observability& s) { return s.records; });
  // Numbers are handed out as they stand at the time of the access and do not follow later
  // changes.
  cls.def_property_readonly("_cache_hits", [](const Observability& s) { return s.cache_hits; });
  cls.def_property_readonly("_cache_misses", [](const Observability& s) { return s.cache_misses; });
  cls.def_property_readonly("_fallback_usage", [](const Observability& s) { return s.fallback_usage; });
  cls.def_property_readonly("_circuit_breaker_trips", [](const Observability& s) { return s.circuit_breaker_trips; });
  // The live dictionary, unlike the copy in get_stats: changes made to it from Python are changes
  // to the counts themselves.
  cls.def_property_readonly("_strategy_usage", [](Observability& s) { return s.strategy_usage; });
  cls.def_property_readonly("_reranker_usage", [](Observability& s) { return s.reranker_usage; });
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeObservability", "KnowledgeRetrievalRecord"));
}

}  // namespace
}  // namespace qo::mod::runtime::knowledge::observability

namespace qo::modules {
void BindRuntimeKnowledgeObservability(pybind11::module_& m) {
  qo::mod::runtime::knowledge::observability::Bind(m);
}
}  // namespace qo::modules
