// quarlo.memory.pipeline.search: SearchPipeline, the read path of long-term memory (plan, learned
// weights, retrieval, associative expansion, the caller's access check, rerank, result gates, the
// selection gate or the top_k cut, compression, the page and its score report), with its
// read-repository adapter, the result gates and their once-per-process warnings.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/pipeline/search.hpp"

#include "quarlo/memory/pipeline/steps.hpp"
#include "quarlo/memory/selection.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::pipeline::search {

namespace py = pybind11;
namespace mstate = ::qo::mod::memory::state;
namespace selection = ::qo::mod::memory::selection;

// The pipeline's collaborators, as the constructor settled them.
struct SearchState {
  // Init fills in defaults for planner, strategy and compressor, so those are usable on each run.
  // reranker, graph, policy_store and selector may be Python None, and Run tests each of them
  // before use.
  py::object read_repo, planner, strategy, reranker, compressor, graph, policy_store, selector;
};

// The read repository the adapter forwards to.
struct AdapterState {
  py::object read_repo;
};


// Returns an owned reference, so the adapter's reads keep the repository alive while they are
// suspended.
py::object AdaptedRepo(py::handle self) { return mstate::Of<AdapterState>(self).read_repo; }

py::handle ReadAdapterClass() { return qo::py::Imported(qo::py::ImportName::kReadRepositoryAdapter); }

// Unwraps an adapter for code that was handed one but needs the repository behind it.
py::object AdaptedRepository(py::handle adapter) { return AdaptedRepo(adapter); }


// The logger shares the module's name; the warnings and the module's own logger both use this
// constant.
constexpr char kLogger[] = "quarlo.memory.pipeline.search";

// Python's own `a >= b`, so any comparable objects will do. A comparison that raises gives -1,
// which must be rethrown here rather than read as false. Comparing with NaN gives false.
bool GreaterEqual(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GE);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// ---- warnings

void WarnPostFilterEmptied(py::object name, py::object value, py::object candidates) {
  // The set lives in a module attribute created by Bind, which makes "once" hold for the process
  // and not for one pipeline. Its key is the filter's name without the value.
  py::set warned = py::reinterpret_borrow<py::set>(qo::py::Imported(qo::py::ImportName::kMemorySearchWarnedPostFilter));
  if (warned.contains(name)) return;
  qo::py::SetAdd(warned, name);
  qo::py::LogWarning(kLogger,
      "Filter %s=%r removed EVERY one of the %d candidates this query retrieved, so the empty result comes from the "
      "filter and not from the corpus. These predicates are POST-filters over the records stage-one retrieval "
      "already surfaced for the query text \u2014 none is pushed into the backend \u2014 so a matching record that "
      "ranks below the retrieved window is never seen by them. If you meant 'every record matching this filter' "
      "rather than 'the matching ones among the most relevant', raise `limit`. Reported once per filter per "
      "process, so other values of %s will empty silently; the filtering is unchanged.",
      name, value, candidates, name);
}

// Reports once for each pair of strategy and threshold: min_score 0.5 under one strategy and again
// under another gives two warnings, a repeat of either gives none. `best` is the highest score
// that was refused.
void WarnMinScoreEmptied(py::object strategy, py::object threshold, py::object best) {
  // A strategy given as an enum member is named by its `value`, and anything without one by its
  // str(), so both forms of the same strategy share a key.
  py::object value = qo::py::AttrOr(strategy, "value", Py_None);
  py::str name = value.is_none() ? py::str(strategy) : py::str(value);
  py::tuple key = py::make_tuple(name, py::float_(threshold));
  py::set warned = py::reinterpret_borrow<py::set>(qo::py::Imported(qo::py::ImportName::kMemorySearchWarnedMinScore));
  if (warned.contains(key)) return;
  qo::py::SetAdd(warned, key);
  qo::py::LogWarning(kLogger,
      "min_score=%s removed EVERY candidate for strategy %r, whose best score on this query was %.4f. min_score is "
      "compared against the raw strategy score, and those scales differ per strategy: 'rrf' fuses by reciprocal rank "
      "so its whole range sits near zero, while 'semantic' is a cosine approaching one. A threshold carried over from "
      "another strategy silently empties every search \u2014 compare it against the best score above, not against a "
      "value that worked elsewhere. Reported once per (strategy, min_score) per process; the gate is unchanged.",
      threshold, name, best);
}

// Reports, once per entry type, a hit whose selection features cannot be assembled (`error`).
void WarnFeatureless(py::handle result, py::object error) {
  // A hit without an entry is counted under the type name of None, so reporting it does not itself
  // fail.
  py::object entry = qo::py::AttrOr(result, "entry", Py_None);
  py::str name = py::type::handle_of(entry).attr(qo::py::Name("__name__"));
  py::set warned =
      py::reinterpret_borrow<py::set>(qo::py::Imported(qo::py::ImportName::kMemorySearchWarnedFeatureless));
  if (!warned.contains(name)) {
    qo::py::SetAdd(warned, name);
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{error},
        "could not assemble selection features for a %s entry; the hit is returned without them and cannot be "
        "trained on. Reported once per entry type per process.",
        name);
  }
}

// Builds the features of a single hit and treats them as optional: a failure costs the hit its
// features, not the search its answer. RethrowUnlessOrdinary comes first in the handler, so the
// exceptions it passes on are neither logged nor swallowed.
py::object FeaturesOrNone(py::object result, py::object candidates) {
  py::handle build = qo::py::Imported(qo::py::ImportName::kMemorySelectionBuildFeatures);
  try {
    return build(result, candidates);
  } catch (py::error_already_set& e) {
    qo::py::RethrowUnlessOrdinary();
    WarnFeatureless(result, e.value());
    return py::none();
  }
}

// FeaturesOrNone of the hits of one page, all among the same candidates: the candidates' scores
// and ids are read once, on the first hit that needs them, rather than once per hit.
class PageFeatures {
 public:
  // Stores the handle without reading it; the candidates are not touched until the first call of
  // Of, so a page whose hits all have features from the selector does not pay for the view.
  explicit PageFeatures(py::handle candidates) : candidates_(candidates) {}

  // Gives the features of one hit, or None with a warning. Two kinds of failure are kept apart:
  // one in reading the candidates affects all hits of the page, one in the hit itself affects that
  // hit alone.
  py::object Of(py::object result) {
    try {
      if (!read_) {
        // Set before the attempt, so a failed read is not tried again. With ten hits and
        // unreadable candidates, ViewOf runs once and the ten calls each answer None.
        read_ = true;
        try {
          view_ = selection::ViewOf(candidates_);
        } catch (...) {
          qo::py::RethrowUnlessOrdinary();
          // Keeps the exception object itself, because the handler ends here while later hits
          // still need the error for their warning.
          view_error_ = qo::py::ExceptionObject(::qo::py::CurrentError());
        }
      }
      // Warns for each hit, but WarnFeatureless logs only the first of each entry type.
      if (view_error_) {
        WarnFeatureless(result, view_error_);
        return py::none();
      }
      // The clock is read per hit, so any time-dependent feature is measured at the moment its own
      // hit is handled.
      return selection::Features(result, view_, ::qo::mod::memory::values::LocalNow());
    } catch (...) {
      qo::py::RethrowUnlessOrdinary();
      WarnFeatureless(result, qo::py::ExceptionObject(::qo::py::CurrentError()));
      return py::none();
    }
  }

 private:
  py::handle candidates_;  // held by the caller for the page's lifetime
  // Whether a read was attempted, not whether it succeeded.
  bool read_ = false;
  selection::ListView view_;
  // Null until ViewOf fails; being non-null is what marks the view as unusable.
  py::object view_error_;
};

// ---- gates

py::list Narrow(py::list results, py::object name, py::object value, py::handle keep) {
  // An empty input is returned at once, so a filter is not blamed for a list that an earlier gate
  // or the retrieval had already emptied.
  if (py::len(results) == 0) return results;
  py::list kept;
  // Walks a copy because `keep` is a Python callable and could change the list while it runs.
  for (py::handle h : qo::py::ItemsCopy(results)) {
    if (qo::py::Truthy(keep(h))) kept.append(h);
  }
  // Passes the number of hits this filter received, not the number first retrieved.
  if (py::len(kept) == 0) WarnPostFilterEmptied(name, value, py::int_(py::len(results)));
  return kept;
}

// The returned predicate owns `name` and `floor`, so it can outlive this call. An absent attribute
// reads as 0.0: such a record passes a floor of 0 and fails a floor of 0.1.
py::object AtLeast(py::object attribute, py::object floor) {
  py::str name(attribute);
  return py::cpp_function([name, floor](py::object hit) {
    py::object value = qo::py::AttrOr(hit.attr(qo::py::Name("entry")), name.ptr(), py::float_(0.0));
    return GreaterEqual(value, floor);
  });
}

// The gate of one of the query's record floors, when it is set: read as the score floor is read (a
// bool, text or NaN refused naming the field, `what`), before any record's score is compared with it.
py::list NarrowAtLeast(py::list hits, py::handle query, const char* field, const char* attribute, const char* what) {
  py::object floor = qo::py::AttrOr(query, field, Py_None);
  if (floor.is_none()) return hits;
  // Dereferencing the optional depends on the None test above. The comparison uses the converted
  // number, while the warning shows the floor as the caller gave it.
  py::float_ bound(*qo::py::ReadScore(floor, what, false));
  return Narrow(hits, py::str(field), floor, AtLeast(py::str(attribute), bound));
}

// Runs the gates one after another, each on the survivors of the one before, so the filter named
// in a warning is the one that removed the last remaining hits. The score and lifecycle gates
// apply to any search; the others need a query that sets them.
py::list ApplyGates(py::list hits, py::handle plan, py::handle query) {
  py::handle lifecycle = qo::py::Imported(qo::py::ImportName::kLifecycleState);
  py::object min_score = plan.attr(qo::py::Name("min_score"));
  qo::py::ReadScore(min_score, "min_score", true);  // NaN would keep nothing, text fail mid-walk
  if (!min_score.is_none()) {
    py::list kept;
    // Tracks the highest score for the warning only. With min_score 0.5 and scores 0.2 and 0.4,
    // nothing is kept and `best` ends at 0.4.
    py::object best = py::none();
    for (py::handle h : qo::py::ItemsCopy(hits)) {
      py::object s = h.attr(qo::py::Name("score"));
      if (best.is_none() || !GreaterEqual(best, s)) best = s;
      if (GreaterEqual(s, min_score)) kept.append(h);
    }
    // Must come before `hits` is replaced, since the test compares the list before the gate with
    // the list after it.
    if (py::len(hits) > 0 && py::len(kept) == 0) WarnMinScoreEmptied(plan.attr(qo::py::Name("strategy")), min_score, best);
    hits = kept;
  }
  // Drops quarantined, archived and deleted records whatever the query says. Emptying the list
  // here gives no warning, because this is not a filter the caller chose.
  py::object quarantined = lifecycle.attr(qo::py::Name("QUARANTINED"));
  py::list live;
  for (py::handle h : qo::py::ItemsCopy(hits)) {
    py::object r = h.attr(qo::py::Name("entry"));
    if (qo::py::AttrOr(r, "lifecycle", Py_None).equal(quarantined)) continue;
    if (qo::py::Truthy(qo::py::AttrOr(r, "is_archived", Py_False)) || qo::py::Truthy(qo::py::AttrOr(r, "is_deleted", Py_False))) continue;
    live.append(h);
  }
  hits = live;
  // Without a query there are no post-filters to read, and the first two gates are the whole
  // check.
  if (query.is_none()) return hits;
  // A record lacking `is_confirmed` counts as unconfirmed and is dropped.
  if (qo::py::Truthy(qo::py::AttrOr(query, "verified_only", Py_False))) {
    hits = Narrow(hits, py::str("verified_only"), py::bool_(true), py::cpp_function([](py::object h) {
                    return qo::py::Truthy(qo::py::AttrOr(h.attr(qo::py::Name("entry")), "is_confirmed", Py_False));
                  }));
  }
  py::object category = qo::py::AttrOr(query, "category", Py_None);
  // Only non-empty text sets this gate; None, "" or a value of another type leaves the hits as
  // they are.
  if (!category.is_none() && PyUnicode_Check(category.ptr()) && py::len(category) > 0) {
    hits = Narrow(hits, py::str("category"), category, py::cpp_function([category](py::object h) {
                    return qo::py::AttrOr(h.attr(qo::py::Name("entry")), "category", py::str("")).equal(category);
                  }));
  }
  py::object tags = qo::py::AttrOr(query, "tags", Py_None);
  if (!tags.is_none() && py::len(tags) > 0) {
    // A set, so repeated tags count once. A record must hold all of them: for wanted tags a and b,
    // a record with a, b and c stays and one with only a goes.
    py::set wanted(tags);
    hits = Narrow(hits, py::str("tags"), tags, py::cpp_function([wanted](py::object h) {
                    // Read for the test alone: a record holding no tags list keeps none.
                    py::object have = qo::py::PeekAttrOr(h.attr(qo::py::Name("entry")), "tags", Py_None);
                    py::set s = have.is_none() ? py::set() : py::set(have);
                    for (py::handle t : wanted) {
                      if (!s.contains(t)) return false;
                    }
                    return true;
                  }));
  }
  // The three floors narrow in turn, so a record has to meet each one that is set; a floor that is
  // absent or None changes nothing.
  hits = NarrowAtLeast(hits, query, "min_confidence", "confidence_score", "MemorySearchQuery min_confidence");
  hits = NarrowAtLeast(hits, query, "min_importance", "importance_score", "MemorySearchQuery min_importance");
  hits = NarrowAtLeast(hits, query, "min_quality", "quality_score", "MemorySearchQuery min_quality");
  if (qo::py::Truthy(qo::py::AttrOr(query, "exclude_inferred", Py_False))) {
    hits = Narrow(hits, py::str("exclude_inferred"), py::bool_(true), py::cpp_function([](py::object h) {
                    // A record without `source_type` compares as "" and is kept; only the exact
                    // text "inferred" is dropped.
                    return !qo::py::AttrOr(h.attr(qo::py::Name("entry")), "source_type", py::str("")).equal(py::str("inferred"));
                  }));
  }
  return hits;
}

// ---- adapter

qo::py::Task<py::object> AdapterFind(py::object self, py::object plan, py::object policy) {
  // Forwards to the repository's `find` unchanged. The parameters are held by value, so plan and
  // policy stay alive while the read is suspended.
  py::object call = AdaptedRepo(self).attr(qo::py::Name("find"))(plan, policy);
  py::object r = co_await qo::py::Await(std::move(call));
  co_return r;
}
// The read repository's find_candidates where it stands for its find (the class that gives it gives
// find too, or inherits it), else its find: a repository without find_candidates, or a subclass that
// overrides find alone, is read through find.
qo::py::Task<py::object> AdapterFindCandidates(py::object self, py::object plan, py::object policy) {
  py::object repo = AdaptedRepo(self);
  py::object candidates = qo::py::OptionalOperationFits(repo, "find_candidates", {"find"})
                              ? qo::py::AttrOr(repo, "find_candidates", Py_None)
                              : py::object(py::none());
  // Both methods are called with the same arguments, so a strategy need not know which of them
  // answered.
  py::object call = candidates.is_none() ? repo.attr(qo::py::Name("find"))(plan, policy) : candidates(plan, policy);
  py::object r = co_await qo::py::Await(std::move(call));
  co_return r;
}
qo::py::Task<py::object> AdapterSearchSemantic(py::object self, py::object embedding, py::object plan,
                                               py::object policy) {
  // The embedding goes first, ahead of the plan and policy that the other two reads begin with.
  py::object call = AdaptedRepo(self).attr(qo::py::Name("search_semantic"))(embedding, plan, policy);
  py::object r = co_await qo::py::Await(std::move(call));
  co_return r;
}

// ---- associative expansion

qo::py::Task<py::object> ExpandAssociative(py::object self, py::object results, py::object plan, py::object tenant) {
  const SearchState& st = mstate::Of<SearchState>(self);
  // Copied out of the state before the first await, so the expansion goes on with the same graph
  // and repository whatever happens to the pipeline's fields meanwhile.
  py::object graph = st.graph, repo = st.read_repo;
  py::set seen;
  // Filled from all results, not just the seeds, so a neighbour that retrieval already found keeps
  // its own score and is not added a second time.
  for (py::handle h : qo::py::ItemsCopy(results)) qo::py::SetAdd(seen, h.attr(qo::py::Name("entry")).attr(qo::py::Name("id")));
  // A new list, so the caller's results are not extended in place.
  py::list expanded = qo::py::Steal<py::list>(PySequence_List(results.ptr()));
  // A depth of 0 or below becomes 1, so the expansion looks at least one hop far.
  long long depth = std::max<long long>(qo::py::ReadCount(plan.attr(qo::py::Name("graph_depth")), "graph_depth", qo::py::kNoFloor), 1);
  py::object label = plan.attr(qo::py::Name("strategy"));
  py::handle breakdown_cls = qo::py::Imported(qo::py::ImportName::kScoreBreakdown);
  py::handle result_cls = qo::py::Imported(qo::py::ImportName::kRetrievalResult);
  // Seeds are the first three results in their given order; a shorter list simply gives fewer, as
  // slicing stops at its end.
  py::list seeds = qo::py::Steal<py::list>(PySequence_GetSlice(results.ptr(), 0, 3));
  for (py::handle seed_h : seeds) {
    py::object seed = py::reinterpret_borrow<py::object>(seed_h);
    py::object seed_id = seed.attr(qo::py::Name("entry")).attr(qo::py::Name("id"));
    py::object call = graph.attr(qo::py::Name("traverse"))(seed_id, py::arg("depth") = depth, py::arg("tenant") = tenant);
    py::object reached = co_await qo::py::Await(std::move(call));
    // Hop counts of the new ids this seed reached, in the order reached. Ids already seen are left
    // out, so they are not fetched again.
    py::dict hop_by_id;
    for (py::handle mapping : reached) {
      py::object id = mapping["id"];
      if (seen.contains(id)) continue;
      // A mapping without a depth counts as one hop away.
      py::object hop = py::reinterpret_borrow<py::object>(mapping).attr(qo::py::Name("get"))("depth", 1);
      hop_by_id[id] = hop;
    }
    if (py::len(hop_by_id) == 0) continue;
    py::list wanted;
    for (auto item : hop_by_id) wanted.append(item.first);
    // One read for all neighbours of the seed, instead of one per record.
    py::object batch_call = repo.attr(qo::py::Name("get_batch"))(wanted, py::arg("tenant") = tenant);
    py::object batch = co_await qo::py::Await(std::move(batch_call));
    for (py::handle rec : batch) {
      // None entries in the batch are passed over, so an id without a record adds nothing.
      if (rec.is_none()) continue;
      if (qo::py::Truthy(qo::py::AttrOr(rec, "is_archived", Py_False)) || qo::py::Truthy(qo::py::AttrOr(rec, "is_deleted", Py_False))) continue;
      // Checks the tenant on the record itself, although both calls above were already given it,
      // so a record of another tenant is not added even if one of them returns it.
      if (!py::object(rec.attr(qo::py::Name("tenant"))).equal(tenant)) continue;
      py::object id = rec.attr(qo::py::Name("id"));
      // Marks the record as taken, so a later seed that also reaches it is ignored: its score
      // comes from the first seed to bring it in, not from the nearest one.
      qo::py::SetAdd(seen, id);
      // Expects the record to carry one of the ids asked for; any other id raises KeyError and
      // ends the search as a failure. The hop then halves the seed's score per step: a seed at 0.8
      // reached over 2 hops gives 0.8 x 0.25 = 0.2.
      py::object hop = hop_by_id[id];
      // own number: the hop count this expansion gave
      double damping = std::pow(0.5, py::cast<double>(hop));
      // own number: the seed result's score, the search's own
      double score = py::cast<double>(seed.attr(qo::py::Name("score"))) * damping;
      // Only the total is given, since the score is inherited from the seed rather than measured
      // against the query.
      py::object bd = breakdown_cls(py::arg("total") = score);
      // Marks the hit as reached through the graph, naming the seed and the distance, so it can be
      // told from a retrieved one that carries the same strategy label.
      py::dict meta;
      meta["associative"] = true;
      meta["via"] = seed_id;
      meta["hop"] = hop;
      expanded.append(result_cls(rec, score, label, bd, meta));
    }
  }
  py::handle sorted = qo::py::Imported(qo::py::ImportName::kBuiltinsSorted);
  // The score is negated so that an ascending sort puts the highest first. The sort is stable and
  // neighbours were appended last, so at equal scores a retrieved hit stays ahead of a neighbour.
  py::object key = py::cpp_function([](py::object h) {
    // own number: a result's score, the search's own
    return py::float_(-py::cast<double>(h.attr(qo::py::Name("score"))));
  });
  co_return sorted(expanded, py::arg("key") = key);
}

// ---- the pipeline

py::dict ContextMap(py::handle context, py::handle query) {
  // Gathers what the planner needs from the caller's context and the query into one dict, and
  // refuses bad numbers on the way. Run calls it before any collaborator, so a bad number fails
  // the search before a repository is read.
  py::dict ctx;
  if (!context.is_none()) {
    for (const char* f : {"tenant_id", "user_id", "session_id", "organization_id", "permissions", "scope_user"}) {
      // The default is a null handle, not None, so the two cases differ: an attribute holding None
      // is copied as None, an absent one leaves its key out.
      py::object v = qo::py::AttrOr(context, f, py::handle());
      if (v) ctx[f] = v;
    }
  }
  // The query's numbers, read here where the search reads them (a field may be set after the query
  // was made) and refused naming the field: the page size a count >= 0 (past 64 bits the largest,
  // None every hit), the score floor and the record floors any number but NaN, the depth any int
  // (below 1 it walks one hop, as a plan's depth does).
  py::object limit = query.attr(qo::py::Name("limit"));
  const std::optional<long long> top_k = qo::py::ReadCount(limit, "MemorySearchQuery limit", 0, true);
  // Set even when there is no limit, with None standing for every hit. min_score and graph_depth
  // differ: they are left out when the query does not set them.
  ctx["top_k"] = top_k ? py::object(py::int_(*top_k)) : py::object(py::none());
  py::object min_score = query.attr(qo::py::Name("min_score"));
  if (auto floor = qo::py::ReadScore(min_score, "MemorySearchQuery min_score", true)) ctx["min_score"] = py::float_(*floor);
  // The record floors are refused here too, where the search begins, so that a floor of no kind fails
  // the search whatever it finds; the gates read them again (a query of another type may lack them).
  (void)qo::py::ReadScore(qo::py::AttrOr(query, "min_confidence", Py_None), "MemorySearchQuery min_confidence", true);
  (void)qo::py::ReadScore(qo::py::AttrOr(query, "min_importance", Py_None), "MemorySearchQuery min_importance", true);
  (void)qo::py::ReadScore(qo::py::AttrOr(query, "min_quality", Py_None), "MemorySearchQuery min_quality", true);
  py::object depth = query.attr(qo::py::Name("graph_depth"));
  if (auto hops = qo::py::ReadCount(depth, "MemorySearchQuery graph_depth", LLONG_MIN, true)) ctx["graph_depth"] = py::int_(*hops);
  if (!py::object(query.attr(qo::py::Name("memory_type"))).is_none()) {
    // The query names a single type, while the planner's key holds a list, so the one value is
    // wrapped.
    py::list types;
    types.append(query.attr(qo::py::Name("memory_type")));
    ctx["types"] = types;
  }
  py::handle datetime = qo::py::Imported(qo::py::ImportName::kDatetimeDatetime);
  // Pairs of the query's field name and the planner's key for the same bound.
  const char* pairs[][2] = {{"created_after", "after"}, {"created_before", "before"}};
  for (auto& p : pairs) {
    py::object v = query.attr(p[0]);
    if (v.is_none()) continue;
    // A datetime is written in ISO form; any other value, such as text the caller already
    // formatted, passes through str().
    ctx[p[1]] = py::isinstance(v, datetime) ? py::object(v.attr(qo::py::Name("isoformat"))()) : py::object(py::str(v));
  }
  return ctx;
}

// Plans, retrieves, widens, checks access, reranks, gates, cuts, compresses and reports. The order
// matters: the access check follows the expansion so that graph neighbours are checked too, and
// the gates come before the cut so that top_k counts only hits that passed them.
qo::py::Task<py::object> Run(py::object self, py::object request) {
  py::handle policy_cls = qo::py::Imported(qo::py::ImportName::kMemoryPolicy);
  py::handle paginated = qo::py::Imported(qo::py::ImportName::kPaginatedResult);
  py::handle result_cls = qo::py::Imported(qo::py::ImportName::kMemoryPipelinePipelineResult);
  py::handle names = qo::py::Imported(qo::py::ImportName::kFEATURENAMES);
  py::object query = request.attr(qo::py::Name("query"));
  py::object context = request.attr(qo::py::Name("context"));
  py::dict ctx = ContextMap(context, query);
  py::object text = query.attr(qo::py::Name("text"));
  const SearchState st = mstate::Of<SearchState>(self);  // a copy: the run keeps its collaborators
  py::object plan_call = st.planner.attr(qo::py::Name("plan"))(text, ctx);
  // MaybeAwait accepts a planner whose `plan` is asynchronous as well as one that answers
  // directly.
  py::object plan = co_await qo::py::MaybeAwait(std::move(plan_call));
  py::object tenant = context.attr(qo::py::Name("tenant_id"));
  py::object store = st.policy_store;
  if (!store.is_none()) {
    py::object call = store.attr(qo::py::Name("get_scoring_policy"))(tenant);
    py::object learned = co_await qo::py::Await(std::move(call));
    // When the plan's metadata is a real dict, py::dict refers to that same dict and not to a
    // copy, so the assignment reaches the plan. It has to happen before `retrieve`, which is
    // handed the plan.
    if (!learned.is_none() && qo::py::Truthy(learned)) py::dict(plan.attr(qo::py::Name("metadata")))["scoring_policy"] = learned;
  }
  py::object user = qo::py::AttrOr(context, "user_id", Py_None);
  py::object scoped = steps::ScopedUser(context);
  // Limits retrieval to the tenant, and to `scoped` where there is one; `user` is used separately
  // for the check on each hit below.
  py::object policy = policy_cls.attr(qo::py::Name("for_tenant"))(tenant, py::arg("user") = scoped);
  py::object reranker = st.reranker;
  // Without a reranker the plan must not announce one, and this is settled before the strategy
  // sees the plan.
  if (reranker.is_none()) py::setattr(plan, "rerank", py::bool_(false));
  py::handle adapter_cls = qo::py::Imported(qo::py::ImportName::kReadRepositoryAdapter);
  // The strategy receives this wrapper instead of the repository itself, so what it is handed
  // offers just the three read operations. A new one is made for each search.
  py::object adapter = adapter_cls(st.read_repo);
  py::object retrieve_call = st.strategy.attr(qo::py::Name("retrieve"))(plan, policy, adapter);
  py::object hits = co_await qo::py::Await(std::move(retrieve_call));
  // The hits' gates, cut, compression and score report run on the loop's slice clock: searches
  // whose hits arrive together share the loop's passes.
  qo::py::LoopSlicer slicer;
  co_await slicer.Pass();
  if (!st.graph.is_none() && py::len(hits) > 0) {
    // Called through the Python attribute rather than directly, so a subclass that overrides the
    // method is respected. Skipped for an empty list, which has no seeds.
    py::object call = self.attr(qo::py::Name("_expand_associative"))(hits, plan, tenant);
    py::object widened = co_await qo::py::Await(std::move(call));
    hits = widened;
  }
  // Access: another user's records never leave the pipeline, whatever retrieval surfaced.
  py::list visible;
  for (py::handle h : qo::py::ItemsCopy(hits)) {
    if (steps::VisibleTo(h.attr(qo::py::Name("entry")), user)) visible.append(h);
  }
  hits = visible;
  // Needs both a reranker and the plan's consent, since a planner may turn reranking off for a
  // query. The hits have passed the access check by now, so the reranker is given only records
  // visible to the caller.
  if (!reranker.is_none() && qo::py::Truthy(plan.attr(qo::py::Name("rerank")))) {
    py::object call = reranker.attr(qo::py::Name("rerank"))(text, hits);
    py::object reranked = co_await qo::py::Await(std::move(call));
    hits = reranked;
  }
  // Kept under its own name because it is used twice: as the input of the cut and later as the set
  // against which each hit's features are computed.
  py::list candidates = ApplyGates(py::list(hits), plan, query);
  // Features by record id, filled by the selector when there is one; otherwise it stays empty and
  // PageFeatures supplies them.
  py::dict scored;
  py::object selector = st.selector;
  py::object top_k = plan.attr(qo::py::Name("top_k"));
  if (selector.is_none()) {
    // The same as candidates[:top_k]. A top_k of None keeps the whole list, and 10 on a list of 4
    // keeps the 4.
    py::object slice = qo::py::Steal(PySlice_New(Py_None, top_k.ptr(), Py_None));
    hits = qo::py::Steal(PyObject_GetItem(candidates.ptr(), slice.ptr()));
  } else {
    // The selector decides which hits stay and also returns the features it judged them by, so the
    // report shows those instead of computing them anew.
    py::tuple pair = selector.attr(qo::py::Name("select_with_features"))(candidates, top_k);
    hits = pair[0];
    scored = pair[1];
  }
  // Runs on the hits that survived the cut and may return a different list, so the page and the
  // report are both built from its answer.
  py::object compress_call = st.compressor.attr(qo::py::Name("compress"))(hits, plan.attr(qo::py::Name("budget")));
  py::object compressed = co_await qo::py::Await(std::move(compress_call));
  hits = compressed;
  py::list items;
  for (py::handle h : qo::py::ItemsCopy(hits)) items.append(h.attr(qo::py::Name("entry")));
  py::object page = paginated(items, py::none(), false, py::len(items));
  py::list feature_names(py::reinterpret_borrow<py::object>(names));
  // Given the gated candidates and not the final hits, so a hit's features relate it to everything
  // it competed with, including hits lost to the cut or the compression.
  PageFeatures features(candidates);
  // Built from the same hits in the same order as `items`, so entry n of the report describes
  // record n of the page.
  py::list report;
  for (py::handle h : qo::py::ItemsCopy(hits)) {
    py::dict entry;
    entry["score"] = h.attr(qo::py::Name("score"));
    py::object bd = qo::py::AttrOr(h, "breakdown", Py_None);
    // A hit without a breakdown reports 0.0 for both parts; the total in `score` is taken from the
    // hit either way.
    entry["embedding_cosine"] = bd.is_none() ? py::object(py::float_(0.0)) : py::object(bd.attr(qo::py::Name("embedding")));
    entry["keyword"] = bd.is_none() ? py::object(py::float_(0.0)) : py::object(bd.attr(qo::py::Name("keyword")));
    py::object id = h.attr(qo::py::Name("entry")).attr(qo::py::Name("id"));
    // The selector's vector comes first; only a hit it did not report on is computed here.
    py::object vector =
        scored.contains(id) ? py::object(scored[id]) : features.Of(py::reinterpret_borrow<py::object>(h));
    // A hit whose features failed keeps its place in the report, without the two feature keys, so
    // readers must allow for their absence.
    if (!vector.is_none()) {
      entry["features"] = vector;
      entry["feature_names"] = feature_names;
    }
    report.append(entry);
  }
  // results_count is the number of records after compression, which can be less than top_k.
  co_return result_cls.attr(qo::py::Name("ok"))(page, py::arg("results_count") = py::len(items),
                                  py::arg("retrieval_scores") = report);
}

// Turns an error from any stage of Run into a failed result. FailFromCurrent has to be called
// while the exception is still being handled, hence inside the catch block.
qo::py::Task<py::object> Execute(py::object self, py::object request) {
  try {
    py::object result = co_await Run(self, request);
    co_return result;
  } catch (...) {
    co_return steps::FailFromCurrent();
  }
}

// Settles the collaborators once, so that Run only has to tell None from present. Default objects
// are created only where None was passed.
void Init(py::object self, py::object read_repo, py::object planner, py::object strategy, py::object reranker,
          py::object compressor, py::object graph, py::object policy_store, py::object selector) {
  py::handle rule = qo::py::Imported(qo::py::ImportName::kMemoryRulePlanner);
  py::handle keyword = qo::py::Imported(qo::py::ImportName::kKeywordStrategy);
  py::handle context_compressor = qo::py::Imported(qo::py::ImportName::kContextCompressor);
  // The modules a search reads are imported here, with the pipeline, so that the first search does
  // not execute them on one step of the caller's loop.
  for (qo::py::ImportName name : {qo::py::ImportName::kMemoryPlan, qo::py::ImportName::kMemoryPolicy,
                                  qo::py::ImportName::kMemoryRepositoryHasNonTenantConstraint,
                                  qo::py::ImportName::kSelectionGate}) {
    // Called for the import it causes; the object it returns is not needed here.
    qo::py::Imported(name);
  }
  SearchState st;
  st.read_repo = std::move(read_repo);
  st.planner = planner.is_none() ? rule() : planner;
  st.strategy = strategy.is_none() ? keyword() : strategy;
  st.reranker = std::move(reranker);
  st.compressor = compressor.is_none() ? context_compressor() : compressor;
  st.graph = std::move(graph);
  // A store that does not declare `supports_policy_persistence`, or declares it false, is replaced
  // with None. Run then skips the lookup of learned weights, and the `_policy_store` field shows
  // None although a store was passed.
  bool persists = !policy_store.is_none() && qo::py::Truthy(qo::py::AttrOr(policy_store, "supports_policy_persistence", Py_False));
  st.policy_store = persists ? policy_store : py::object(py::none());
  st.selector = std::move(selector);
  qo::py::InitState(self, std::move(st));
}

// Publishes the gates, the adapter and the pipeline class, and creates the shared sets the
// warnings depend on.
void Bind(py::module_& m) {
  m.doc() = "The memory search pipeline with its read-repository adapter, result gates and associative expansion.";
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  // The three sets are created once, when the module is bound, and the warning functions look them
  // up as module attributes. Renaming one here means changing the matching import name as well.
  m.attr(qo::py::Name("_WARNED_POST_FILTER")) = py::set();
  m.attr(qo::py::Name("_WARNED_MIN_SCORE")) = py::set();
  m.attr(qo::py::Name("_WARNED_FEATURELESS")) = py::set();
  qo::py::DefEagerFunction(m, "_narrow", py::cpp_function(&Narrow), "results, name, value, keep",
                    "The hits `keep` accepts; reports a filter that empties the list once per process.");
  qo::py::DefEagerFunction(m, "_at_least", py::cpp_function(&AtLeast), "attribute, floor",
                    "A predicate: the hit's record attribute (0.0 when absent) is at least `floor`.");
  qo::py::DefEagerFunction(m, "_warn_post_filter_emptied", py::cpp_function(&WarnPostFilterEmptied), "name, value, candidates",
                    nullptr);
  qo::py::DefEagerFunction(m, "_warn_min_score_emptied", py::cpp_function(&WarnMinScoreEmptied), "strategy, threshold, best",
                    nullptr);
  qo::py::DefEagerFunction(m, "_features_or_none", py::cpp_function(&FeaturesOrNone), "result, candidates",
                    "build_features of the hit, or None (reported once per entry type) when it cannot be assembled.");
  // The wrapper turns `hits` into a list first, so Python callers may pass any iterable, as Run
  // does with the reranker's answer.
  qo::py::DefEagerFunction(m, "_apply_gates",
                    py::cpp_function([](py::object hits, py::object plan, py::object query) {
                      return ApplyGates(py::list(hits), plan, query);
                    }),
                    "hits, plan, query", "The result gates in order: score threshold, lifecycle, the query's post-filters.");

  // Registered under the name that Run looks up when it wraps the read repository for a strategy.
  py::object adapter = qo::py::MakeStateClass<AdapterState, &AdapterState::read_repo>(
      m, "_ReadRepositoryAdapter", "The three read operations a strategy may use, forwarded unchanged.");
  qo::py::DefEagerFunction(adapter, "__init__", py::cpp_function([](py::object self, py::object repo) {
                             AdapterState st;
                             st.read_repo = std::move(repo);
                             qo::py::InitState(self, std::move(st));
                           }),
                           "self, read_repo", nullptr);
  mstate::Field(adapter, "_read_repo", &AdapterState::read_repo, "The read repository the three reads go to.");
  qo::py::DefAsync(adapter, "find", &AdapterFind, "self, plan, policy", nullptr);
  qo::py::DefAsync(adapter, "find_candidates", &AdapterFindCandidates, "self, plan, policy",
                   "The read repository's find_candidates where its class gives it at least as deep as find, else "
                   "its find.");
  qo::py::DefAsync(adapter, "search_semantic", &AdapterSearchSemantic, "self, embedding, plan, policy", nullptr);

  py::object base =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryPipelineMemoryPipeline));
  // The template arguments name all eight fields of SearchState; a new field that holds a Python
  // object belongs in this list as well.
  py::object cls = qo::py::MakeStateClass<SearchState, &SearchState::read_repo, &SearchState::planner,
                                          &SearchState::strategy, &SearchState::reranker, &SearchState::compressor,
                                          &SearchState::graph, &SearchState::policy_store, &SearchState::selector>(
      m, "SearchPipeline",
      "Answers a SearchRequest with a page of memory records and a per-hit score report: plans the search, loads the "
      "tenant's learned weights, retrieves through the strategy, widens along the memory graph, drops other users' "
      "records, reranks, applies the result gates, keeps top_k (or what the selection gate accepts) and fits the "
      "token budget. Failures come back as PipelineResult.fail with the error's type name as the code.",
      py::make_tuple(base));
  // The names in this text must keep the order of Init's parameters. All are plain objects, so two
  // swapped names would compile and put a collaborator in the wrong role.
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function(&Init),
                    "self, read_repo, planner=None, strategy=None, reranker=None, compressor=None, graph=None, "
                    "policy_store=None, selector=None",
                    "`read_repo`: the MemoryReadRepository to search; the others default to the rule planner, the "
                    "keyword strategy and the default compressor, or are left out.");
  mstate::Field(cls, "_read_repo", &SearchState::read_repo, "The MemoryReadRepository searched.");
  mstate::Field(cls, "_planner", &SearchState::planner, "The planner of each query's MemoryPlan.");
  mstate::Field(cls, "_strategy", &SearchState::strategy, "The retrieval strategy.");
  mstate::Field(cls, "_reranker", &SearchState::reranker, "The reranker, or None.");
  mstate::Field(cls, "_compressor", &SearchState::compressor, "The compressor that fits the token budget.");
  mstate::Field(cls, "_graph", &SearchState::graph, "The memory graph of associative expansion, or None.");
  mstate::Field(cls, "_policy_store", &SearchState::policy_store,
                "The store of learned scoring weights, or None when it cannot keep them.");
  mstate::Field(cls, "_selector", &SearchState::selector, "The selection gate, or None.");
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([](py::handle) { return steps::Operation("SEARCH"); }),
                           "MemoryOperation.SEARCH.");
  qo::py::DefAsync(cls, "execute", &Execute, "self, request", "The search's PipelineResult.");
  // Bound on the class because Run calls it through `self`; without this entry a pipeline with a
  // graph would fail on its first non-empty search.
  qo::py::DefAsync(cls, "_expand_associative", &ExpandAssociative, "self, results, plan, tenant",
                   "The hits widened with the graph neighbours of the first three, scores halved per hop, re-sorted.");
  qo::py::FinishAbstractClass(cls);
  m.attr(qo::py::Name("__all__")) = py::make_tuple("SearchPipeline");
}

}  // namespace qo::mod::memory::pipeline::search

namespace qo::modules {
void BindMemoryPipelineSearch(pybind11::module_& m) { qo::mod::memory::pipeline::search::Bind(m); }
}  // namespace qo::modules
