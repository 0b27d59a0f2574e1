// What the memory retrieval strategies rank with (see ranking.hpp).
#include "quarlo/memory/strategy/ranking.hpp"

#include <algorithm>
#include <numeric>

#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/text.hpp"

namespace qo::mod::memory::strategy::ranking {

// Gathers the records a retrieval strategy ranks, scores and orders them, and wraps them as hits.
// A blended strategy starts with LoadUnion, or with LoadUnionWith when the query vector is already
// at hand, and gets one candidate list without a Python-side sort. ChooseScorer and FitAndScore
// then turn candidates into score pairs. Ordering works on indices or precomputed time keys, so
// comparisons call no Python, and KeptCount or Cut trims by Python slice rules. No state is kept
// between calls; everything travels in arguments and in the Union.
py::object NewBreakdown(const py::dict& fields) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kScoreBreakdown);
  return cls(**fields);
}

py::object NewResult(py::handle entry, double score, py::handle strategy, py::handle breakdown) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kRetrievalResult);
  return cls(entry, py::float_(score), strategy, breakdown);
}

// Slicing goes through Python's own slice object, so k follows list rules: with three hits, k = -1
// keeps the first two and k = 10 keeps all three. The caller's list is left unchanged.
py::list Cut(const py::list& results, py::handle k) {
  if (k.is_none()) return qo::py::Steal<py::list>(PySequence_List(results.ptr()));
  py::object slice = qo::py::Steal(PySlice_New(Py_None, k.ptr(), Py_None));
  py::object part = qo::py::Steal(PyObject_GetItem(results.ptr(), slice.ptr()));
  if (!part) throw py::error_already_set();
  return qo::py::Steal<py::list>(PySequence_List(part.ptr()));
}

// Works out the length of [:k] without building a list, so a caller can construct only the hits it
// keeps. For n = 5, k = -2 gives 3, k = 9 is clipped to 5 and k = -9 gives 0.
std::size_t KeptCount(py::handle plan, std::size_t n) {
  py::object k = EffectiveK(plan);
  if (k.is_none()) return n;
  Py_ssize_t start = 0, stop = 0, step = 1;
  py::object slice = qo::py::Steal(PySlice_New(Py_None, k.ptr(), Py_None));
  if (!slice || PySlice_Unpack(slice.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
  return static_cast<std::size_t>(PySlice_AdjustIndices(static_cast<Py_ssize_t>(n), &start, &stop, step));
}

qo::py::Task<std::vector<std::size_t>> DescendingOrder(std::shared_ptr<const std::vector<double>> keys,
                                                       std::vector<std::size_t> order) {
  // The lambda holds its own reference to the keys, so they outlive the caller's while a worker
  // thread sorts.
  auto sort = [keys](std::vector<std::size_t>& o) {
    const std::vector<double>& k = *keys;
    // Negating both sides gives descending order, and the stable sort leaves ties as they came:
    // keys 0.5, 0.9, 0.5 with order 0, 1, 2 become 1, 0, 2.
    std::stable_sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return -k[a] < -k[b]; });
  };
  // A list of exactly kInlineSort indices already goes to the worker.
  if (order.size() < kInlineSort) {
    sort(order);
    co_return order;
  }
  auto held = std::make_shared<std::vector<std::size_t>>(std::move(order));
  // The job moves the sorted indices out of the shared vector, so its result can be taken only
  // once.
  auto job = [sort, held]() {
    sort(*held);
    return std::move(*held);
  };
  std::vector<std::size_t> sorted = co_await qo::py::ToThreadCancellable(job);
  co_return sorted;
}

// Each time key is read once up front; the sort then compares plain integers and moves indices,
// not records.
py::list NewestFirst(const py::list& entries) {
  std::size_t n = py::len(entries);
  std::vector<std::int64_t> times(n);
  for (std::size_t i = 0; i < n; ++i) times[i] = TimeKey(entries[i]);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
  py::list out;
  for (std::size_t i : order) out.append(entries[i]);
  return out;
}

std::int64_t TimeKey(py::handle entry) {
  py::handle timestamp = qo::py::Imported(qo::py::ImportName::kTimestamp);
  py::object t = timestamp(entry);
  py::object tz = t.attr(qo::py::Name("tzinfo"));
  // A datetime whose tzinfo yields no offset counts as zone-less, as in Python, and keeps its
  // fields unconverted.
  if (!tz.is_none() && !t.attr(qo::py::Name("utcoffset"))().is_none()) {
    t = t.attr(qo::py::Name("astimezone"))().attr(qo::py::Name("replace"))(py::arg("tzinfo") = py::none());
  }
  // own number: a datetime's fields
  std::int64_t days = py::cast<std::int64_t>(t.attr(qo::py::Name("toordinal"))());
  std::int64_t secs = py::cast<std::int64_t>(t.attr(qo::py::Name("hour"))) * 3600 + py::cast<std::int64_t>(t.attr(qo::py::Name("minute"))) * 60 +  // own number: as above
                      py::cast<std::int64_t>(t.attr(qo::py::Name("second")));  // own number: as above
  // Ordinals start at 1, so the first midnight of year 1 gives 86400000000 rather than 0; only the
  // order of keys matters. The largest datetime stays far below the 64-bit limit.
  return (days * 86400 + secs) * 1000000 + py::cast<std::int64_t>(t.attr(qo::py::Name("microsecond")));  // own number: as above
}

py::object ChooseScorer(py::handle own, py::handle plan) {
  py::handle composite = qo::py::Imported(qo::py::ImportName::kCompositeScorer);
  py::handle policy = qo::py::Imported(qo::py::ImportName::kScoringPolicy);
  py::object metadata = plan.attr(qo::py::Name("metadata"));
  py::object learned = py::none();
  // A dict is read directly and a missing key leaves learned as None; other metadata that is not
  // None must offer get. The dict lookup returns a borrowed reference, hence the extra reference
  // taken here.
  if (PyDict_Check(metadata.ptr())) {
    PyObject* v = PyDict_GetItemString(metadata.ptr(), "scoring_policy");
    if (v != nullptr) learned = py::reinterpret_borrow<py::object>(v);
  } else if (!metadata.is_none()) {
    learned = metadata.attr(qo::py::Name("get"))("scoring_policy");
  }
  if (!learned.is_none() && qo::py::Truthy(learned)) {
    return composite(policy.attr(qo::py::Name("from_config"))(learned));
  }
  return py::reinterpret_borrow<py::object>(own);
}

// The fit sees the whole candidate list before any score is asked for, so scores may depend on the
// full set.
py::list FitAndScore(py::handle scorer, py::handle plan, const py::list& candidates) {
  scorer.attr(qo::py::Name("fit"))(plan, candidates);
  // score_many stands for one score per candidate only where the scorer's class gives it at least as
  // deep as score: a subclass that overrides score alone is asked score for each candidate.
  py::object many = qo::py::OptionalOperationFits(scorer, "score_many", {"score"})
                        ? qo::py::AttrOr(scorer, "score_many", Py_None)
                        : py::object(py::none());
  if (!many.is_none()) return py::list(many(plan, candidates));
  py::list out;
  for (py::handle c : qo::py::ItemsCopy(candidates)) out.append(scorer.attr(qo::py::Name("score"))(plan, c));
  return out;
}

py::object EffectiveK(py::handle plan) { return plan.attr(qo::py::Name("effective_k")); }

qo::py::Task<Union> LoadUnion(py::object embedder, py::object plan, py::object policy, py::object repo) {
  py::object query = plan.attr(qo::py::Name("query"));
  auto embedding_call = ::qo::mod::memory::text::EmbedQuery(embedder, query);
  py::object vector = co_await std::move(embedding_call);
  // An embedder answer of None becomes an empty list, which LoadUnionWith takes as a query that
  // cannot be compared.
  py::object query_vector = vector.is_none() ? py::object(py::list()) : vector;
  Union loaded = co_await LoadUnionWith(query_vector, plan, policy, repo);
  co_return loaded;
}

qo::py::Task<Union> LoadUnionWith(py::object query_vector, py::object plan, py::object policy, py::object repo) {
  Union u;
  u.query_vector = query_vector;
  bool comparable = py::len(u.query_vector) > 0;
  u.sem_entries = py::none();
  if (comparable) {
    py::object call = repo.attr(qo::py::Name("search_semantic"))(u.query_vector, plan, policy);
    py::object sem = co_await qo::py::MaybeAwait(std::move(call));
    u.sem_entries = sem;
  }
  // False both when the query has no vector and when search_semantic answers None. An empty answer
  // still counts as pushed down, meaning the store searched and found nothing.
  u.pushed_down = !u.sem_entries.is_none();
  py::object find_call = repo.attr(qo::py::Name("find"))(plan, policy);
  py::object lex = co_await qo::py::MaybeAwait(std::move(find_call));
  py::list lex_list = lex.is_none() ? py::list() : qo::py::Steal<py::list>(PySequence_List(lex.ptr()));
  // Without a store search, the lexical records double as the semantic side, to be compared in
  // process.
  if (!u.pushed_down) u.sem_entries = lex_list;
  u.candidates = qo::py::Steal<py::list>(PySequence_List(lex_list.ptr()));
  // Lexical records come first in find's order, then semantic records not yet seen: lexical A, B
  // with semantic B, C, C gives A, B, C. Callers' stable sorts break ties by this order.
  if (u.pushed_down) {
    py::set seen;
    for (py::handle r : lex_list) qo::py::SetAdd(seen, RecordKey(r));
    for (py::handle r : u.sem_entries) {
      py::tuple id = RecordKey(r);
      if (seen.contains(id)) continue;
      u.candidates.append(r);
      qo::py::SetAdd(seen, id);
    }
  }
  co_return u;
}

// A record without a tenant attribute gets None in its place, while id is required.
py::tuple RecordKey(py::handle record) {
  return py::make_tuple(qo::py::AttrOr(record, "tenant", Py_None), record.attr(qo::py::Name("id")));
}

}  // namespace qo::mod::memory::strategy::ranking
