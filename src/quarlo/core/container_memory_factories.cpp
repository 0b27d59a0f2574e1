/*
 * Assembles memory pipelines from three sources: repositories wrapped over one backend, components
 * resolved from the options, and collaborators the caller passes in. A factory settles its options
 * first, then resolves components and wraps the backend through ReadRepo or WriteRepo, calls the
 * imported Python class, and ends with Instrument, so the caller receives the wrapper and not the
 * bare pipeline. The coroutines at the top do their work later, when awaited, and reach the
 * backend through the Python object that holds it. CreateMemoryRuntime comes last, because it
 * registers pipelines that must already be built.
 */
#include "quarlo/core/container_memory_factories.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "bridge/class.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/overrides.hpp"
#include "bridge/values.hpp"
#include "quarlo/core/container_memory_common.hpp"
#include "quarlo/core/container_memory_components.hpp"
#include "quarlo/core/container_memory_options.hpp"
#include "quarlo/core/container_options.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::Task;
using qo::py::Truthy;

py::object CreateMemoryBackend() { return CallKw(Imported(ImportName::kInMemoryBackend), {}); }

// ---------------------------------------------------------------------------------------------
// Graph record source and the backend feedback store.

Task<py::object> LoadRecords(py::object self, py::object tenant) {
  // The local holds its own reference for the whole coroutine, so giving the source another
  // backend during the await does not disturb a load already under way.
  py::object backend = qo::py::Self<RecordSource>(self).backend;
  // A source made by `_RecordSource()` reads no backend until one is given to it.
  if (!backend || backend.is_none()) qo::py::RaiseBuiltin(PyExc_RuntimeError, "this record source has no backend");
  // The linked records alone give the same graph as every record, where relationship_entries reads
  // the same rows as entries: not for a subclass that overrides entries and inherits the shortcut.
  py::object fast = qo::py::OptionalOperationFits(backend, "relationship_entries", {"entries"})
                        ? qo::py::AttrOr(backend, "relationship_entries", py::none())
                        : py::object(py::none());
  // None stands for "no usable shortcut" here, whether the fit test failed or the attribute was
  // absent, and both cases fall back to entries. Either operation is called with tenant as a
  // keyword, so a backend has to keep that parameter name.
  py::object operation = fast.is_none() ? qo::py::Attr(backend, "entries") : fast;
  py::object awaitable = operation(py::arg("tenant") = tenant);
  py::object records = co_await qo::py::Await(std::move(awaitable));
  co_return records;
}

// Whatever the backend's put_feedback returns is dropped and the caller gets None. The await still
// matters: it makes the write finish before this returns and lets a backend exception reach the
// caller.
Task<py::object> PutFeedback(py::object self, py::object feedback, py::object tenant) {
  py::object backend = qo::py::Self<BackendFeedbackStore>(self).backend;
  py::object awaitable = qo::py::Attr(backend, "put_feedback")(feedback, py::arg("tenant") = tenant);
  py::object ignored = co_await qo::py::Await(std::move(awaitable));
  co_return py::none();
}

// All three filters go to the backend as keywords, None included, so their defaults and meaning
// are the backend's to decide. The result is handed back unchanged.
Task<py::object> ListFeedback(py::object self, py::object tenant, py::object result_id, py::object limit) {
  py::object backend = qo::py::Self<BackendFeedbackStore>(self).backend;
  py::object awaitable = qo::py::Attr(backend, "list_feedback")(
      py::arg("tenant") = tenant, py::arg("result_id") = result_id, py::arg("limit") = limit);
  py::object found = co_await qo::py::Await(std::move(awaitable));
  co_return found;
}

// Without a backend the graph is made with no record source at all, rather than with a source that
// would raise on its first load.
py::object CreateMemoryGraph(py::object backend) {
  py::handle graph_cls = Imported(ImportName::kMemoryGraph);
  if (backend.is_none()) return graph_cls();
  // The source is created empty and its backend is filled in from C++ afterwards. This has to
  // happen before the graph receives it, since LoadRecords raises RuntimeError while the field is
  // unset.
  py::object source = CallKw(py::type::of<RecordSource>(), {});
  qo::py::Self<RecordSource>(source).backend = backend;
  return CallKw(graph_cls, {}, {{"record_source", source}});
}

// ---------------------------------------------------------------------------------------------
// Pipeline factories.

py::object CreateStorePipeline(py::object backend, py::object graph, py::object metrics, py::object collector,
                               py::object options, py::object embedder) {
  // Takes the caller's options and only logs warnings about keys. It runs ahead of the value
  // check, so a misspelt key is still reported when the next call refuses a value.
  ReportUnreadOptions(options, backend);
  // Checked before any component is resolved, so a refused value stops the build with nothing
  // constructed.
  qo::mod::core::options::CheckMemoryOptionValues(options, qo::mod::core::options::Refusal::kValue,
                                                  {"quota_max_records"});
  // The option reads below all use this one copy, so Python code run by a resolver cannot change
  // the quota or trust settings midway by editing the caller's dict.
  py::dict copy = qo::py::DictCopy(options);
  py::object pii = ResolvePiiDetector(copy);
  py::object quota = qo::py::DictItemOr(copy, "quota_max_records", py::none());
  // A missing key, None and 0 all mean no quota: the pipeline then gets None for both
  // quota_enforcer and default_max_records. The two are switched by this one flag, so they are
  // present or absent together.
  bool quota_on = Truthy(quota);
  py::object enforcer =
      quota_on ? CallKw(Imported(ImportName::kQuotaEnforcer), {ReadRepo(backend)}) : py::object(py::none());
  bool contradiction = Truthy(qo::py::DictItemOr(copy, "contradiction_detection", py::none()));
  // An embedder supplied by the caller wins, and the options are consulted only when it is None.
  if (embedder.is_none()) embedder = ResolveEmbedder(copy);
  py::object write_repo = WriteRepo(backend);
  py::object intelligence = CallKw(Imported(ImportName::kIntelligenceEngine), {});
  // int() of the value: a number (a real truncated), a bool or a text holding an int; an infinity is
  // no int.
  if (quota_on && PyFloat_Check(quota.ptr()) && std::isinf(PyFloat_AS_DOUBLE(quota.ptr()))) {
    // OverflowError is also what Python's int() raises for an infinity. Only float objects are
    // caught here; a text goes on to ReadCount.
    qo::py::RefuseValue(quota, "quota_max_records", "a whole count of records", PyExc_OverflowError);
  }
  // For example, 2.9 gives a default maximum of 2 and True gives 1.
  py::object default_max =
      quota_on ? py::object(py::int_(*qo::py::ReadCount(quota, "quota_max_records", qo::py::kNoFloor,
                                                        qo::py::kAsInt)))
               : py::object(py::none());
  py::object read_repo = ReadRepo(backend);
  py::object trust = qo::py::DictItemOr(copy, "trust_thresholds", py::none());
  py::object pipeline = CallKw(Imported(ImportName::kStorePipeline), {write_repo, intelligence},
                               {{"pii", pii},
                                {"quota_enforcer", enforcer},
                                {"graph", graph},
                                {"default_max_records", default_max},
                                {"read_repo", read_repo},
                                {"contradiction_detection", py::bool_(contradiction)},
                                {"trust_thresholds", trust},
                                {"embedder", embedder}});
  return Instrument(pipeline, metrics, collector);
}

// Unlike the store factory, this one neither reports unread keys nor checks option values itself.
// It passes trust_thresholds through as found, or None when the key is absent.
py::object CreateUpdatePipeline(py::object backend, py::object metrics, py::object collector, py::object options,
                                py::object embedder) {
  if (embedder.is_none()) embedder = ResolveEmbedder(options);
  py::object write_repo = WriteRepo(backend);
  py::object read_repo = ReadRepo(backend);
  py::object intelligence = CallKw(Imported(ImportName::kIntelligenceEngine), {});
  py::object pii = ResolvePiiDetector(options);
  py::object trust = qo::py::DictItemOr(Readable(options), "trust_thresholds", py::none());
  py::object pipeline = CallKw(Imported(ImportName::kUpdatePipeline), {write_repo, read_repo, intelligence},
                               {{"pii", pii}, {"trust_thresholds", trust}, {"embedder", embedder}});
  return Instrument(pipeline, metrics, collector);
}

// Takes the graph as the store, search and consolidate factories do, while update, archive,
// restore, navigate and feedback are built without it.
py::object CreateDeletePipeline(py::object backend, py::object graph, py::object metrics, py::object collector) {
  py::object write_repo = WriteRepo(backend);
  py::object read_repo = ReadRepo(backend);
  return Instrument(CallKw(Imported(ImportName::kDeletePipeline), {write_repo, read_repo}, {{"graph", graph}}), metrics,
                    collector);
}

py::object CreateArchivePipeline(py::object backend, py::object metrics, py::object collector) {
  py::object write_repo = WriteRepo(backend);
  py::object read_repo = ReadRepo(backend);
  return Instrument(CallKw(Imported(ImportName::kArchivePipeline), {write_repo, read_repo}), metrics, collector);
}

py::object CreateRestorePipeline(py::object backend, py::object metrics, py::object collector, py::object options) {
  py::object write_repo = WriteRepo(backend);
  py::object read_repo = ReadRepo(backend);
  py::object trust = qo::py::DictItemOr(Readable(options), "trust_thresholds", py::none());
  return Instrument(
      CallKw(Imported(ImportName::kRestorePipeline), {write_repo, read_repo}, {{"trust_thresholds", trust}}), metrics,
      collector);
}

// Gets a read repository only, so this factory gives the pipeline no write repository.
py::object CreateNavigatePipeline(py::object backend, py::object metrics, py::object collector) {
  return Instrument(CallKw(Imported(ImportName::kNavigatePipeline), {ReadRepo(backend)}), metrics, collector);
}

py::object CreateSearchPipeline(py::object backend, py::object graph, py::object metrics, py::object collector,
                                py::object options, py::object embedder, py::object selector) {
  py::dict copy = qo::py::DictCopy(options);
  // The embedder must be settled before the next two calls, because the strategy and the reranker
  // are both resolved with it. Resolving it once also lets them share the same object.
  if (embedder.is_none()) embedder = ResolveEmbedder(copy);
  py::object strategy = ResolveStrategy(copy, embedder);
  py::object reranker = ResolveReranker(copy, embedder);
  if (selector.is_none()) selector = ResolveSelector(copy);
  py::object read_repo = ReadRepo(backend);
  py::object planner = ResolvePlanner(copy);
  // policy_store receives the backend itself, not the repository made by ReadRepo.
  py::object pipeline = CallKw(Imported(ImportName::kSearchPipeline), {read_repo},
                               {{"planner", planner},
                                {"strategy", strategy},
                                {"reranker", reranker},
                                {"graph", graph},
                                {"policy_store", backend},
                                {"selector", selector}});
  return Instrument(pipeline, metrics, collector);
}

py::object CreateFeedbackPipeline(py::object backend, py::object metrics, py::object collector) {
  py::object store = py::none();
  // A backend that lacks this attribute, or holds a false value in it, leaves feedback_store as
  // None, and the pipeline is still built.
  if (Truthy(qo::py::AttrOr(backend, "supports_feedback_persistence", py::bool_(false)))) {
    store = py::type::of<BackendFeedbackStore>()(backend);
  }
  py::object read_repo = ReadRepo(backend);
  py::object write_repo = WriteRepo(backend);
  py::object policy = CallKw(Imported(ImportName::kMemoryAccessPolicy), {});
  py::object pipeline = CallKw(Imported(ImportName::kFeedbackPipeline), {},
                               {{"feedback_store", store},
                                {"read_repo", read_repo},
                                {"write_repo", write_repo},
                                {"access_policy", policy}});
  return Instrument(pipeline, metrics, collector);
}

// Accepts a mix of members and value texts and stops at the first element that is neither. A
// member and its own value text resolve to the same object, so giving both yields one entry.
py::object ParsePromotableTypes(py::object raw) {
  py::handle memory_type = Imported(ImportName::kMemoryType);
  // The enum's own map from value to member, looked up once and kept for the process.
  py::handle by_value =
      qo::py::Once([] { return qo::py::Attr(Imported(ImportName::kMemoryType), "_value2member_map_"); });
  py::set found;
  py::object iterator = qo::py::Steal(PyObject_GetIter(raw.ptr()));
  while (PyObject* next = PyIter_Next(iterator.ptr())) {
    py::object element = py::reinterpret_steal<py::object>(next);
    int is_member = PyObject_IsInstance(element.ptr(), memory_type.ptr());
    if (is_member < 0) throw py::error_already_set();
    // match is a borrowed pointer, into either element or the enum's map, so it must be used
    // before element goes out of scope at the end of this pass.
    PyObject* match = is_member == 1 ? element.ptr() : nullptr;
    // Only text is looked up. An unhashable element such as a list would make the dict lookup
    // raise TypeError; skipping it leads to the ValueError below, which names the valid options.
    if (match == nullptr && PyUnicode_Check(element.ptr())) {
      match = PyDict_GetItemWithError(by_value.ptr(), element.ptr());  // exact, case-sensitive
      if (match == nullptr && PyErr_Occurred()) throw py::error_already_set();
    }
    if (match == nullptr) {
      py::list values = SortedList(py::reinterpret_borrow<py::dict>(by_value).attr("keys")());
      RaiseValue("Unknown memory type " + qo::py::Repr(element) +
                 " in config.memory.options['extra_promotable_types']" + kDash + "valid options: " +
                 qo::py::Str(py::str(", ").attr("join")(values)) + ".");
    }
    if (PySet_Add(found.ptr(), match) != 0) throw py::error_already_set();
  }
  // PyIter_Next returns null both at the end and when the iterator raises, so the pending error
  // has to be tested here; otherwise a failure partway through would pass for a complete, shorter
  // set.
  if (PyErr_Occurred()) throw py::error_already_set();
  py::object frozen = qo::py::Steal(PyFrozenSet_New(found.ptr()));
  if (!frozen) throw py::error_already_set();
  return frozen;
}

// Builds a ConsolidationConfig only when at least one consolidation key is present, and passes
// just the keys found, so the config class's own defaults cover the rest. With none present the
// pipeline receives config=None.
py::object CreateConsolidatePipeline(py::object backend, py::object graph, py::object metrics, py::object collector,
                                     py::object options) {
  py::dict copy = qo::py::DictCopy(options);
  qo::mod::core::options::CheckMemoryOptionValues(copy, qo::mod::core::options::Refusal::kValue,
                                                  {"promotion_min_confidence", "promote_aging_after_seconds"});
  py::object config = py::none();
  py::dict fields;
  bool any = false;
  for (const char* key : kConsolidationKeys) {
    py::object value = qo::py::DictItem(copy, key);
    // DictItem gives a null object for an absent key, which differs from a key set to None: the
    // latter counts as present and goes through its branch.
    if (!value) continue;
    any = true;
    std::string k = key;
    if (k == "promotion_min_confidence") {
      // float() of the value: a number, a bool or a text holding one; None refused (a TypeError).
      fields[key] = py::float_(*qo::py::ReadScore(value, "promotion_min_confidence", {.negative_ok = true, .bool_ok = true, .text_ok = true}));
    } else if (k == "promotion_scope") {
      fields[key] = py::str(value);
    } else if (k == "promote_sessionless") {
      fields[key] = py::bool_(Truthy(value));
    } else if (k == "promote_aging_after_seconds") {
      const std::optional<double> seconds = qo::py::ReadTime(
          value, "promote_aging_after_seconds", {.none_ok = true, .negative_ok = true, .bool_ok = true, .text_ok = true});
      // An explicit None is kept as a field, so it overrides the config class's default, whereas
      // leaving the key out keeps that default.
      fields[key] = seconds ? py::object(py::float_(*seconds)) : py::object(py::none());
    } else {
      // This last branch takes whatever key has no branch above, so a new entry in
      // kConsolidationKeys needs its own case or its value will be parsed as memory types.
      fields[key] = ParsePromotableTypes(value);
    }
  }
  if (any) config = Imported(ImportName::kConsolidationConfig)(**fields);
  py::object read_repo = ReadRepo(backend);
  py::object write_repo = WriteRepo(backend);
  py::object summarizer = ResolveSummarizer(copy);
  py::object pipeline = CallKw(Imported(ImportName::kConsolidationPipeline), {read_repo, write_repo},
                               {{"config", config}, {"summarizer", summarizer}, {"graph", graph}});
  return Instrument(pipeline, metrics, collector);
}

// Pairs each pipeline with the MemoryOperation member of the matching name, with `remove` filed
// under DELETE. The registry is filled completely before the runtime is constructed on it.
py::object CreateMemoryRuntime(py::object backend, py::object store, py::object search, py::object update,
                               py::object remove, py::object archive, py::object restore, py::object feedback,
                               py::object consolidate, py::object navigate, py::object metrics,
                               py::object collector) {
  py::object registry = CallKw(Imported(ImportName::kPipelineRegistry), {});
  py::handle operation = Imported(ImportName::kMemoryOperation);
  // The rows point at this function's by-value parameters, which outlive the loop, so the table
  // takes no references of its own. The texts must match the enum's member names exactly, as they
  // are looked up as attributes.
  const std::pair<const char*, py::object*> rows[] = {
      {"STORE", &store},     {"SEARCH", &search},     {"UPDATE", &update},
      {"DELETE", &remove},   {"ARCHIVE", &archive},   {"RESTORE", &restore},
      {"FEEDBACK", &feedback}, {"CONSOLIDATE", &consolidate}, {"NAVIGATE", &navigate},
  };
  py::object register_fn = qo::py::Attr(registry, "register");
  for (const auto& [member, pipeline] : rows) CallKw(register_fn, {qo::py::Attr(operation, member), *pipeline});
  return CallKw(Imported(ImportName::kMemoryRuntime), {registry, ReadRepo(backend)},
                {{"metrics", metrics}, {"collector", collector}});
}

}  // namespace qo::mod::core::container_memory
