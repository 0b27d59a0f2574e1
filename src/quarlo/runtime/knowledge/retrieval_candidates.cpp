// The knowledge retrievers' shared pieces (retrieval.hpp) for the package's other ranking modules:
// candidate and chunk fields read and written, copies with fields replaced, new candidates, the
// chunk test, source resolution and the score sort. The retrievers themselves are in retrieval.cpp.
//
// Concurrency: needs the GIL; stateless.
#include "quarlo/runtime/knowledge/retrieval.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "quarlo/observability/utils/time_utils.hpp"
#include "bridge/numbers.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::retrieval {

namespace py = pybind11;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
using qo::mod::runtime::knowledge::contracts::models::RetrievalCandidate;

namespace {

// Ranking code handles candidates and chunks as Python objects, and these functions hide whether a
// value sits in a C++ record or behind an attribute, so both routes have to give the same answer.
// The copy functions build on the readers: a rescored candidate is made from a rescored chunk,
// which keeps the two scores equal, while CandidateSet changes the object it is given.
// ResolveSource scans the sources in order and falls back to a newly built record, so its callers
// get an object even when nothing matches. The score sort works on float and object pairs and
// never looks inside the objects.
py::handle ChunkClass() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
  return cls;
}

// Indexed by the numeric value of CandidateField, so kScore = 1 gives "score". The order must
// follow the enum, or the attribute route would touch a different field than the struct route.
const char* const kCandidateNames[] = {"chunk", "score", "source", "strategy", "breakdown"};

// Goes through Python's copy.copy, so an object of another class keeps its class and its extra
// attributes, and its own __copy__ runs if it has one.
py::object ShallowCopy(py::handle obj) {
  py::handle copy = qo::py::Imported(qo::py::ImportName::kCopyCopy);
  return copy(obj);
}

}  // namespace

py::object CandidateGet(py::handle candidate, CandidateField field) {
  if (const auto* c = qo::py::AsExactly<RetrievalCandidate>(candidate)) {
    switch (field) {
      case CandidateField::kChunk: return c->chunk;
      case CandidateField::kScore: return c->score;
      case CandidateField::kSource: return c->source;
      case CandidateField::kStrategy: return c->strategy;
      case CandidateField::kBreakdown: return c->breakdown;
    }
  }
  // Reached when the object is not exactly the record class. A missing attribute then surfaces as
  // a Python error.
  return qo::py::Attr(candidate, py::str(kCandidateNames[static_cast<int>(field)]));
}

void CandidateSet(py::handle candidate, CandidateField field, py::handle value) {
  if (qo::py::AsExactly<RetrievalCandidate>(candidate) != nullptr) {
    RetrievalCandidate& c = qo::py::Self<RetrievalCandidate>(candidate);
    // Takes a reference of its own first, because the assignment below releases the field's old
    // value while the caller only lent the new one.
    py::object v = py::reinterpret_borrow<py::object>(value);
    switch (field) {
      case CandidateField::kChunk: c.chunk = v; return;
      case CandidateField::kScore: c.score = v; return;
      case CandidateField::kSource: c.source = v; return;
      case CandidateField::kStrategy: c.strategy = v; return;
      case CandidateField::kBreakdown: c.breakdown = v; return;
    }
  }
  py::setattr(candidate, kCandidateNames[static_cast<int>(field)], value);
}

py::object CandidateChunkId(py::handle candidate) {
  py::object chunk = CandidateGet(candidate, CandidateField::kChunk);
  // The chunk's class is tested separately from the candidate's: an exact candidate may hold a
  // chunk of a derived class, whose id has to be read as an attribute.
  if (const auto* c = qo::py::AsExactly<KnowledgeChunk>(chunk)) return c->id;
  return qo::py::Attr(chunk, "id");
}

double CandidateScore(py::handle candidate) {
  py::object score = CandidateGet(candidate, CandidateField::kScore);
  // An exact float is read directly; an int, a float subclass or another value goes through
  // ReadNumber, which is told the field's name. NaN is passed on as it is, and
  // StableSortByScoreDesc deals with it.
  const double v = PyFloat_CheckExact(score.ptr()) ? PyFloat_AS_DOUBLE(score.ptr())
                   : *qo::py::ReadNumber(score, "score", qo::py::kAsReal);
  return v;
}

py::object NewCandidate(py::handle chunk, py::handle score, py::handle source, py::handle strategy,
                        py::handle breakdown) {
  // Turns each borrowed handle into a reference the new record owns. The values below are
  // positional, so their order has to stay that of the record's fields.
  auto own = [](py::handle h) { return py::reinterpret_borrow<py::object>(h); };
  return qo::py::NewInstance(RetrievalCandidate{own(chunk), own(score), own(source), own(strategy), own(breakdown)});
}

py::object ChunkWithScore(py::handle chunk, py::handle score) {
  if (const auto* c = qo::py::AsExactly<KnowledgeChunk>(chunk)) {
    // Copying the struct copies references and not the values behind them, so the text and
    // metadata objects are shared and only the score differs.
    KnowledgeChunk copy = *c;
    copy.score = py::reinterpret_borrow<py::object>(score);
    return qo::py::NewInstance(std::move(copy));
  }
  py::object copy = ShallowCopy(chunk);
  py::setattr(copy, "score", score);
  return copy;
}

py::object RescoredCopy(py::handle candidate, py::handle score, py::handle breakdown) {
  // The chunk is copied before the candidate, so the original pair stays untouched: rescoring 0.4
  // to 0.9 gives a new candidate and a new chunk at 0.9, while the old ones still say 0.4.
  py::object chunk = ChunkWithScore(CandidateGet(candidate, CandidateField::kChunk), score);
  if (const auto* c = qo::py::AsExactly<RetrievalCandidate>(candidate)) {
    RetrievalCandidate copy = *c;
    copy.chunk = chunk;
    copy.score = py::reinterpret_borrow<py::object>(score);
    // Tests for a null handle, not for Python's None: leaving the argument out keeps the old
    // breakdown, while passing None replaces it with None.
    if (breakdown) copy.breakdown = py::reinterpret_borrow<py::object>(breakdown);
    return qo::py::NewInstance(std::move(copy));
  }
  py::object copy = ShallowCopy(candidate);
  py::setattr(copy, "chunk", chunk);
  py::setattr(copy, "score", score);
  if (breakdown) py::setattr(copy, "breakdown", breakdown);
  return copy;
}

bool IsKnowledgeChunk(py::handle obj) {
  if (qo::py::AsExactly<KnowledgeChunk>(obj) != nullptr) return true;
  int is = PyObject_IsInstance(obj.ptr(), ChunkClass().ptr());
  // A negative result means that the class check itself raised, and the pending Python error has
  // to be thrown rather than read as "no".
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

namespace {

// `source.id == id`. Every candidate of a search scans the sources, so an exact KnowledgeSource's id
// is read from the record and two str ids are compared as text, without an attribute lookup or a
// rich comparison (the same answers: the id is the record's field, and str equality is text
// equality).
bool HasId(py::handle source, py::handle id) {
  using qo::mod::runtime::knowledge::contracts::models::KnowledgeSource;
  const KnowledgeSource* exact = qo::py::AsExactly<KnowledgeSource>(source);
  if (exact == nullptr) return qo::py::Equal(qo::py::Attr(source, "id"), id);
  PyObject* own = exact->id.ptr();
  if (own == id.ptr()) return true;
  if (PyUnicode_CheckExact(own) && PyUnicode_CheckExact(id.ptr())) {
    // Comparing the lengths first settles most mismatches without looking at the text.
    return PyUnicode_GET_LENGTH(own) == PyUnicode_GET_LENGTH(id.ptr()) && PyUnicode_Compare(own, id.ptr()) == 0;
  }
  return qo::py::Equal(own, id);
}

}  // namespace

py::object ResolveSource(py::handle chunk, py::handle sources) {
  py::object source_id = qo::py::Attr(chunk, "source_id");
  // The first match wins when two sources share an id, and an empty sequence goes straight to the
  // placeholder.
  for (py::handle source : sources) {
    if (HasId(source, source_id)) return py::reinterpret_borrow<py::object>(source);
  }
  // The placeholder, built as the record's constructor would build it with these six fields.
  py::object now = qo::mod::observability::NowUtc();
  // The chunk's title is read only here, so a chunk without source_title raises only when no
  // source matched.
  qo::mod::runtime::knowledge::contracts::models::KnowledgeSource placeholder{source_id,  qo::py::Attr(chunk, "source_title"),
                                             py::str(""), py::str("unknown"),
                                             py::int_(0), qo::py::UtcNow(),
                                             py::dict(),  py::str("pending"),
                                             py::dict(),  now,
                                             qo::mod::observability::NowUtc(), py::none(),
                                             py::none()};
  return qo::py::NewInstance(std::move(placeholder));
}

void StableSortByScoreDesc(std::vector<std::pair<double, py::object>>& items) {
  // NaN compares false with everything, which would break the strict weak ordering
  // std::stable_sort requires, so it ranks as minus infinity. Scores NaN, 0.2, 0.9, 0.2 come out
  // as 0.9, then the two 0.2 in their old order, then NaN.
  auto rank = [](double v) { return std::isnan(v) ? -INFINITY : v; };
  std::stable_sort(items.begin(), items.end(),
                   [&](const auto& a, const auto& b) { return rank(a.first) > rank(b.first); });
}

}  // namespace qo::mod::runtime::knowledge::retrieval
