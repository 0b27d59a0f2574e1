// The knowledge search pipeline's result cache: keys and copies.
//
// Concurrency: event loop thread, GIL held.
#include "quarlo/runtime/knowledge/pipeline/search_cache.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "bridge/numbers.hpp"
#include "bridge/record_untrack.hpp"
#include "lib/cache/keys.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

namespace {

// The planning context as it shapes a search: the caller's entries without those query planning
// writes over from the request's own fields (which the key holds already), so a context map that
// one search has written into keys the next search with it the same way.
py::object PlanningContextShape(const Request& r) {
  if (r.context.is_none() || !qo::py::IsMapping(r.context)) return r.context;
  py::dict shape = qo::py::DictCopy(r.context);
  auto drop = [&shape](const char* key) {
    if (PyDict_DelItemString(shape.ptr(), key) != 0) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
      PyErr_Clear();
    }
  };
  drop("top_k");
  if (NonEmptyStr(r.strategy)) drop("strategy");
  if (NonEmptyList(r.sources)) drop("sources");
  return shape;
}

// The digest of the request fields beyond the four the cache key names (query, sources, strategy,
// tenant) that shape a result, the planning context included (it can rewrite the query and choose
// the strategies).
std::string ShapeDigest(const Request& r) {
  py::tuple shape = py::make_tuple(r.reranker, r.budget, r.max_chunks, r.include_citations, r.citation_format,
                                   r.similarity_threshold, r.filters, PlanningContextShape(r));
  std::string bytes = qo::py::Utf8(py::repr(shape));
  bytes.push_back('\0');
  if (r.query_embedding.is_none()) {
    bytes += "novector";
  } else {
    for (py::handle x : r.query_embedding) {
      const double v = PyFloat_CheckExact(x.ptr()) ? PyFloat_AS_DOUBLE(x.ptr())
                       : *qo::py::ReadNumber(x, "query_embedding", qo::py::kAsReal);
      char raw[sizeof(double)];
      std::memcpy(raw, &v, sizeof v);
      bytes.append(raw, sizeof raw);
    }
  }
  return qo::Sha256Hex(bytes);
}

}  // namespace

py::object CacheKey(const Request& r) {
  py::dict kw;
  kw["tenant"] = r.tenant;
  py::object base = qo::py::Attr(Imported(ImportName::kKnowledgeCacheKeys), "query_result")(r.query, r.sources,
                                                                                              r.strategy, **kw);
  return base + py::str(":" + ShapeDigest(r));
}

namespace {

// A copy of a value's containers: dicts, lists and sets are rebuilt all the way down (a container
// met twice is copied once), everything else is shared. Metadata maps hold plain values and nested
// maps and lists, which a caller may edit in place; copying the containers keeps such an edit in
// the caller's copy without copying (or failing to copy) the values themselves.
py::object CopyContainers(py::handle value, py::dict& memo) {
  bool is_dict = PyDict_Check(value.ptr()), is_list = PyList_Check(value.ptr());
  bool is_set = PySet_Check(value.ptr()) || PyFrozenSet_Check(value.ptr());
  if (!is_dict && !is_list && !is_set) return py::reinterpret_borrow<py::object>(value);
  py::int_ id(reinterpret_cast<std::uintptr_t>(value.ptr()));
  PyObject* seen = PyDict_GetItemWithError(memo.ptr(), id.ptr());
  if (seen != nullptr) return py::reinterpret_borrow<py::object>(seen);
  if (PyErr_Occurred()) throw py::error_already_set();
  if (is_set) {
    PyObject* copy = PySet_Check(value.ptr()) ? PySet_New(value.ptr()) : PyFrozenSet_New(value.ptr());
    if (copy == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(copy);  // set members are hashable, so not containers to copy
  }
  if (is_list) {
    py::list out;
    memo[id] = out;
    for (py::handle item : value) out.append(CopyContainers(item, memo));
    return out;
  }
  py::dict out;
  memo[id] = out;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  py::dict source = py::reinterpret_borrow<py::dict>(value);
  while (PyDict_Next(source.ptr(), &pos, &key, &item)) {
    py::object copied = CopyContainers(item, memo);
    if (PyDict_SetItem(out.ptr(), key, copied.ptr()) != 0) throw py::error_already_set();
  }
  return out;
}

// A chunk of the package's own record type copied with its metadata's containers and its citation;
// any other object is shared.
py::object CopyChunk(py::handle chunk, py::dict& memo) {
  const auto* c = qo::py::AsExactly<KnowledgeChunk>(chunk);
  if (c == nullptr) return py::reinterpret_borrow<py::object>(chunk);
  KnowledgeChunk copy = *c;
  // Metadata held as its plain values (no dict made yet) is copied with the chunk and makes dicts of
  // its own on first read; only a dict someone may hold is copied here. (A dict Peek makes would be
  // new and short-lived: its id could come again for the next chunk's and find this one's copy in
  // the memo.)
  if (c->metadata.holds_object()) copy.metadata.Set(CopyContainers(c->metadata.Peek(), memo));
  if (const auto* citation = qo::py::AsExactly<qo::mod::runtime::knowledge::contracts::models::Citation>(c->citation)) {
    copy.citation = qo::py::NewInstance(qo::mod::runtime::knowledge::contracts::models::Citation(*citation));
  } else if (!c->citation.is_none()) {
    py::handle shallow = qo::py::Imported(qo::py::ImportName::kCopyCopy);
    copy.citation = shallow(c->citation);
  }
  py::object out = qo::py::NewInstance(std::move(copy));
  qo::py::UntrackIfOwnedAtomic(out);  // a hit from the cache stays out of the collector as a search's
  return out;
}

}  // namespace

// The cache keeps a result of its own and every hit hands out another: new lists of new chunks
// (their metadata and citations copied) and a new metadata map, so nothing a caller edits in its
// result, down to a chunk's metadata or citation, reaches the entry or a later hit. The sources are
// the registry's own records, shared as on a search that misses.
py::object CopyCached(py::handle cached) {
  const Result* r = qo::py::AsExactly<Result>(cached);
  if (r == nullptr) return py::reinterpret_borrow<py::object>(cached);
  Result copy = *r;
  py::dict memo;
  py::list chunks;
  for (py::handle chunk : r->chunks) chunks.append(CopyChunk(chunk, memo));
  copy.chunks = chunks;
  if (!r->sources.is_none()) {
    PyObject* sources = PySequence_List(r->sources.ptr());
    if (sources == nullptr) throw py::error_already_set();
    copy.sources = py::reinterpret_steal<py::object>(sources);
  }
  copy.metadata = PyDict_Check(r->metadata.ptr()) ? CopyContainers(r->metadata, memo) : qo::py::DictCopy(r->metadata);
  return qo::py::NewInstance(std::move(copy));
}

}  // namespace qo::mod::runtime::knowledge::pipeline::search
