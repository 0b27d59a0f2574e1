// quarlo.memory.reindex: EmbeddingReindexer, recomputing the vectors of a tenant's live memory
// records (the missing ones by default) in one embedder call and writing each back on a fresh copy
// unless its text changed meanwhile or the vector cannot be ranked.
//
// Concurrency: one run is one task on the event loop; one repository or embedder call at a time.
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/memory/text.hpp"

namespace qo::mod::memory::reindex {

namespace py = pybind11;

// The reindexer's collaborators, fixed at construction.
struct ReindexState {
  py::object read_repo, write_repo, embedder;
};

// Works in three phases: collect the candidates, embed all their texts in one call, then re-read,
// check and store them one by one. For example, with three candidates of which the second gets a
// zero vector and the third was edited meanwhile, one vector is stored, the result is 1 and each
// warning reports 1 of 3.
qo::py::Task<py::object> Reindex(py::object self, py::object tenant, bool only_missing) {
  const ReindexState& st = state::Of<ReindexState>(self);
  // The collaborators are copied into the coroutine's own references before the first await, and
  // `st` is not used after that.
  py::object read_repo = st.read_repo, write_repo = st.write_repo, embedder = st.embedder;
  py::object find = read_repo.attr("find_all")(tenant);
  py::object records = co_await qo::py::Await(std::move(find));
  py::list candidates, texts;
  qo::py::LoopSlicer slicer;  // a large tenant is read a slice at a time
  for (py::handle r : records) {
    co_await slicer.Pass();
    if (qo::py::Truthy(qo::py::AttrOr(r, "is_archived", Py_False)) || qo::py::Truthy(qo::py::AttrOr(r, "is_deleted", Py_False))) continue;
    if (only_missing) {
      py::object e = qo::py::PeekAttr(r, "embedding");  // tested alone: a vector held packed stays so
      // None and an empty vector both count as missing; a record with at least one number in its
      // embedding is passed over.
      if (!e.is_none() && py::len(e) > 0) continue;
    }
    // Both lists grow together, so index i means the same record in `candidates`, in `texts` and
    // later in `vectors`. A filter added between these two appends would break that pairing.
    candidates.append(r);
    texts.append(r.attr("content"));
  }
  // With nothing to embed, the embedder is not called at all and no warning is logged.
  if (candidates.empty()) co_return py::int_(0);
  py::object batch = embedder.attr("batch")(texts);
  py::object vectors_obj = co_await qo::py::Await(std::move(batch));
  // A list is needed for the size check and the indexing below; another iterable, such as a tuple,
  // is converted here.
  py::list vectors(vectors_obj);
  // Vectors are paired with texts by position: a count that differs means the pairing cannot be
  // trusted, so nothing is written.
  if (vectors.size() != candidates.size()) {
    std::string which = vectors.size() < candidates.size() ? "fewer" : "more";
    qo::py::RaiseBuiltin(PyExc_ValueError, "embedder " + qo::py::Str(py::type::of(embedder).attr("__name__")) +
                                               " returned " + std::to_string(vectors.size()) + " vectors for " +
                                               std::to_string(candidates.size()) + " texts (" + which +
                                               " vectors than texts); nothing was written");
  }
  // Each candidate adds to at most one of these counters. One that has vanished by the time it is
  // re-read adds to none, so their sum can be less than the number of candidates.
  long written = 0, degenerate = 0, stale = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    py::object record = candidates[i];
    py::object vector = vectors[i];
    // The order matters: None has no length, and the norm is taken only of a vector with values. A
    // vector such as [0.0, 0.0] has norm 0 and is skipped before any repository call is spent on
    // it.
    if (vector.is_none() || py::len(vector) == 0 || ::qo::mod::memory::text::VectorNorm(vector) == 0.0) {
      ++degenerate;
      continue;
    }
    // Other tasks may have changed the record while the embedder, or an earlier store, was
    // awaited, so the tenant's current copy is fetched just before writing.
    py::object get = read_repo.attr("get")(record.attr("id"), py::arg("tenant") = tenant);
    py::object current = co_await qo::py::Await(std::move(get));
    if (current.is_none()) continue;
    // The vector describes the text read at the start. If the current text differs, storing it
    // would pair new content with a vector of the old.
    if (!py::object(current.attr("content")).equal(record.attr("content"))) {
      ++stale;
      continue;
    }
    // The vector goes on the re-read copy, not on `record`, so changes made meanwhile to fields
    // other than the text are not overwritten with their earlier values.
    current.attr("embedding") = vector;
    py::object store = write_repo.attr("store")(current);
    co_await qo::py::Await(std::move(store));
    // Counted only once the store has finished. A store that raises ends the run, and nothing here
    // undoes the vectors written before it.
    ++written;
  }
  py::object logger = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryReindexLogger));
  // The total in both warnings is the number of records sent to the embedder, not the number the
  // tenant has.
  long n = static_cast<long>(candidates.size());
  if (stale > 0) {
    qo::py::LogWarning(logger,
        "%d of %d records in tenant %r changed while their embeddings were being computed; their new content was "
        "left with its previous vector rather than one describing the old text. Run sdk.memory.reindex.embeddings() "
        "again to pick them up.",
        stale, n, tenant);
  }
  if (degenerate > 0) {
    qo::py::LogWarning(logger,
        "embedder %s returned a zero-norm vector for %d of %d records in tenant %r; those records were left "
        "unchanged rather than stored with a vector that cannot be ranked.",
        py::type::of(embedder).attr("__name__"), degenerate, n, tenant);
  }
  co_return py::int_(written);
}

void Bind(py::module_& m) {
  m.doc() = "Recomputing the embeddings of stored memory records.";
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.memory.reindex");
  py::object cls = qo::py::MakeStateClass<ReindexState, &ReindexState::read_repo, &ReindexState::write_repo,
                                          &ReindexState::embedder>(
      m, "EmbeddingReindexer",
      "Recomputes the vectors of a tenant's live (not archived, not deleted) records with one embedder batch call "
      "and stores each on a re-read copy. A record whose text changed meanwhile (stale) or whose new vector has "
      "zero norm (degenerate) is left as it is and reported in one warning each. An embedder that returns a "
      "different number of vectors than texts fails the run before anything is written.");
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object r, py::object w, py::object e) {
                     ReindexState st;
                     st.read_repo = std::move(r);
                     st.write_repo = std::move(w);
                     st.embedder = std::move(e);
                     qo::py::InitState(self, std::move(st));
                   }),
                   "self, read_repo, write_repo, embedder",
                   "`read_repo` offers find_all and get, `write_repo` store, `embedder` batch.");
  state::Field(cls, "_read_repo", &ReindexState::read_repo, "Where the records are read.");
  state::Field(cls, "_write_repo", &ReindexState::write_repo, "Where the new vectors are stored.");
  state::Field(cls, "_embedder", &ReindexState::embedder, "The embedder of the new vectors.");
  qo::py::DefAsync(cls, "reindex", &Reindex, "self, tenant, *, only_missing=True",
                   "Re-embeds the tenant's records (only those without a vector unless `only_missing` is false) and "
                   "returns how many new vectors were stored.");
  m.attr("__all__") = py::make_tuple("EmbeddingReindexer");
}

}  // namespace qo::mod::memory::reindex

namespace qo::modules {
void BindMemoryReindex(pybind11::module_& m) { qo::mod::memory::reindex::Bind(m); }
}  // namespace qo::modules
