// quarlo.runtime.knowledge.integration.metrics: KnowledgeDomainMetrics (eleven telemetry metrics of
// the knowledge domain) and KnowledgeMetricsCollector, which updates them from six named events.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::integration::metrics {

namespace py = pybind11;
using qo::py::Task;
using qo::py::ImportName;

namespace {

// Turns events into telemetry updates. Constructing a collector subscribes its six handlers to an
// emitter; when an event arrives, the handler finds its metrics by attribute name on the metrics
// object and increments them or records a value from the event's data. That metrics object is the
// shared state: collectors given the same one add to the same metrics. No handler awaits anything,
// so the updates for one event run without giving way to the event loop.
struct Metrics {
  py::object retrieval_count, retrieval_latency, retrieval_errors, chunks_returned, chunks_embedded, strategy_usage,
      fallback_usage, cache_hits, cache_misses, sources_total, sources_ready;
};
struct Collector {
  py::object metrics, emitter;
};

py::object Make(ImportName kind, const char* name) { return qo::py::Imported(kind)(name); }

// Looks the attribute up anew on each call, so a misspelled field name shows only when the
// matching event arrives, not at build time or at construction.
py::object M(py::handle self, const char* field) { return qo::py::Attr(qo::py::Self<Collector>(self).metrics, field); }

// data[key] when present, else `fallback`.
py::object Value(py::handle event, const char* key, py::object fallback) {
  py::object data = qo::py::Attr(event, "data");
  // The fallback covers a missing key only; a key that is present with the value None passes None
  // on to the metric.
  return data.attr("get")(key, fallback);
}

py::object Increment(py::object metric) { return metric.attr("increment")(); }

// An event with only "latency_ms" 12.5 adds 1 to the count, a latency sample of 12.5 and a chunks
// sample of 0: missing values are recorded as zeros, not skipped. The count goes first, so it
// stays raised even if a later record call throws.
Task<py::object> OnRetrievalCompleted(py::object self, py::object event) {
  Increment(M(self, "retrieval_count"));
  M(self, "retrieval_latency").attr("record")(Value(event, "latency_ms", py::float_(0.0)));
  M(self, "chunks_returned").attr("record")(Value(event, "chunks_returned", py::int_(0)));
  co_return py::none();
}

Task<py::object> OnRetrievalFailed(py::object self, py::object event) {
  (void)event;
  Increment(M(self, "retrieval_errors"));
  co_return py::none();
}

// Updates two metrics for one event: the plain fallback counter, and the usage counter with the
// strategy as its label, "unknown" when the event names none.
Task<py::object> OnFallbackUsed(py::object self, py::object event) {
  Increment(M(self, "fallback_usage"));
  py::dict labels;
  labels["strategy"] = Value(event, "strategy", py::str("unknown"));
  // Uses record with an amount of 1 because Increment takes no labels.
  M(self, "strategy_usage").attr("record")(1, labels);
  co_return py::none();
}

// KnowledgeCacheIntegration emits this event on each hit, so a collector on the same emitter
// counts its reads.
Task<py::object> OnCacheHit(py::object self, py::object event) {
  (void)event;
  Increment(M(self, "cache_hits"));
  co_return py::none();
}

// The cache integration's get emits nothing on a miss, so this counter moves only when something
// else emits "cache.miss".
Task<py::object> OnCacheMiss(py::object self, py::object event) {
  (void)event;
  Increment(M(self, "cache_misses"));
  co_return py::none();
}

Task<py::object> OnIngestionCompleted(py::object self, py::object event) {
  // A counter fed by amount instead of by event: two events with 3 and 5 chunks add 8. An event
  // without the key adds 0.
  M(self, "chunks_embedded").attr("record")(Value(event, "chunks_embedded", py::int_(0)));
  co_return py::none();
}

void Bind(py::module_& m) {
  m.doc() = "Knowledge domain metrics (KnowledgeDomainMetrics) and the collector that feeds them from events.";
  // A new metric has to be added in four places: the struct, this member list, the initializer and
  // the read-only attributes.
  py::class_<Metrics> metrics(
      m, "KnowledgeDomainMetrics", "The eleven metrics of the knowledge domain, each named \"knowledge.*\".",
      qo::py::GcMembers<Metrics, &Metrics::retrieval_count, &Metrics::retrieval_latency, &Metrics::retrieval_errors,
                        &Metrics::chunks_returned, &Metrics::chunks_embedded, &Metrics::strategy_usage,
                        &Metrics::fallback_usage, &Metrics::cache_hits, &Metrics::cache_misses,
                        &Metrics::sources_total, &Metrics::sources_ready>());
  metrics.def(py::init([] {
    // The values are matched to the struct's fields by position. Every field is a py::object, so
    // two swapped lines would still compile and would feed the wrong metric.
    return Metrics{Make(ImportName::kCounter, "knowledge.retrieval.count"),
                   Make(ImportName::kHistogram, "knowledge.retrieval.latency"),
                   Make(ImportName::kCounter, "knowledge.retrieval.errors"),
                   Make(ImportName::kHistogram, "knowledge.retrieval.chunks_returned"),
                   Make(ImportName::kCounter, "knowledge.ingestion.chunks_embedded"),
                   Make(ImportName::kCounter, "knowledge.strategy.usage"),
                   Make(ImportName::kCounter, "knowledge.strategy.fallback"),
                   Make(ImportName::kCounter, "knowledge.cache.hits"),
                   Make(ImportName::kCounter, "knowledge.cache.misses"),
                   Make(ImportName::kGauge, "knowledge.sources.total"),
                   Make(ImportName::kGauge, "knowledge.sources.ready")};
  }));
  // Read-only covers the attribute, not the metric: it cannot be rebound, but its value can still
  // change. The attribute names are the strings the handlers pass to M.
  metrics.def_readonly("retrieval_count", &Metrics::retrieval_count,
                       "Counter \"knowledge.retrieval.count\": plus 1 on each \"retrieval.completed\" event.");
  metrics.def_readonly("retrieval_latency", &Metrics::retrieval_latency,
                       "Histogram \"knowledge.retrieval.latency\": each \"retrieval.completed\" event's \"latency_ms\".");
  metrics.def_readonly("retrieval_errors", &Metrics::retrieval_errors,
                       "Counter \"knowledge.retrieval.errors\": plus 1 on each \"retrieval.failed\" event.");
  metrics.def_readonly("chunks_returned", &Metrics::chunks_returned,
                       "Histogram \"knowledge.retrieval.chunks_returned\": each \"retrieval.completed\" event's \"chunks_returned\".");
  metrics.def_readonly("chunks_embedded", &Metrics::chunks_embedded,
                       "Counter \"knowledge.ingestion.chunks_embedded\": plus each \"ingestion.completed\" event's \"chunks_embedded\".");
  metrics.def_readonly("strategy_usage", &Metrics::strategy_usage,
                       "Counter \"knowledge.strategy.usage\": plus 1 per \"retrieval.fallback_used\"; its \"strategy\" label is the latest one's.");
  metrics.def_readonly("fallback_usage", &Metrics::fallback_usage,
                       "Counter \"knowledge.strategy.fallback\": plus 1 on each \"retrieval.fallback_used\" event.");
  metrics.def_readonly("cache_hits", &Metrics::cache_hits,
                       "Counter \"knowledge.cache.hits\": plus 1 on each \"cache.hit\" event.");
  metrics.def_readonly("cache_misses", &Metrics::cache_misses,
                       "Counter \"knowledge.cache.misses\": plus 1 on each \"cache.miss\" event.");
  metrics.def_readonly("sources_total", &Metrics::sources_total,
                       "Gauge \"knowledge.sources.total\"; no event updates it.");
  metrics.def_readonly("sources_ready", &Metrics::sources_ready,
                       "Gauge \"knowledge.sources.ready\"; no event updates it.");

  py::class_<Collector> cls(m, "KnowledgeMetricsCollector",
                            "Subscribes to six events on an emitter and updates a KnowledgeDomainMetrics from them.",
                            qo::py::GcMembers<Collector, &Collector::metrics, &Collector::emitter>());
  // Both arguments are required, and the emitter is used without a None test when subscribing.
  cls.def(py::init([](py::object metrics_obj, py::object emitter) { return Collector{metrics_obj, emitter}; }),
          py::arg("metrics"), py::arg("event_emitter"));
  cls.def_property_readonly("_metrics", [](Collector& c) { return c.metrics; });
  cls.def_property_readonly("_emitter", [](Collector& c) { return c.emitter; });
  // These Python names must match the second column of the subscription table below, which finds
  // the handlers by name.
  qo::py::DefAsync(cls, "_on_retrieval_completed", &OnRetrievalCompleted, "self, event: Event", "");
  qo::py::DefAsync(cls, "_on_retrieval_failed", &OnRetrievalFailed, "self, event: Event", "");
  qo::py::DefAsync(cls, "_on_fallback_used", &OnFallbackUsed, "self, event: Event", "");
  qo::py::DefAsync(cls, "_on_cache_hit", &OnCacheHit, "self, event: Event", "");
  qo::py::DefAsync(cls, "_on_cache_miss", &OnCacheMiss, "self, event: Event", "");
  qo::py::DefAsync(cls, "_on_ingestion_completed", &OnIngestionCompleted, "self, event: Event", "");
  // Fetched before `__init__` is replaced, so the wrapper calls the pybind11 initializer and not
  // itself.
  py::object plain_init = cls.attr("__init__");
  py::cpp_function subscribing_init(
      [plain_init](py::object self, py::object metrics_obj, py::object emitter) {
        // Builds the Collector first; the handlers read it as soon as an event arrives.
        plain_init(self, metrics_obj, emitter);
        // Pairs each event name with its handler's attribute name. A new event needs a row here as
        // well as a bound handler.
        static const char* const kSubscriptions[][2] = {
            {"retrieval.completed", "_on_retrieval_completed"}, {"retrieval.failed", "_on_retrieval_failed"},
            {"retrieval.fallback_used", "_on_fallback_used"},   {"cache.hit", "_on_cache_hit"},
            {"cache.miss", "_on_cache_miss"},                   {"ingestion.completed", "_on_ingestion_completed"}};
        // Every construction subscribes again: two collectors sharing an emitter and a metrics
        // object would count one "cache.hit" as 2.
        for (const auto& sub : kSubscriptions) emitter.attr("on")(sub[0], self.attr(sub[1]));
      },
      py::name("__init__"), py::is_method(cls), py::arg("metrics"), py::arg("event_emitter"));
  py::setattr(cls, "__init__", subscribing_init);
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeDomainMetrics", "KnowledgeMetricsCollector"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::integration::metrics

namespace qo::modules {
void BindRuntimeKnowledgeIntegrationMetrics(pybind11::module_& m) {
  qo::mod::runtime::knowledge::integration::metrics::Bind(m);
}
}  // namespace qo::modules
