#include "quarlo/memory/backend/sqlite_search.hpp"

#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/owned_items.hpp"
#include "lib/memory/vector.hpp"
#include "lib/memstore/blend.hpp"
#include "lib/vector/search_queue.hpp"
#include "quarlo/errors/memory.hpp"
#include "quarlo/memory/backend/sqlite_columns.hpp"
#include "quarlo/memory/backend/sqlite_reads.hpp"
#include "quarlo/memory/backend/sqlite_records.hpp"
#include "quarlo/memory/backend/sqlite_store.hpp"

namespace qo::mod::memory::backend::sqlite {

using qo::memstore::MemoryStore;
using qo::py::Task;
using qo::py::ToThreadCancellable;

namespace {

void LogMalformed(int64_t n) {
  if (n > 0) {
    qo::py::LogWarning(kLogger, "memory store skipped %d stored embedding(s) whose JSON is not a list of numbers", n);
  }
}

// The most cached vector values a search scores on the event loop thread (about 0.1 ms of work).
constexpr std::size_t kInlineSearchValues = std::size_t{1} << 19;
// The largest blended ranking run on the event loop thread: records scored and cached vector values
// screened. Its passes share out on the memory kernels' pooled threads; about 1 ms of work here
// (10,000 records of 384 dimensions), so that with the hits' records the step stays well inside the
// loop's few-millisecond budget.
constexpr std::size_t kInlineBlendEntries = 12000;
constexpr std::size_t kInlineBlendValues = std::size_t{1} << 23;

}  // namespace

// One search waiting for the worker: what the drain reads, and what it writes back before it wakes
// the search's waiter.
struct SearchRequest : qo::vector::QueuedSearch {
  qo::memstore::SearchArgs args;
  qo::py::LoopCompletion done;
  qo::memstore::SearchOutcome outcome;
  int64_t malformed = 0;  // stored embeddings the search found unreadable, for its caller to log
};

// A store's searches that wait for the worker (lib/vector's SearchQueue). Its drain answers each
// batch under the store's lock (MemoryStore::SearchMany: the searches of one width and filters share
// each pass over the cached vectors), so searches that arrive while it waits for the lock join the
// batch it is about to run.
//
// Concurrency: Add on the loop thread (GIL held); the drain on a bridge worker without the GIL.
class SearchQueue : public std::enable_shared_from_this<SearchQueue> {
 public:
  SearchQueue(StorePtr store, std::string label) : store_(std::move(store)), label_(std::move(label)) {}

  void Add(std::shared_ptr<SearchRequest> request) {
    if (!queue_.Add(std::move(request))) return;
    // The drain's own completion resolves a future nobody awaits: each search has its own.
    py::object unused;
    qo::py::LoopCompletion done = qo::py::PrepareCompletion(&unused);
    auto self = shared_from_this();
    qo::py::internal::SubmitJob([self] { self->Drain(); }, done);
  }

 private:
  using Batch = qo::vector::SearchQueue<SearchRequest>::Batch;

  void Drain() {
    queue_.Drain(
        &store_->mutex(), [this](const Batch& live) { Answer(live); },
        [](const Batch& batch) {
          for (const auto& r : batch) qo::py::PostCompletion(r->done);
        });
  }

  // Every search of the batch is answered, with its outcome or an error.
  // REQUIRES: the store's lock.
  void Answer(const Batch& live) {
    try {
      std::vector<qo::memstore::SearchArgs> args;
      args.reserve(live.size());
      for (const auto& r : live) args.push_back(std::move(r->args));
      std::vector<qo::memstore::SearchResult> results = store_->SearchMany(args);
      for (std::size_t i = 0; i < live.size(); ++i) {
        live[i]->outcome = std::move(results[i].outcome);
        live[i]->error = Named(results[i].error);
      }
      live.front()->malformed = store_->TakeMalformed();
    } catch (...) {
      std::exception_ptr error = Named(::qo::py::CurrentError());
      for (const auto& r : live) r->error = error;
    }
  }

  // A database error with the store's file named, as Locked's jobs leave.
  std::exception_ptr Named(std::exception_ptr error) const {
    if (!error) return error;
    try {
      std::rethrow_exception(error);
    } catch (const qo::sqlite::Error& e) {
      return std::make_exception_ptr(qo::py::NamedSqliteError(label_, e));
    } catch (...) {
      return ::qo::py::CurrentError();
    }
  }

  const StorePtr store_;
  const std::string label_;
  qo::vector::SearchQueue<SearchRequest> queue_;
};

Task<py::object> Search(py::object self, py::object embedding, py::object tenant, py::object limit,
                        py::object score_threshold, py::object user) {
  StorePtr store = StoreOf(self);
  qo::memstore::SearchArgs args;
  args.query = qo::py::VectorArg(embedding, "embedding", qo::py::VectorRange::kSingle);
  args.tenant = OptText(tenant, "tenant");
  args.user = OptText(user, "user");
  // A limit past 64 bits is past every store's size: the largest.
  args.limit = qo::py::ReadCount(limit, "limit");
  // NaN orders against no score: refused, not read as "every record" or "none".
  if (auto threshold = qo::py::ReadScore(score_threshold, "score_threshold", true)) args.threshold = *threshold;
  // A query vector without a direction (empty, what embed_query gives when no usable vector can be
  // made, or all zeros) matches nothing: no records, rather than every record at a cosine of 0 or a
  // dimension error about every stored vector.
  if (qo::memory::Norm(args.query) == 0.0) co_return py::list();
  const std::size_t query_width = args.query.size();
  // A search over a small, built vector cache runs here when it need not wait (it costs less than
  // a worker hand-off); any other on a worker thread.
  std::optional<qo::memstore::SearchOutcome> here = Here(store, [&] { return store->TrySearch(args, kInlineSearchValues); });
  std::pair<qo::memstore::SearchOutcome, int64_t> result;
  if (here) {
    result.first = std::move(*here);
  } else {
    // Searches waiting at the same time are answered together (see SearchQueue).
    SQLiteBackend* backend = qo::py::SelfPtr<SQLiteBackend>(self.ptr());
    if (!backend->searches) backend->searches = std::make_shared<SearchQueue>(store, StoreLabel(store->path()));
    auto request = std::make_shared<SearchRequest>();
    request->args = std::move(args);
    py::object future;
    request->done = qo::py::PrepareCompletion(&future);
    qo::vector::AbandonOnExit abandon{*request};
    backend->searches->Add(request);
    co_await qo::py::Await(future);
    if (request->error) std::rethrow_exception(request->error);
    result = {std::move(request->outcome), request->malformed};
  }
  LogMalformed(result.second);
  const qo::memstore::SearchOutcome& out = result.first;
  if (out.mismatch) {
    py::list widths;
    for (int64_t w : out.stored_widths) widths.append(w);
    qo::py::ThrowException(qo::mod::errors::MakeMemoryEmbeddingDimension(py::int_(query_width), widths,
                                                                         py::int_(out.skipped)));
  }
  // On the loop's slice clock: searches that finish together, and a long list of hits, are turned
  // into records a slice at a time.
  co_return co_await RecordsSliced(self, std::move(result.first.records));
}

// The blended ranking served from the store's caches (see quarlo.memory.strategy's pushdown):
// `find` holds query's filter arguments, `search` the (tenant, user, limit, threshold) of the
// semantic search that runs first or None, `lexical` the composite keyword side as plain values,
// `blend` ("hybrid", weight) or ("fusion", k). None when the generic path must answer.
Task<py::object> RankBlend(py::object self, py::object find, py::object search, py::object vector,
                           py::object lexical, py::object blend, py::object k) {
  StorePtr store = StoreOf(self);
  auto kw = [&](const char* name) { return py::object(find[py::str(name)]); };
  qo::memstore::BlendArgs args;
  bool readable = true;
  try {
    args.scan = ScanArgsOf(kw("tenant"), kw("types"), kw("after"), kw("before"), kw("within_days"), py::none(),
                           kw("user"));
  } catch (py::error_already_set&) {
    // The generic path reports a filter it cannot read, in its own order.
    qo::py::RethrowUnlessOrdinary();
    readable = false;
  }
  if (!readable) co_return py::none();
  if (!search.is_none()) {
    args.search = true;
    args.search_tenant = OptText(search[py::int_(0)], "tenant");
    args.search_user = OptText(search[py::int_(1)], "user");
    // own number: the search arguments the query planner built from numbers it read
    args.search_limit = py::cast<int64_t>(search[py::int_(2)]);
    py::object threshold = search[py::int_(3)];
    // own number: as above
    if (!threshold.is_none()) args.search_threshold = py::cast<double>(threshold);
  }
  for (py::handle x : vector) {
    // own number: a component of the query vector, already read
    double d = PyFloat_AsDouble(x.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    args.query.push_back(d);
  }
  auto q = std::make_shared<qo::memstore::LexicalQuery>();
  q->text = Text(lexical[py::int_(0)], "query");
  for (int i : {1, 2}) {
    py::object items = lexical[py::int_(i)];
    if (items.is_none()) continue;
    std::vector<std::string> texts;
    for (py::handle item : items) texts.push_back(Text(item, i == 1 ? "entities element" : "concepts element"));
    (i == 1 ? q->entities : q->concepts) = std::move(texts);
  }
  py::tuple weights = lexical[py::int_(3)];
  // own number: the lexical weights and type scorings the query planner built
  q->weights = {py::cast<double>(weights[0]), py::cast<double>(weights[1]), py::cast<double>(weights[2]),
                py::cast<double>(weights[3]), py::cast<double>(weights[4])};  // own number: as above
  for (auto item : qo::py::DictPairs(py::dict(lexical[py::int_(4)]))) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(item.second);
    qo::memstore::TypeScoring ts;
    // own number: as above
    ts.half_life_kind = static_cast<qo::memstore::TypeScoring::HalfLife>(py::cast<int>(t[0]));
    // own number: as above
    ts.half_life = py::cast<double>(t[1]);
    // own number: as above
    ts.boost = py::cast<double>(t[2]);
    q->types[Text(item.first, "memory type")] = ts;
  }
  // own number: the planner's wall clock reading
  q->now_wall = py::cast<double>(lexical[py::int_(5)]);
  for (py::handle value : lexical[py::int_(6)]) q->lifecycles.push_back(Text(value, "lifecycle value"));
  std::string mode = Text(blend[py::int_(0)], "blend");
  args.fusion = mode == "fusion";
  args.keyword_only = mode == "keyword";
  // own number: the blend the planner read
  (args.fusion ? args.rrf_k : args.semantic_weight) = py::cast<double>(blend[py::int_(1)]);
  // own number: the planner's k, a count it read
  args.k = py::cast<std::size_t>(k);
  args.lexical = q.get();
  // A ranking over small, current caches runs here when it need not wait (it costs less than the
  // two thread hand-offs of a worker); any other on a worker thread.
  std::optional<qo::memstore::BlendOutcome> here =
      Here(store, [&] { return store->TryBlend(args, kInlineBlendEntries, kInlineBlendValues); });
  std::pair<qo::memstore::BlendOutcome, int64_t> result;
  if (here) {
    result.first = std::move(*here);
  } else {
    auto job = Locked(store, [args, q](MemoryStore& s) {
      auto out = s.Blend(args);
      return std::make_pair(std::move(out), s.TakeMalformed());
    });
    auto w = co_await ToThreadCancellable(job);
    result = std::move(w);
  }
  LogMalformed(result.second);
  qo::memstore::BlendOutcome& out = result.first;
  if (out.status == qo::memstore::BlendOutcome::kMismatch) {
    py::list widths;
    for (int64_t w : out.stored_widths) widths.append(w);
    qo::py::ThrowException(qo::mod::errors::MakeMemoryEmbeddingDimension(py::int_(args.query.size()), widths,
                                                                         py::int_(out.skipped)));
  }
  if (out.status != qo::memstore::BlendOutcome::kServed) {
    qo::py::LogDebug(kLogger, "memory store: blended search left to the generic path: %s", out.declined);
    co_return py::none();
  }
  // Rankings that finish together, and a long ranking, are turned into records on the loop's slice
  // clock.
  std::vector<std::size_t> kept;
  py::list records(co_await RecordsSliced(self, std::move(out.records), &kept));
  py::list hits;
  qo::py::LoopSlicer slicer;
  for (std::size_t j = 0; j < kept.size(); ++j) {
    co_await slicer.Pass();
    const qo::memstore::BlendHit& h = out.hits[kept[j]];
    hits.append(py::make_tuple(records[j], h.entity, h.concept_, h.keyword, h.recency, h.cosine, h.total,
                               h.keyword_rank, h.semantic_rank, h.boost));
  }
  co_return hits;
}

}  // namespace qo::mod::memory::backend::sqlite
