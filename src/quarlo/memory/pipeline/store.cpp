// quarlo.memory.pipeline.store: StorePipeline writes one new memory record: reset to "created",
// PII masked, held against the caller's tenant and the tenant's quota (check and write under the
// tenant's lock), validated, held against the caller's right to overwrite a stored record, scored,
// classified, trust-gated, embedded, checked for contradictions with the tenant's live memories
// (the contradicted ones are archived), written and linked in the memory graph. Without a context
// it is a system operation: no tenant check and no access check.
//
// Concurrency: event loop thread; the pipeline's members are read-only, so one instance serves
// concurrent calls; the once-per-process warning sets are tested and filled without an await.
#include <climits>
#include <algorithm>

#include "bridge/await_method.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/errors/memory.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "quarlo/memory/text.hpp"
#include "quarlo/memory/values.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::memory::pipeline::store {

namespace py = pybind11;
using qo::py::Task;

// Settings of one pipeline instance, filled by the constructor in Bind. The code tests pii,
// quota_enforcer, graph, default_max_records, read_repo and embedder for None and skips their
// step; write_repo and intelligence are used without such a test. A new py::object member also has
// to be added to the GcMembers list in Bind, or Python's cycle collector won't see the reference.
struct StorePipeline {
  py::object write_repo, intelligence, pii, quota_enforcer, graph, default_max_records, read_repo, trust_thresholds,
      embedder, access_policy;
  // True only when a read_repo was given as well, so InvalidateContradicted can call its reader
  // without a None test.
  bool contradiction_detection = false;
};

namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // logger and the warned-once sets, read when used

StorePipeline& Of(py::handle self) { return qo::py::Self<StorePipeline>(self); }

py::object Log() { return g_globals.Get("logger"); }

// Adds `name` to the module set `set_name`; true when it was not there yet.
bool FirstTime(const char* set_name, py::handle name) {
  // The set is a module attribute created in Bind. The key decides how often a warning appears:
  // Score passes the memory type, Embed the embedder's class name, so two embedders of one class
  // share a single warning.
  py::object seen = g_globals.Get(set_name);
  if (seen.attr(qo::py::Name("__contains__"))(name).cast<bool>()) return false;
  seen.attr(qo::py::Name("add"))(name);
  return true;
}

// Scores the record in place and fills in a missing ttl from its type's profile. With a
// default_ttl of 3600, a record whose ttl is None gets 3600, while one that came with 60 keeps 60.
py::object Score(py::handle intelligence, py::object record) {
  py::object profile = steps::ScoreRecord(intelligence, record);
  // Only None counts as "not passed"; a ttl of 0 is a value of the caller's and stays as it is.
  if (py::object(record.attr(qo::py::Name("ttl"))).is_none()) {
    py::object memory_type = record.attr(qo::py::Name("memory_type"));
    py::object ttl = profile.attr(qo::py::Name("default_ttl"));
    record.attr(qo::py::Name("ttl")) = ttl;
    if (!ttl.is_none()) {
      // An enum member is named by its value; a memory type without a `value` attribute, such as a
      // plain string, falls back to its str() form.
      py::object name = qo::py::AttrOr(memory_type, "value", py::none());
      if (name.is_none()) name = py::str(memory_type);
      if (FirstTime("_WARNED_PROFILE_TTL", name)) {
        qo::py::LogWarning(Log(),
            "memory_type=%r carries a default expiry of %d seconds and no `ttl` was passed, so this record "
            "\xe2\x80\x94 and every %r record stored the same way \xe2\x80\x94 will disappear from search() and "
            "list() after that. Pass an explicit `ttl` to choose the lifetime, `ttl=0` is not a way to disable it, "
            "and `memory_type='fact'` is the type that never expires. Reported once per type per process; the "
            "record was stored.",
            name, ttl, name);
      }
    }
  }
  return record;
}

// Returns the same record, with `embedding` set only when the embedder gave a usable vector. The
// early returns leave the field as it was, so the store goes on without a vector. An exception
// from the embedder isn't caught here and ends the store in Execute.
Task<py::object> Embed(py::object embedder, py::object record) {
  if (embedder.is_none()) co_return record;
  py::object current = record.attr(qo::py::Name("embedding"));
  // A vector supplied by the caller is kept and the embedder isn't run; an empty one counts as
  // missing.
  if (!current.is_none() && py::len(current) > 0) co_return record;
  py::object cls_name = py::type::handle_of(embedder).attr(qo::py::Name("__name__"));
  // Both attributes are optional. An embedder that has neither reads as needing no fit and being
  // fitted, so it goes straight on to embed().
  bool needs_fit = qo::py::Truthy(qo::py::AttrOr(embedder, "needs_corpus_fit", py::bool_(false)));
  bool fitted = qo::py::Truthy(qo::py::AttrOr(embedder, "is_fitted", py::bool_(true)));
  if (needs_fit && !fitted) {
    if (FirstTime("_WARNED_UNFITTED", cls_name)) {
      qo::py::LogWarning(Log(),
          "embedder %s needs to be fitted over a corpus before its vectors mean anything, so this write is being "
          "stored WITHOUT an embedding rather than freezing the vocabulary on one record. Run "
          "sdk.memory.reindex.embeddings() to fit it over the whole corpus; writes after that are embedded "
          "normally. Reported once per embedder per process.",
          cls_name);
    }
    co_return record;
  }
  py::object embedding = embedder.attr(qo::py::Name("embed"))(record.attr(qo::py::Name("content")));
  py::object vector = co_await qo::py::Await(embedding);
  // None and an empty vector are settled first, so the norm is computed only over a vector with
  // elements. For example [0.0, 0.0] has norm 0.0 and is dropped, while [0.0, 0.5] has norm 0.5
  // and is kept.
  bool degenerate = vector.is_none() || py::len(vector) == 0;
  if (!degenerate) {
    double norm = ::qo::mod::memory::text::VectorNorm(vector);
    degenerate = norm == 0.0;
  }
  if (degenerate) {
    if (FirstTime("_WARNED_DEGENERATE", cls_name)) {
      qo::py::LogWarning(Log(),
          "embedder %s returned a zero-norm vector (first seen on record %r); such records are stored WITHOUT an "
          "embedding so they stay honestly vectorless rather than carrying a vector that cannot be ranked. A "
          "corpus-fitted embedder such as 'tfidf' freezes its vocabulary on the first text it ever sees, so most "
          "records embed to zeros \xe2\x80\x94 run sdk.memory.reindex.embeddings() (which fits over the whole "
          "corpus at once) or configure a stateless embedder. Reported once per embedder per process.",
          cls_name, record.attr(qo::py::Name("id")));
    }
    co_return record;
  }
  record.attr(qo::py::Name("embedding")) = vector;
  co_return record;
}

// Archives the tenant's live records that the engine finds in conflict with `record`, and notes
// their ids in record.contradicts. Execute calls it before writing the record, so these links are
// part of what gets stored. It needs both a reader and a writer, and runs under the tenant's lock
// when Execute took one.
Task<void> InvalidateContradicted(py::object intelligence, py::object read, py::object write, py::object record) {
  qo::py::Imported(qo::py::ImportName::kMemoryContradictionReportIfInert)();
  py::object listing = read.attr(qo::py::Name("find_all"))(record.attr(qo::py::Name("tenant")));
  py::object stored = co_await qo::py::Await(listing);
  py::object own_id = record.attr(qo::py::Name("id"));
  py::list candidates;
  qo::py::LoopSlicer slicer;  // a large tenant is read a slice at a time
  for (py::handle c : stored) {
    co_await slicer.Pass();
    // When a store overwrites a record, the stored version under the same id is left out, so the
    // new record can't archive its own predecessor.
    if (py::object(c.attr(qo::py::Name("id"))).equal(own_id)) continue;
    if (qo::py::Truthy(c.attr(qo::py::Name("is_archived"))) || qo::py::Truthy(c.attr(qo::py::Name("is_deleted")))) continue;
    candidates.append(c);
  }
  if (candidates.empty()) {
    co_await steps::ReleaseSliced(std::move(stored));
    co_return;
  }
  py::object detect = intelligence.attr(qo::py::Name("detect_contradictions"));
  py::list contradictions;
  py::handle engine = qo::py::Imported(qo::py::ImportName::kIntelligenceEngine);
  // The exact type is compared, not isinstance: a subclass may override detect_contradictions and
  // relate candidates to each other, so it gets the whole list in one call.
  if (reinterpret_cast<PyObject*>(Py_TYPE(intelligence.ptr())) == engine.ptr()) {
    // The built-in engine judges each stored record on its own and answers in their order, so a
    // large tenant is judged a small block at a time, offering the loop a pass after each block
    // (taken every few milliseconds): the same findings.
    constexpr Py_ssize_t kBlock = 16;
    Py_ssize_t n = PyList_GET_SIZE(candidates.ptr());
    // Blocks cover the candidates without gap or overlap: 40 candidates are judged as 0-16, 16-32
    // and 32-40, the last end cut to n.
    for (Py_ssize_t start = 0; start < n; start += kBlock) {
      py::object block = qo::py::Steal(
          PyList_GetSlice(candidates.ptr(), start, std::min(n, start + kBlock)));
      for (py::handle found : detect(record, block)) contradictions.append(found);
      co_await slicer.Pass();
    }
  } else {
    contradictions = qo::py::ListCopy(detect(record, candidates));  // a list of its own: the engine may keep its answer
  }
  // The candidates by id, for the few ids the findings name only (a map of the whole tenant would
  // cost the loop milliseconds to let go of); a later candidate under one id stands for it.
  py::dict index;
  if (!contradictions.empty()) {
    for (py::handle contradiction : contradictions) {
      // Named ids go in first with None as a placeholder, and the pass below fills in those that
      // have a candidate. If the findings name "a" and "z" but only "a" is a candidate, "z" keeps
      // None and is skipped when archiving.
      for (py::handle id : py::list(contradiction.attr(qo::py::Name("contradicts")))) index[id] = py::none();
    }
    for (py::handle c : candidates) {
      co_await slicer.Pass();
      py::object id = c.attr(qo::py::Name("id"));
      if (index.contains(id)) index[id] = c;
    }
  }
  py::object archived = qo::py::Imported(qo::py::ImportName::kLifecycleState).attr(qo::py::Name("ARCHIVED"));
  for (py::handle contradiction : contradictions) {
    py::list ids(contradiction.attr(qo::py::Name("contradicts")));
    // The loop awaits a write for each id, and other code can run meanwhile, so it walks a copy
    // that a change to the finding's own list can't disturb.
    for (py::handle id : qo::py::ItemsCopy(ids)) {
      py::object target = index.contains(id) ? py::object(index[id]) : py::object(py::none());
      if (target.is_none()) continue;
      target.attr(qo::py::Name("is_disputed")) = true;
      target.attr(qo::py::Name("is_archived")) = true;
      target.attr(qo::py::Name("lifecycle")) = archived;
      target.attr(qo::py::Name("archived_at")) = values::LocalNow();
      // Earlier metadata entries survive; only the two keys below are added or replaced. If two
      // findings name the same id, the later one's reason is what remains.
      py::dict meta = qo::py::DictCopy(target.attr(qo::py::Name("metadata")));  // a new map: the old one may be shared
      meta["superseded_by"] = own_id;
      meta["dispute_reason"] = contradiction.attr(qo::py::Name("reason"));
      target.attr(qo::py::Name("metadata")) = meta;
      // Each archived record is written and awaited before the next is touched. If an update
      // raises, the loop ends there and the exception reaches Execute, which then doesn't write
      // the new record.
      py::object writing = write.attr(qo::py::Name("update"))(target);
      co_await qo::py::Await(writing);
      py::object links = record.attr(qo::py::Name("contradicts"));
      if (links.is_none()) {
        links = py::list();
        record.attr(qo::py::Name("contradicts")) = links;
      }
      // An id already listed, by the caller or by an earlier finding, isn't added twice. Ids
      // without a live candidate never get this far, so only archived records are linked here.
      if (!links.attr(qo::py::Name("__contains__"))(id).cast<bool>()) links.attr(qo::py::Name("append"))(id);
    }
  }
  // The index goes first because it still refers to some of the records. Then `candidates` is
  // released while `stored` may still hold the same records, and `stored` last.
  index = py::dict();
  co_await steps::ReleaseSliced(std::move(candidates));
  co_await steps::ReleaseSliced(std::move(stored));
}

// The quota scope of a store. A scope carried by the request must name the record's tenant, and
// may tighten the configured default limit but never lift it.
py::object QuotaScope(py::object scope, py::handle record, py::handle default_max) {
  py::object tenant = record.attr(qo::py::Name("tenant"));
  if (scope.is_none()) {
    if (default_max.is_none() || !qo::py::Truthy(tenant)) return py::none();
    return qo::py::Imported(qo::py::ImportName::kMemoryScope)(py::arg("tenant_id") = tenant,
                                                                         py::arg("max_memories") = default_max);
  }
  py::object scope_tenant = scope.attr(qo::py::Name("tenant_id"));
  // A record without a tenant passes this comparison; ValidateRecord refuses it later in Execute.
  if (qo::py::Truthy(tenant) && !scope_tenant.equal(tenant)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "scope.tenant_id " + qo::py::Repr(scope_tenant) + " does not match record.tenant " +
                       qo::py::Repr(tenant) + " \xe2\x80\x94 a store is held against its own tenant's quota");
  }
  if (!default_max.is_none()) {
    py::object limit = scope.attr(qo::py::Name("max_memories"));
    // A request limit of None means unlimited and so counts as looser than a default. With a
    // default of 1000, a limit of 200 stays, and 5000 or None becomes 1000.
    bool looser = limit.is_none();
    if (!looser) {
      int gt = PyObject_RichCompareBool(limit.ptr(), default_max.ptr(), Py_GT);
      // A result of -1 means the comparison itself raised in Python; the pending exception is
      // passed on instead of being read as "not greater".
      if (gt < 0) throw py::error_already_set();
      looser = gt == 1;
    }
    if (looser) {
      // The limit is set on a copy, so the scope object in the caller's request keeps its own
      // value.
      scope = qo::py::Imported(qo::py::ImportName::kCopyCopy)(scope);
      scope.attr(qo::py::Name("max_memories")) = default_max;
    }
  }
  return scope;
}

// Runs the steps in a fixed order inside two try blocks. The inner one covers the time the
// tenant's lock is held and releases it on failure; the outer one turns an ordinary exception into
// a failed result, while cancellation passes through.
Task<py::object> Execute(py::object self, py::object request) {
  StorePipeline& p = Of(self);
  StorePipeline s = p;  // the members, held for the whole call
  try {
    py::object record = request.attr(qo::py::Name("record"));
    if (record.is_none()) qo::py::RaiseBuiltin(PyExc_ValueError, "StoreRequest.record is required, got None");
    record.attr(qo::py::Name("lifecycle")) = qo::py::Imported(qo::py::ImportName::kLifecycleState).attr(qo::py::Name("CREATED"));
    // The masking may answer a different object, so later steps must use `record` and not
    // request.record. It comes before classification, embedding and both repository writes, so
    // these work on the masked text.
    if (!s.pii.is_none()) record = qo::py::Imported(qo::py::ImportName::kMemoryPiiMaskRecordText)(record, s.pii);
    py::object context = request.attr(qo::py::Name("context"));
    // The caller's tenant is checked before the quota, so that a refusal never reports another
    // tenant's record count.
    steps::CheckRecordTenant(record, context, "store");
    steps::CheckRecordOwner(record, context);
    py::object scope = QuotaScope(request.attr(qo::py::Name("scope")), record, s.default_max_records);
    py::object lock = py::none();
    if (!s.quota_enforcer.is_none() && !scope.is_none()) {
      // An enforcer without tenant_lock is still asked for its quota check, only without a lock
      // around check and write.
      py::object lock_for = qo::py::AttrOr(s.quota_enforcer, "tenant_lock", py::none());
      if (!lock_for.is_none()) {
        lock = lock_for(scope.attr(qo::py::Name("tenant_id")));
        py::object acquiring = lock.attr(qo::py::Name("acquire"))();
        // The wait lies outside the inner try: if acquiring fails or is cancelled, no release
        // follows for a lock that was never taken.
        co_await qo::py::Await(acquiring);
      }
    }
    try {
      if (!s.quota_enforcer.is_none() && !scope.is_none()) {
        py::object checking = s.quota_enforcer.attr(qo::py::Name("check_quota"))(scope);
        co_await qo::py::Await(checking);
      }
      steps::ValidateRecord(record);
      // The lookup uses the context's tenant. When nothing is stored under the id, the access
      // policy isn't asked and the record counts as new.
      if (!s.read_repo.is_none() && !context.is_none()) {
        static PyObject* const kGet = qo::py::Name("get");
        static PyObject* const kTenant = qo::py::Name("tenant");
        py::object existing =
            co_await qo::py::AwaitMethodKeyword(s.read_repo, kGet, kTenant, context.attr(qo::py::Name("tenant_id")), record.attr(qo::py::Name("id")));
        if (!existing.is_none() && !qo::py::Truthy(s.access_policy.attr(qo::py::Name("check"))("store", existing, context))) {
          py::list required;
          required.append("memory:store");
          qo::py::ThrowException(qo::mod::errors::MakeMemoryPermission(record.attr(qo::py::Name("id")), required));
        }
      }
      record = Score(s.intelligence, record);
      steps::Classify(s.intelligence, record);
      py::object armed = qo::py::Imported(qo::py::ImportName::kMemoryTrustGateIsArmed)(s.trust_thresholds);
      // The report runs before the trust gate, so it sees the record as supplied, before the gate
      // can change or replace it.
      qo::py::Imported(qo::py::ImportName::kMemoryTrustReportSuppliedStamp)(record, armed);
      record = qo::py::Imported(qo::py::ImportName::kMemoryTrustApplyTrustGate)(record, s.trust_thresholds);
      py::object embedded = co_await Embed(s.embedder, record);
      record = embedded;
      if (s.contradiction_detection) co_await InvalidateContradicted(s.intelligence, s.read_repo, s.write_repo, record);
      static PyObject* const kStore = qo::py::Name("store");
      co_await qo::py::AwaitMethod(s.write_repo, kStore, record);
    } catch (...) {
      // Release is called without an await, which C++ forbids inside a catch handler. The rethrow
      // hands the error to the outer handler.
      if (!lock.is_none()) lock.attr(qo::py::Name("release"))();
      throw;
    }
    // The lock is let go before the graph step, so other stores of the tenant needn't wait for the
    // linking.
    if (!lock.is_none()) lock.attr(qo::py::Name("release"))();
    if (!s.graph.is_none()) {
      py::object linking = s.graph.attr(qo::py::Name("store_record_relationships"))(record, py::arg("tenant") = record.attr(qo::py::Name("tenant")));
      co_await qo::py::Await(linking);
    }
    co_return steps::OkWithVersion(record);
  } catch (...) {
    // FailFromCurrent reads the exception being handled, so it has to be called inside this
    // handler.
    co_return steps::FailFromCurrent();
  }
}

void Bind(py::module_& m) {
  m.doc() = "The store pipeline of memory records.";
  // Has to come before the first store: the logger and the warned-once sets are looked up through
  // g_globals.
  g_globals.Set(m);
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.memory.pipeline.store");
  m.attr(qo::py::Name("_WARNED_PROFILE_TTL")) = py::set();
  m.attr(qo::py::Name("_WARNED_UNFITTED")) = py::set();
  m.attr(qo::py::Name("_WARNED_DEGENERATE")) = py::set();
  py::class_<StorePipeline> cls(
      m, "StorePipeline",
      "Stores one new record: lifecycle \"created\", PII masked, held against the caller's tenant and the tenant's "
      "quota, validated, access-checked against a stored record of the same id, scored, classified, trust-gated, "
      "embedded, checked for contradictions, written and linked in the memory graph. Failures come back as failed "
      "results. Without a context it runs as a system operation (no tenant or access check).",
      qo::py::GcMembers<StorePipeline, &StorePipeline::write_repo, &StorePipeline::intelligence, &StorePipeline::pii,
                        &StorePipeline::quota_enforcer, &StorePipeline::graph, &StorePipeline::default_max_records,
                        &StorePipeline::read_repo, &StorePipeline::trust_thresholds, &StorePipeline::embedder,
                        &StorePipeline::access_policy>());
  // BindPipeline's wrapper forwards arguments by position, so this parameter order must match the
  // signature string given there. It differs from the order of the struct's members.
  cls.def(py::init([](py::object write_repo, py::object intelligence, py::object pii, py::object quota_enforcer,
                      py::object graph, py::object default_max_records, py::object read_repo,
                      py::object contradiction_detection, py::object trust_thresholds, py::object embedder,
                      py::object access_policy) {
    // The trust gate's module is imported with the pipeline, not on the first store's loop step.
    qo::py::Imported(qo::py::ImportName::kMemoryTrustApplyTrustGate);
    StorePipeline p;
    p.write_repo = std::move(write_repo);
    p.intelligence = std::move(intelligence);
    p.pii = std::move(pii);
    p.quota_enforcer = std::move(quota_enforcer);
    p.graph = std::move(graph);
    qo::py::CheckCount(default_max_records, "default_max_records", LLONG_MIN, true);  // None: no default quota
    p.default_max_records = std::move(default_max_records);
    // Must stand before the next line: once read_repo has been moved from, it would test as empty
    // and the flag would not reflect what the caller passed.
    p.contradiction_detection = qo::py::Truthy(contradiction_detection) && !read_repo.is_none();
    p.read_repo = std::move(read_repo);
    p.trust_thresholds = steps::TrustThresholdsOr(std::move(trust_thresholds));
    p.embedder = std::move(embedder);
    p.access_policy = steps::AccessPolicyOr(std::move(access_policy));
    return p;
  }));
  // Worked out anew at each read, from the same thresholds that Execute gates with.
  cls.def_property_readonly("trust_gate_armed", [](const StorePipeline& p) {
    return qo::py::Imported(qo::py::ImportName::kMemoryTrustGateIsArmed)(p.trust_thresholds);
  }, "Whether the trust thresholds hold a \"flag\" or \"quarantine\" value.");
  cls.def_property_readonly("_contradiction_detection", [](const StorePipeline& p) { return p.contradiction_detection; });
  // Comes after the py::init above because it replaces __init__ with a Python function that
  // forwards to the one already defined.
  steps::BindPipeline(cls,
                       "self, write_repo, intelligence, pii=None, quota_enforcer=None, graph=None, "
                       "default_max_records=None, read_repo=None, contradiction_detection=False, "
                       "trust_thresholds=None, embedder=None, access_policy=None",
                       "STORE",
                       {{"_write_repo", &StorePipeline::write_repo},
                        {"_read_repo", &StorePipeline::read_repo},
                        {"_quota_enforcer", &StorePipeline::quota_enforcer},
                        {"_trust_thresholds", &StorePipeline::trust_thresholds},
                        {"_access_policy", &StorePipeline::access_policy}},
                       &Execute,
                       "Stores the record of a StoreRequest and answers PipelineResult.ok(record, version=...), or a "
                       "failed result naming the error.");
  m.attr(qo::py::Name("__all__")) = py::make_tuple("StorePipeline");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::store

namespace qo::modules {
// Bind sits in an unnamed namespace and can't be reached from other source files, so this function
// is the module's way in.
void BindMemoryPipelineStore(pybind11::module_& m) { qo::mod::memory::pipeline::store::Bind(m); }
}  // namespace qo::modules
