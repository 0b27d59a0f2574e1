// quarlo.memory.pipeline.consolidate: ConsolidationConfig and ConsolidationPipeline, the
// "consolidate" operation over one tenant's stored memory: near-duplicates are archived in favour
// of the stronger record (all pairs within each memory-type group, compared in C++), groups of
// promotable memories become summary records with their sources archived, and records whose
// decayed importance fell below a floor are archived. Nothing is deleted.
//
// Concurrency: one run is one task on the caller's event loop; every store, graph and summarizer
// call is awaited before the next. The loops over the tenant's records give the loop a pass every
// couple of milliseconds; the all-pairs duplicate plan runs on a worker thread.
#include <climits>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/module_globals.hpp"
#include "quarlo/memory/values.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "quarlo/memory/state.hpp"
#include "lib/memory/consolidate.hpp"
#include "lib/memory/vector.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::mod::memory::pipeline::consolidate {

namespace py = pybind11;

::qo::mod::module_globals::ModuleGlobals g_globals;  // _NEVER_PROMOTE and _NEVER_FORGET, read at each run

// The local wall clock without a zone, and a record time brought to that form (an aware time is
// converted to local time first).
py::object LocalNaive(py::object t) {
  // The conversion must come before the zone is dropped: removing tzinfo alone would keep the
  // other zone's clock reading. On a machine at UTC+2, 12:00 UTC becomes a naive 14:00.
  if (!py::object(t.attr("tzinfo")).is_none()) t = t.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
  return t;
}
double SecondsBetween(py::handle earlier, py::handle later) {
  // Only `earlier` is normalised, so `later` must already be naive local time, as the LocalNow()
  // value passed by the callers is; Python raises TypeError when a naive and an aware time are
  // subtracted. The result is negative when `earlier` lies in the future.
  py::object d = py::reinterpret_borrow<py::object>(later) - LocalNaive(py::reinterpret_borrow<py::object>(earlier));
  // own number: a timedelta's seconds
  return py::cast<double>(d.attr("total_seconds")());
}
// A record time as seconds since the epoch (naive times are local), for ordering.
// own number: a datetime's timestamp
double Epoch(py::handle t) { return py::cast<double>(py::reinterpret_borrow<py::object>(t).attr("timestamp")()); }

// Keeps 12 of the 32 hex digits of a random UUID, which is 48 bits; with the prefix "sum_" the id
// is 16 characters long.
std::string NewId(const char* prefix) {
  py::handle uuid4 = qo::py::Imported(qo::py::ImportName::kUuidUuid4);
  std::string hex = qo::py::Str(uuid4().attr("hex"));
  return std::string(prefix) + hex.substr(0, 12);
}

// The pipeline's collaborators and settings, and the review count of the latest promotion step
// (shared by runs that overlap on one pipeline).
struct ConsolidationState {
  // `config` and `summarizer` get defaults in __init__ and are used without a None check. `graph`
  // may stay None, so Promote tests it before linking.
  py::object read_repo, write_repo, config, summarizer, graph, skipped_needs_review;
};

ConsolidationState& St(py::handle self) { return ::qo::mod::memory::state::Of<ConsolidationState>(self); }

py::object Config(py::handle self) { return St(self).config; }

// ---- similarity -----------------------------------------------------------------------------

// A record's content as UTF-8: a str's own text (lone surrogates kept in their three-byte form),
// str() of anything else.
std::string ContentText(py::handle content) {
  return PyUnicode_Check(content.ptr()) ? qo::py::Utf8(content) : qo::py::Str(content);
}

// Shared tokens divided by distinct tokens of both texts: two token sets with 2 tokens in common
// and 4 distinct ones between them give 0.5.
double Jaccard(const std::string& a, const std::string& b) {
  return ::qo::memory::JaccardSorted(::qo::memory::TokenSet(a), ::qo::memory::TokenSet(b));
}

bool NonEmptyEmbedding(py::handle e) { return !e.is_none() && py::len(e) > 0; }

std::vector<double> Floats(py::handle seq) {
  std::vector<double> out;
  out.reserve(py::len(seq));
  // own number: a component of a vector the record holds
  for (py::handle v : seq) out.push_back(py::cast<double>(v));
  return out;
}

// The match is exact and case-sensitive. Any other value, a non-string included, selects the token
// comparison instead of raising an error.
bool IsCosine(py::handle config) {
  py::object metric = config.attr("dedup_metric");
  return PyUnicode_Check(metric.ptr()) && qo::py::Str(metric) == "cosine";
}

// Cosine needs a non-empty embedding on both records; if either lacks one, the pair falls back to
// comparing content tokens even under the cosine metric. Dedup does not call this method: it fills
// DedupItem values and lets PlanDuplicates compare them, so a rule changed here alone does not
// change what a run archives.
double Similarity(py::object self, py::object a, py::object b) {
  if (IsCosine(Config(self))) {
    // Read for the comparison alone: a vector held packed stays so.
    py::object ea = qo::py::PeekAttr(a, "embedding"), eb = qo::py::PeekAttr(b, "embedding");
    if (NonEmptyEmbedding(ea) && NonEmptyEmbedding(eb)) {
      std::vector<double> va = Floats(ea), vb = Floats(eb);
      return ::qo::memory::Cosine(va, vb);
    }
  }
  return Jaccard(ContentText(a.attr("content")), ContentText(b.attr("content")));
}

// A record's importance_score, held as given: a number, never a bool or a text.
double Importance(py::handle record) {
  return qo::py::ReadNumber(py::object(record.attr("importance_score")), "MemoryRecord importance_score");
}

// Importance decides first, and creation time is read only when the scores are equal. With both at
// 0.8, a created at epoch 100 and b at 200, the test 100 >= 200 fails and b is kept. The >= makes
// `a` win a full tie.
bool KeepFirst(py::handle a, py::handle b) {
  const double ia = Importance(a), ib = Importance(b);
  if (ia != ib) return ia > ib;
  return Epoch(a.attr("created_at")) >= Epoch(b.attr("created_at"));
}

py::tuple Pick(py::object a, py::object b) { return KeepFirst(a, b) ? py::make_tuple(a, b) : py::make_tuple(b, a); }

// ---- steps ----------------------------------------------------------------------------------

qo::py::Task<py::object> Archive(py::object self, py::object record, py::object reason, py::object superseded_by) {
  py::handle state = qo::py::Imported(qo::py::ImportName::kLifecycleState);
  record.attr("lifecycle") = state.attr("ARCHIVED");
  record.attr("is_archived") = true;
  record.attr("archived_at") = values::LocalNow();
  py::object metadata = record.attr("metadata");
  // The metadata is edited through the object the attribute returns and is not assigned back. A
  // reason left by an earlier consolidation is overwritten.
  metadata["consolidation_reason"] = reason;
  // Without a successor the key is left untouched; Forget passes None here because nothing
  // replaces a decayed record.
  if (!superseded_by.is_none() && qo::py::Truthy(superseded_by)) metadata["superseded_by"] = superseded_by;
  // The fields are set before this call so that the repository receives the record in its archived
  // form. If the update fails, the record object in memory keeps the new values.
  py::object call = St(self).write_repo.attr("update")(record);
  co_await qo::py::Await(std::move(call));
  co_return py::none();
}

// Works in three stages: it copies what the comparison needs out of the Python records, plans the
// (lose, keep) pairs on a worker thread, then archives the losers one at a time on the event loop.
// Reading comes entirely before archiving, so a record with an unusable number stops the step
// before it has written anything.
qo::py::Task<py::object> Dedup(py::object self, py::object records) {
  py::object config = Config(self);
  // The record is made without validation; its numbers are read here, each named when refused.
  double threshold = *qo::py::ReadScore(config.attr("dedup_threshold"), "ConsolidationConfig dedup_threshold", false);
  bool cosine = IsCosine(config);
  // The plan's indices are positions in this list, so `items` must receive exactly one entry per
  // record, in the same order. A `records` argument that is already a list is shared, not copied,
  // and must therefore keep its order until the plan has been carried out.
  py::list recs(records);
  std::vector<::qo::memory::DedupItem> items;
  items.reserve(recs.size());
  py::dict group_ids;  // memory type -> group id (a dict: types compare by value)
  py::object last_type;  // held, so its identity stays valid
  int last_group = 0;
  qo::py::LoopSlicer slicer;  // a large tenant is read a slice at a time
  for (py::handle r : qo::py::ItemsCopy(recs)) {
    co_await slicer.Pass();
    ::qo::memory::DedupItem it;
    py::object type = r.attr("memory_type");
    // Neighbouring records often carry the same type object, and the identity test then saves the
    // dictionary lookup. Group numbers follow first appearance: types A, A, B, A get 0, 0, 1, 0.
    if (last_type && type.ptr() == last_type.ptr()) {
      it.group = last_group;
    } else {
      // The call returns null both for a missing key and for a failed lookup, such as an
      // unhashable type, so the error flag has to be checked before a new group is made. The
      // pointer it returns is borrowed from the dictionary.
      PyObject* found = PyDict_GetItemWithError(group_ids.ptr(), type.ptr());
      if (found == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        // The new number is the size of the dictionary before the insertion, so the groups count
        // up from 0 without gaps.
        group_ids[type] = py::int_(py::len(group_ids));
        found = PyDict_GetItemWithError(group_ids.ptr(), type.ptr());
      }
      // own number: a group number this pass gave
      it.group = static_cast<int>(PyLong_AsLong(found));
      last_type = type;
      last_group = it.group;
    }
    py::object content = r.attr("content");
    it.content = ContentText(content);
    // Embeddings are copied only when the metric will use them. An item left without one under
    // cosine still carries its content text for comparison.
    if (cosine) {
      py::object e = qo::py::PeekAttr(r, "embedding");  // copied into `it`: a vector held packed stays so
      if (NonEmptyEmbedding(e)) {
        it.has_embedding = true;
        it.embedding = Floats(e);
      }
    }
    it.importance = Importance(r);
    it.created = Epoch(r.attr("created_at"));
    items.push_back(std::move(it));
  }
  // The all-pairs comparison runs on a worker thread (sharing out on up to four of the memory
  // kernels' pooled threads), off the event loop.
  const bool many = items.size() > 256;  // more than costs less to free here than a worker hand-off
  // `items` is moved from here, which is why `many` takes its size beforehand. The items hold
  // text, numbers and vectors but no Python objects, so a worker thread can compare and free them.
  // The shared pointer keeps them alive for both jobs.
  auto shared = std::make_shared<std::optional<std::vector<::qo::memory::DedupItem>>>(std::move(items));
  auto job = [shared, threshold, cosine]() {
    // Caps the sharing at four threads: a pool of 16 gives 4, a pool of 2 gives 2.
    unsigned threads = static_cast<unsigned>(std::min<std::size_t>(::qo::parallel::PoolThreads(), 4));
    return ::qo::memory::PlanDuplicates(**shared, threshold, cosine, threads);
  };
  std::vector<std::pair<std::size_t, std::size_t>> plan = co_await qo::py::ToThread(job);
  // `job` still holds a copy of the shared pointer, so letting go of `shared` alone would not free
  // the items. Resetting the optional empties it for every holder, and does so on the thread that
  // runs the job.
  if (many) {
    // A whole tenant's texts and vectors: freed on a worker thread, not on the event loop.
    auto free_items = [shared]() { shared->reset(); };
    co_await qo::py::ToThread(free_items);
  }
  py::list archived;
  for (const auto& [lose, keep] : plan) {
    co_await slicer.Pass();  // an archive that finishes without suspending (an in-memory store) gives no pass
    py::object loser = recs[lose];
    py::object keeper_id = recs[keep].attr("id");
    // The call goes through the Python attribute, so a subclass that overrides _archive is
    // respected. The keeper's id is recorded as the loser's superseded_by.
    py::object call = self.attr("_archive")(loser, "duplicate", keeper_id);
    co_await qo::py::Await(std::move(call));
    // The id is added once the write has finished, so the list names records whose update was
    // carried out.
    archived.append(loser.attr("id"));
  }
  co_return archived;
}

bool AgingReady(py::object self, py::object group) {
  // None switches ageing off, so a group below the batch size then waits until it has grown. A
  // single record does not qualify however old it is.
  py::object threshold = Config(self).attr("promote_aging_after_seconds");
  if (threshold.is_none()) return false;
  if (py::len(group) < 2) return false;
  py::handle min_fn = qo::py::Imported(qo::py::ImportName::kBuiltinsMin);
  py::list times;
  // Each time is brought to naive local form first, because min() over a mix of naive and aware
  // times would raise TypeError.
  for (py::handle r : group) times.append(LocalNaive(r.attr("created_at")));
  py::object oldest = min_fn(times);
  // The age must exceed the threshold, not just reach it: with 3600 seconds and an oldest record
  // made two hours ago, 7200 > 3600 lets the group through. A negative threshold is accepted and
  // lets through any pair whose oldest record is not in the future.
  return SecondsBetween(oldest, values::LocalNow()) >
         *qo::py::ReadTime(threshold, "ConsolidationConfig promote_aging_after_seconds", {.negative_ok = true});
}

// Filters the records down to eligible ones, sets aside those needing review, groups the rest, and
// turns each group that is large or old enough into one summary. The returned ids are those of the
// archived sources, not of the new summaries; Execute uses them to keep the sources out of the
// forgetting step.
qo::py::Task<py::object> Promote(py::object self, py::object records, py::object tenant) {
  py::handle profile_for = qo::py::Imported(qo::py::ImportName::kMemoryProfilesProfileFor);
  py::handle type_cls = qo::py::Imported(qo::py::ImportName::kMemoryType);
  py::handle record_cls = qo::py::Imported(qo::py::ImportName::kMemoryRecord);
  py::handle sorted = qo::py::Imported(qo::py::ImportName::kBuiltinsSorted);
  py::object config = Config(self);
  py::object never = g_globals.Get("_NEVER_PROMOTE");
  py::object min_conf = config.attr("promotion_min_confidence");
  py::object scope = config.attr("promotion_scope");
  bool session_scope = PyUnicode_Check(scope.ptr()) && qo::py::Str(scope) == "session";
  // Sessionless records can be promoted by category only. In session scope the session id is the
  // grouping marker, so a record without one is skipped whatever promote_sessionless says.
  bool sessionless_ok = !session_scope && qo::py::Truthy(config.attr("promote_sessionless"));
  py::object extra = config.attr("extra_promotable_types");
  py::list eligible;
  py::dict promotable_by_type;  // per call: the profile and the extra set are fixed meanwhile
  qo::py::LoopSlicer slicer;  // a large tenant is read a slice at a time
  for (py::handle r : records) {
    co_await slicer.Pass();
    py::object type = r.attr("memory_type");
    PyObject* cached = PyDict_GetItemWithError(promotable_by_type.ptr(), type.ptr());
    if (cached == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      // A type qualifies through its profile or through extra_promotable_types. The extra set
      // cannot override _NEVER_PROMOTE, which is tested separately below.
      bool p = qo::py::Truthy(profile_for(type).attr("promotable")) || qo::py::Truthy(extra.attr("__contains__")(type));
      promotable_by_type[type] = py::bool_(p);
      cached = p ? Py_True : Py_False;
    }
    // Comparing pointers is enough because Python has a single True object and the dictionary
    // stores real bools.
    bool promotable = cached == Py_True;
    if (!promotable) continue;
    if (qo::py::Truthy(never.attr("__contains__")(type))) continue;
    if (qo::py::Truthy(r.attr("is_expired")())) continue;
    py::object session = r.attr("session_id");
    bool has_session = !session.is_none() && qo::py::Truthy(session);
    if (!has_session && !sessionless_ok) continue;
    // Records of another tenant are dropped even if the caller passed them in, so a summary is
    // built from the requested tenant's records alone.
    if (!py::object(r.attr("tenant")).equal(tenant)) continue;
    eligible.append(r);
  }
  long review = 0;
  py::list candidates;
  for (py::handle r : eligible) {
    co_await slicer.Pass();
    // Review is tested before confidence, so a record that needs review is counted even if its
    // confidence would have ruled it out as well.
    if (qo::py::Truthy(r.attr("needs_review"))) {
      ++review;
      continue;
    }
    // The minimum is inclusive: a confidence of 0.7 passes a minimum of 0.7. A minimum of None
    // turns the test off.
    if (!min_conf.is_none() && !(py::object(r.attr("confidence_score")) >= min_conf)) continue;
    candidates.append(r);
  }
  // The count travels through the pipeline's state because the return value carries only ids;
  // Execute reads it back for its result.
  St(self).skipped_needs_review = py::int_(review);
  py::dict groups;  // insertion-ordered
  for (py::handle r : candidates) {
    co_await slicer.Pass();
    py::object marker = session_scope ? py::object(r.attr("session_id")) : py::object(r.attr("category"));
    // The user id is part of the key, so records of different users do not end up in one summary
    // even when they share a session or category.
    py::tuple key = py::make_tuple(r.attr("tenant"), r.attr("user_id"), marker);
    if (!groups.contains(key)) groups[key] = py::list();
    // Wrapping the stored value in py::list refers to the same Python list, so the append reaches
    // the group held in the dictionary.
    py::list(groups[key]).append(r);
  }
  long long batch = qo::py::ReadCount(config.attr("min_promotion_batch"), "ConsolidationConfig min_promotion_batch", LLONG_MIN);
  const double base = qo::py::ReadNumber(py::object(profile_for(type_cls.attr("SUMMARY")).attr("base_importance")), "TypeProfile base_importance");
  py::list promoted;
  for (auto item : groups) {
    co_await slicer.Pass();
    py::tuple key = py::reinterpret_borrow<py::tuple>(item.first);
    py::list group = py::reinterpret_borrow<py::list>(item.second);
    // With a batch of 3, a group of 3 goes ahead at once and a group of 2 has to pass
    // _aging_ready. A batch of 1 or less lets each group through, since a group holds at least one
    // record.
    if (static_cast<long>(py::len(group)) < batch) {
      py::object ready = self.attr("_aging_ready")(group);
      if (!qo::py::Truthy(ready)) continue;
    }
    // Sorts oldest first, so the summarizer reads the contents in time order and derived_from
    // lists the ids in that same order. The key normalises the times because naive and aware ones
    // cannot be compared with each other.
    py::list ordered(sorted(group, py::arg("key") = py::cpp_function([](py::handle r) {
                              return LocalNaive(py::reinterpret_borrow<py::object>(r.attr("created_at")));
                            })));
    py::list contents, ids;
    double importance = base;
    for (py::handle r : qo::py::ItemsCopy(ordered)) {
      contents.append(r.attr("content"));
      ids.append(r.attr("id"));
      // The summary takes the highest source score but does not fall below the SUMMARY profile's
      // base: with a base of 0.5, sources of 0.3 and 0.8 give 0.8, while 0.3 and 0.4 give 0.5.
      importance = std::max(importance, Importance(r));
    }
    py::object summarize = St(self).summarizer.attr("summarize")(contents);
    py::object text = co_await qo::py::Await(std::move(summarize));
    // Taken after the summarizer has answered, so a slow summary is dated when its text was ready.
    // Both created_at and updated_at use this one value.
    py::object now = values::LocalNow();
    py::object marker = key[2];
    py::dict metadata;
    metadata[session_scope ? "consolidated_from_session" : "consolidated_from_category"] = marker;
    // Tenant and user come from the group key, which the sources share. The session id is set in
    // session scope only; in category scope the category is kept just in the metadata.
    py::object summary = record_cls(
        py::arg("id") = NewId("sum_"), py::arg("content") = text, py::arg("memory_type") = type_cls.attr("SUMMARY"),
        py::arg("tenant") = key[0], py::arg("version") = 1, py::arg("metadata") = metadata, py::arg("created_at") = now,
        py::arg("updated_at") = now, py::arg("session_id") = session_scope ? marker : py::none(),
        py::arg("user_id") = key[1], py::arg("source_type") = "inferred", py::arg("derived_from") = ids,
        py::arg("importance_score") = importance, py::arg("ttl") = py::none());
    // The summary is stored before its sources are archived. If a later call fails, the sources
    // not yet reached are still active and the summary exists; in the opposite order a failure
    // could leave archived sources with nothing standing in for them.
    py::object store = St(self).write_repo.attr("store")(summary);
    co_await qo::py::Await(std::move(store));
    py::object graph = St(self).graph;
    // Linking also precedes archiving, so an error from the graph ends the step with the summary
    // stored and this group's sources still active.
    if (!graph.is_none()) {
      py::object link = graph.attr("store_record_relationships")(summary, py::arg("tenant") = summary.attr("tenant"));
      co_await qo::py::Await(std::move(link));
    }
    py::object summary_id = summary.attr("id");
    for (py::handle r : qo::py::ItemsCopy(ordered)) {
      co_await slicer.Pass();  // as in dedup: each archive may finish without suspending
      py::object call = self.attr("_archive")(r, "promoted", summary_id);
      co_await qo::py::Await(std::move(call));
      promoted.append(r.attr("id"));
    }
  }
  co_return promoted;
}

// Archives each record whose importance, faded by its age, has dropped below the floor. Types in
// _NEVER_FORGET are passed over before their profile or score is read.
qo::py::Task<py::object> Forget(py::object self, py::object records) {
  py::handle profile_for = qo::py::Imported(qo::py::ImportName::kMemoryProfilesProfileFor);
  py::object never = g_globals.Get("_NEVER_FORGET");
  double floor = *qo::py::ReadScore(Config(self).attr("forget_threshold"), "ConsolidationConfig forget_threshold", false);
  // One reading of the clock serves the whole pass, so records are judged against the same moment
  // however long the awaited writes take.
  py::object now = values::LocalNow();
  py::list forgotten;
  py::dict half_lives;  // per call
  qo::py::LoopSlicer slicer;  // a large tenant is read a slice at a time
  for (py::handle h : qo::py::ItemsCopy(records)) {
    co_await slicer.Pass();
    py::object r = py::reinterpret_borrow<py::object>(h);
    py::object type = r.attr("memory_type");
    if (qo::py::Truthy(never.attr("__contains__")(type))) continue;
    PyObject* cached = PyDict_GetItemWithError(half_lives.ptr(), type.ptr());
    if (cached == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      py::object h = profile_for(type).attr("half_life_days");
      // The dictionary keeps the value alive after the inner `h` goes out of scope, which is what
      // makes the borrowed pointer in `cached` usable below.
      half_lives[type] = h;
      cached = h.ptr();
    }
    // own number: a TypeProfile's half_life_days, checked positive when it was made
    double half_life = py::cast<double>(py::handle(cached));
    // Seconds become days through 86400. A creation time in the future counts as age 0, so the
    // decay cannot raise a score above its stored value.
    double age = std::max(0.0, SecondsBetween(r.attr("created_at"), now) / 86400.0);
    // The factor is exp(-age/half_life). For importance 0.5 and half_life_days 30, an age of 60
    // days gives 0.5 * exp(-2), about 0.068, which stays above a floor of 0.05; 90 days gives 0.5
    // * exp(-3), about 0.025, and the record is archived.
    double effective = Importance(r) * std::exp(-(age / half_life));
    // The comparison is strict, so a record exactly at the floor is kept.
    if (effective < floor) {
      py::object call = self.attr("_archive")(r, "decayed", py::none());
      co_await qo::py::Await(std::move(call));
      forgotten.append(r.attr("id"));
    }
  }
  co_return forgotten;
}

// set(ids), made a slice at a time: the ids of a whole tenant's records.
qo::py::Task<py::object> SetOf(py::object ids) {
  py::set out;
  qo::py::LoopSlicer slicer;
  for (py::handle id : qo::py::ItemsCopy(ids)) {
    qo::py::SetAdd(out, id);
    co_await slicer.Pass();
  }
  co_return out;
}

// Runs the steps in a fixed order, each on what the one before left: active records go to _dedup,
// the survivors to _promote, and those not folded into a summary to _forget. Taking out the
// returned ids in between keeps a record from being archived a second time under another reason.
// The steps are called as Python attributes, so overrides in a subclass take effect.
qo::py::Task<py::object> Execute(py::object self, py::object request) {
  py::object tenant = qo::py::AttrOr(request, "tenant", Py_None);
  // A missing, None or empty tenant is answered before the repository is touched, so a run cannot
  // start without naming whose memory it covers.
  if (tenant.is_none() || !qo::py::Truthy(tenant)) co_return steps::Fail(py::str("tenant is required"), py::str("TENANT_REQUIRED"));
  std::string error, code;
  try {
    py::object find = St(self).read_repo.attr("find_all")(tenant);
    py::object records = co_await qo::py::Await(std::move(find));
    py::list active;
    qo::py::LoopSlicer slicer;  // a large tenant is read a slice at a time
    for (py::handle r : records) {
      co_await slicer.Pass();
      // The steps below do not test these flags again and rely on this filter to keep archived and
      // deleted records out.
      if (!qo::py::Truthy(r.attr("is_archived")) && !qo::py::Truthy(r.attr("is_deleted"))) active.append(r);
    }
    // Cleared before the first step, so a run that fails during deduplication does not leave an
    // earlier run's count on the pipeline.
    St(self).skipped_needs_review = py::int_(0);
    py::object dedup_call = self.attr("_dedup")(active);
    py::object deduplicated = co_await qo::py::Await(std::move(dedup_call));
    py::object gone_ids = co_await SetOf(deduplicated);
    py::set gone = py::reinterpret_borrow<py::set>(gone_ids);
    py::list remaining;
    for (py::handle r : active) {
      co_await slicer.Pass();
      // Matching is by id, so records sharing an id with an archived duplicate are dropped here
      // together.
      if (!gone.contains(r.attr("id"))) remaining.append(r);
    }
    py::object promote_call = self.attr("_promote")(remaining, tenant);
    py::object promoted = co_await qo::py::Await(std::move(promote_call));
    py::object folded_ids = co_await SetOf(promoted);
    py::set folded = py::reinterpret_borrow<py::set>(folded_ids);
    py::list rest;
    for (py::handle r : remaining) {
      co_await slicer.Pass();
      if (!folded.contains(r.attr("id"))) rest.append(r);
    }
    py::object forget_call = self.attr("_forget")(rest);
    py::object forgotten = co_await qo::py::Await(std::move(forget_call));
    py::dict data;
    data["deduplicated"] = deduplicated;
    data["promoted"] = promoted;
    data["forgotten"] = forgotten;
    data["skipped_needs_review"] = St(self).skipped_needs_review;
    // Each list is contained in the next: rest in remaining, remaining in active, active in
    // records. The first three releases therefore give up shared references, and the fetched
    // `records` goes last. Moving the lists gives up this frame's own hold on them.
    co_await steps::ReleaseSliced(std::move(rest));
    co_await steps::ReleaseSliced(std::move(remaining));
    co_await steps::ReleaseSliced(std::move(active));
    co_await steps::ReleaseSliced(std::move(records));
    co_return steps::Ok(data);
  } catch (py::error_already_set& e) {
    // Must come first in the handler: cancellation has to reach the event loop and must not be
    // turned into a failed result.
    qo::py::RethrowUnlessOrdinary();
    error = qo::py::Str(e.value());
    // The code is the exception's class name, so a ValueError from a refused setting is reported
    // as "ValueError" with its message as the error.
    code = qo::py::Str(py::reinterpret_borrow<py::object>(e.type()).attr("__name__"));
  } catch (std::exception& e) {
    // This handler has to follow the one above, because error_already_set is itself a
    // std::exception and would otherwise lose its Python type name. Plain C++ errors have no such
    // name and share one code.
    error = e.what();
    code = "RuntimeError";
  }
  co_return steps::Fail(py::str(error), py::str(code));
}

// ---- binding --------------------------------------------------------------------------------

void Bind(py::module_& m) {
  // Gives g_globals the module whose _NEVER_FORGET and _NEVER_PROMOTE the runs look up by name;
  // the two attributes set below must keep those names.
  g_globals.Set(m);
  m.doc() = "The consolidation pipeline of a tenant's memory: deduplication, promotion into summaries and forgetting.";
  py::handle type = qo::py::Imported(qo::py::ImportName::kMemoryType);
  py::handle frozen = qo::py::Imported(qo::py::ImportName::kBuiltinsFrozenset);
  py::list never_forget;
  for (const char* n : {"PREFERENCE", "SYSTEM", "PROCEDURE"}) never_forget.append(type.attr(n));
  m.attr("_NEVER_FORGET") = frozen(never_forget);
  // The frozenset made above has already copied the list, so SUMMARY joins _NEVER_PROMOTE alone.
  // Summaries are thus not folded into further summaries, but they can still fade and be archived
  // by Forget.
  never_forget.append(type.attr("SUMMARY"));
  m.attr("_NEVER_PROMOTE") = frozen(never_forget);

  // ConsolidationConfig: a plain mutable record, whose age threshold refuses NaN when it is made.
  py::object config_cls = steps::MakeSlotRecord(
      m, "ConsolidationConfig",
      py::make_tuple("dedup_threshold", "dedup_metric", "forget_threshold", "min_promotion_batch",
                     "promotion_min_confidence", "promotion_scope", "promote_sessionless", "extra_promotable_types",
                     "promote_aging_after_seconds"),
      "self, dedup_threshold=0.9, dedup_metric='jaccard', forget_threshold=0.05, min_promotion_batch=3, "
      "promotion_min_confidence=None, promotion_scope='session', promote_sessionless=False, "
      "extra_promotable_types=frozenset(), promote_aging_after_seconds=None",
      "Settings of a consolidation run: the duplicate threshold and metric (\"cosine\" compares embeddings when "
      "both records carry one, anything else compares content tokens), the forgetting floor, the promotion batch "
      "size, minimum confidence, scope (\"session\" or by category), whether sessionless records may be promoted, "
      "extra promotable types and the age that lets a small group be promoted. Made without validation (a NaN "
      "age aside); a run reads the numbers it uses, naming one it refuses.",
      "Every field has a default; give them by position or by name.");
  {
    // The generated initialiser is fetched before it is replaced below; looking it up later would
    // find the wrapper and call it without end. The reference is released on purpose so that the
    // raw pointer captured by the lambda stays valid.
    PyObject* slot_init = py::object(config_cls.attr(qo::py::Name("__init__"))).release().ptr();  // kept for the process
    qo::py::DefEagerFunction(
        config_cls, "__init__",
        py::cpp_function([slot_init](py::object self, py::args args, py::kwargs kwargs) {
          py::handle init(slot_init);
          // The original initialiser runs first, since the check on the next line reads the field
          // it sets and so covers the default as well as values given by position or by name.
          init(self, *args, **kwargs);
          qo::py::ReadTime(self.attr("promote_aging_after_seconds"), "ConsolidationConfig promote_aging_after_seconds", qo::py::kKeptAsGiven);
        }),
        "self, dedup_threshold=0.9, dedup_metric='jaccard', forget_threshold=0.05, min_promotion_batch=3, "
        "promotion_min_confidence=None, promotion_scope='session', promote_sessionless=False, "
        "extra_promotable_types=frozenset(), promote_aging_after_seconds=None",
        "Every field has a default; give them by position or by name. Made without validation (a NaN age "
        "aside, refused with ValueError); a run reads the numbers it uses, naming one it refuses.");
  }

  // MemoryPipeline is a real base class here, so the abstract `execute` must be supplied and the
  // class finished below before instances can be made.
  py::tuple bases = py::make_tuple(qo::py::Imported(qo::py::ImportName::kMemoryPipeline));
  py::object cls = qo::py::MakeStateClass<ConsolidationState, &ConsolidationState::read_repo,
                                          &ConsolidationState::write_repo, &ConsolidationState::config,
                                          &ConsolidationState::summarizer, &ConsolidationState::graph,
                                          &ConsolidationState::skipped_needs_review>(
      m, "ConsolidationPipeline",
      "The pipeline of the \"consolidate\" operation. One run over a tenant's active records archives "
      "near-duplicates (reason \"duplicate\"), folds large enough or old enough groups of promotable records into "
      "summary records (reason \"promoted\") and archives records whose decayed importance is below the floor "
      "(reason \"decayed\"). Nothing is deleted. A failure ends the run as a failed result; writes made before it "
      "stay (the next run starts from the store's state).",
      bases);
  qo::py::DefEagerFunction(cls, "__init__",
                   py::cpp_function([](py::object self, py::object read_repo, py::object write_repo, py::object cfg,
                                       py::object summarizer, py::object graph) {
                     ConsolidationState st;
                     st.read_repo = std::move(read_repo);
                     st.write_repo = std::move(write_repo);
                     // The default is created per pipeline when the argument is None, so two
                     // pipelines made without a config do not share one mutable record.
                     if (cfg.is_none())
                       cfg = py::reinterpret_borrow<py::object>(
                           qo::py::Imported(qo::py::ImportName::kConsolidationConfig))();
                     st.config = std::move(cfg);
                     if (summarizer.is_none())
                       summarizer = qo::py::Imported(qo::py::ImportName::kExtractiveSummarizer)();
                     st.summarizer = std::move(summarizer);
                     st.graph = std::move(graph);
                     // Gives the field a number before any run, so reading _skipped_needs_review
                     // on a new pipeline yields 0.
                     st.skipped_needs_review = py::int_(0);
                     qo::py::InitState(self, std::move(st));
                   }),
                   "self, read_repo, write_repo, config=None, summarizer=None, graph=None",
                   "`read_repo` offers find_all, `write_repo` store and update; `config` defaults to "
                   "ConsolidationConfig(), `summarizer` to ExtractiveSummarizer(); `graph` is optional.");
  namespace ms = ::qo::mod::memory::state;
  ms::Field(cls, "_read_repo", &ConsolidationState::read_repo, "Where the tenant's records are read (find_all).");
  ms::Field(cls, "_write_repo", &ConsolidationState::write_repo, "Where summaries are stored and archived records updated.");
  ms::Field(cls, "_config", &ConsolidationState::config, "The ConsolidationConfig of every run.");
  ms::Field(cls, "_summarizer", &ConsolidationState::summarizer, "The summarizer of promoted groups.");
  ms::Field(cls, "_graph", &ConsolidationState::graph, "The memory graph that links summaries to their sources, or None.");
  ms::Field(cls, "_skipped_needs_review", &ConsolidationState::skipped_needs_review,
            "How many eligible records the latest promotion step left for review.");
  qo::py::DefPlainProperty(
      cls, "name",
      qo::py::MakeEagerFunction(py::cpp_function([](py::object) { return steps::Operation("CONSOLIDATE"); }), "name",
                                "ConsolidationPipeline.name", "quarlo.memory.pipeline.consolidate", "self",
                                "The operation: MemoryOperation.CONSOLIDATE."),
      nullptr);  // the getter's docstring is the property's
  qo::py::DefAsync(cls, "execute", &Execute, "self, request",
                   "Consolidates the request's tenant. Success data: \"deduplicated\", \"promoted\", \"forgotten\" "
                   "(id lists) and \"skipped_needs_review\"; an empty tenant fails with TENANT_REQUIRED; any other "
                   "error fails with its text and type name.");
  // The abstract base's set of abstract methods is fixed at class creation; recompute it now that `execute` is
  // defined.
  qo::py::FinishAbstractClass(cls);
  // The names bound from here on are part of the control flow: Execute looks up _dedup, _promote
  // and _forget on `self`, and the steps look up _archive and _aging_ready. Renaming one means
  // changing the string at its call as well.
  qo::py::DefAsync(cls, "_dedup", &Dedup, "self, records", "Archives near-duplicates; their ids in archiving order.");
  qo::py::DefEagerFunction(cls, "_similarity", py::cpp_function(&Similarity), "self, a, b", "Similarity of two records.");
  py::handle staticmethod = qo::py::Imported(qo::py::ImportName::kBuiltinsStaticmethod);
  // Bound as a static method, so it takes two texts and no pipeline. Both arguments go through
  // str(), so values that are not text are compared by their string form.
  cls.attr("_jaccard") = staticmethod(qo::py::MakeEagerFunction(
      py::cpp_function([](py::object a, py::object b) { return Jaccard(qo::py::Str(a), qo::py::Str(b)); }), "_jaccard",
      "ConsolidationPipeline._jaccard", "quarlo.memory.pipeline.consolidate", "a, b",
      "Jaccard similarity of the token sets of two texts; 0.0 when either has none."));
  cls.attr("_pick") = staticmethod(qo::py::MakeEagerFunction(py::cpp_function(&Pick), "_pick", "ConsolidationPipeline._pick",
                                                     "quarlo.memory.pipeline.consolidate", "a, b",
                                                     "(keep, lose): higher importance, then later creation; a on a tie."));
  qo::py::DefAsync(cls, "_promote", &Promote, "self, records, tenant",
                   "Folds promotable groups into summaries; the archived source ids.");
  qo::py::DefEagerFunction(cls, "_aging_ready", py::cpp_function(&AgingReady), "self, group",
                   "Whether a small group's oldest record is older than the aging threshold.");
  qo::py::DefAsync(cls, "_forget", &Forget, "self, records", "Archives faded records; their ids.");
  qo::py::DefAsync(cls, "_archive", &Archive, "self, record, reason, superseded_by=None",
                   "Marks a record archived with its reason (and successor) and writes it back.");
  m.attr("__all__") = py::make_tuple("ConsolidationConfig", "ConsolidationPipeline");
}

}  // namespace qo::mod::memory::pipeline::consolidate

namespace qo::modules {
void BindMemoryPipelineConsolidate(pybind11::module_& m) { qo::mod::memory::pipeline::consolidate::Bind(m); }
}  // namespace qo::modules
