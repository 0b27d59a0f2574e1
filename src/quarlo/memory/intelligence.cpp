// quarlo.memory.intelligence: IntelligenceEngine, the rule-based judgements the write pipelines
// apply to a record: importance, confidence and quality scores from provenance and content, the
// classification, and contradictions against stored records.
#include "quarlo/memory/intelligence.hpp"

#include <iterator>

#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "quarlo/memory/contradiction.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::intelligence {

namespace py = pybind11;

namespace {

// A number the record holds as given (its construction checks nothing): never a bool or a text.
double Number(py::handle record, const char* field, const char* what) {
  return qo::py::ReadNumber(py::object(record.attr(field)), what);
}

// Whether the field is set and truthy, read without making a list the record holds none of yet.
// REQUIRES: `field` is a literal.
bool Flag(py::handle record, const char* field) {
  py::object v = qo::py::PeekAttr(record, field);
  return !v.is_none() && qo::py::Truthy(v);
}

Py_ssize_t Length(py::handle record, const char* field) {
  py::object v = record.attr(field);
  if (v.is_none()) return 0;
  Py_ssize_t n = PyObject_Length(v.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}

double ScoreImportance(py::object /*self*/, py::object item) {
  double base = 0.5;
  if (Number(item, "source_reliability", "MemoryRecord source_reliability") > 0.8) base += 0.2;
  if (Length(item, "content") > 50) base += 0.1;
  if (Flag(item, "related_to")) base += 0.1;
  return std::min(base, 1.0);
}

double ScoreConfidence(py::object /*self*/, py::object item) {
  double base = 0.5;
  double reliability = Number(item, "source_reliability", "MemoryRecord source_reliability");
  if (reliability > 0.8) {
    base += 0.3;
  } else if (reliability < 0.2) {
    base -= 0.3;
  }
  if (Flag(item, "is_confirmed")) base = 1.0;
  if (Flag(item, "is_disputed")) base -= 0.3;
  return std::max(0.0, std::min(base, 1.0));
}

double ScoreQuality(py::object /*self*/, py::object item) {
  double base = 0.5;
  if (Length(item, "content") > 20) base += 0.2;
  if (Flag(item, "tags")) base += 0.1;
  if (Flag(item, "category")) base += 0.1;
  return std::min(base, 1.0);
}

py::object Classify(py::object /*self*/, py::object item) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kMemoryClassification);
  return cls(item.attr(qo::py::Name("memory_type")), item.attr(qo::py::Name("category")), item.attr(qo::py::Name("tags")));
}

// Packed values come as a list made for this comparison alone: the record keeps its array.
py::object Embedding(py::handle record) { return qo::py::PeekAttrOr(record, "embedding", py::none()); }

py::list DetectContradictions(py::object /*self*/, py::object item, py::object existing) {
  py::handle contradiction_cls = qo::py::Imported(qo::py::ImportName::kMemoryContradiction);
  qo::py::ImportModule("quarlo.memory.contradiction");
  // The item's side (its tokens and negation test) is worked out once for every comparison.
  contradiction::Side mine(item.attr(qo::py::Name("content")), Embedding(item));
  py::object my_id = item.attr(qo::py::Name("id"));
  py::list out;
  for (py::handle other : existing) {
    contradiction::Side theirs(other.attr(qo::py::Name("content")), Embedding(other));
    py::object signal = contradiction::Signal(mine, theirs);
    if (signal.is_none()) continue;
    py::object opposition = signal.attr(qo::py::Name("opposition"));
    if (!qo::py::Truthy(opposition)) continue;
    py::list target;
    target.append(other.attr(qo::py::Name("id")));
    out.append(contradiction_cls(my_id, target, signal.attr(qo::py::Name("confidence")), signal.attr(qo::py::Name("reason"))));
  }
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "Heuristic importance, confidence and quality scores, classification and contradiction findings.";
  py::object cls = qo::py::MakePlainClass(
      m, "IntelligenceEngine", py::make_tuple(py::reinterpret_borrow<py::object>((PyObject*)&PyBaseObject_Type)),
      py::dict(),
      "Rule-based judgements on a memory record: three scores from its provenance and content, its classification "
      "and its contradictions with stored records. Stateless; reads the record and changes nothing.");
  qo::py::DefEagerFunction(cls, "score_importance", py::cpp_function(&ScoreImportance), "self, item",
                       "0.5, +0.2 for source_reliability > 0.8, +0.1 for content over 50 characters, +0.1 with "
                       "related_to links; at most 1.0.");
  qo::py::DefEagerFunction(cls, "score_confidence", py::cpp_function(&ScoreConfidence), "self, item",
                       "0.5, +0.3 for source_reliability > 0.8 or -0.3 below 0.2; 1.0 when confirmed; -0.3 when "
                       "disputed; within [0.0, 1.0].");
  qo::py::DefEagerFunction(cls, "score_quality", py::cpp_function(&ScoreQuality), "self, item",
                       "0.5, +0.2 for content over 20 characters, +0.1 with tags, +0.1 with a category; at most 1.0.");
  qo::py::DefEagerFunction(cls, "classify", py::cpp_function(&Classify), "self, item",
                       "The record's own memory_type, category and tags as a MemoryClassification.");
  qo::py::DefEagerFunction(cls, "detect_contradictions", py::cpp_function(&DetectContradictions), "self, item, existing",
                       "One MemoryContradiction per record of `existing` whose contradiction signal with `item` "
                       "asserts an opposition, in the order of `existing`. Same-topic signals are dropped.");
  m.attr(qo::py::Name("__all__")) = py::list(py::make_tuple("IntelligenceEngine"));
}

}  // namespace

namespace {

constexpr const char* kJudgementNames[] = {"score_importance", "score_confidence", "score_quality", "classify"};

// The function the built-in engine's class holds under the judgement's name, kept on first use.
PyObject* BuiltinFunction(Judgement j) {
  static PyObject* functions[std::size(kJudgementNames)] = {};
  PyObject*& f = functions[static_cast<int>(j)];
  if (f == nullptr) {
    py::object cls_dict = qo::py::Imported(qo::py::ImportName::kIntelligenceEngine).attr("__dict__");
    f = py::object(cls_dict[kJudgementNames[static_cast<int>(j)]]).release().ptr();
  }
  return f;
}

}  // namespace

py::object Judge(py::handle engine, Judgement j, py::handle item) {
  py::object method = engine.attr(qo::py::Name(kJudgementNames[static_cast<int>(j)]));
  // The built-in function bound to this very engine: its rules run here, without the Python call.
  // A subclass's, an instance's or a patched class's own method is called as it is.
  if (PyMethod_Check(method.ptr()) && PyMethod_GET_SELF(method.ptr()) == engine.ptr() &&
      PyMethod_GET_FUNCTION(method.ptr()) == BuiltinFunction(j)) {
    py::object it = py::reinterpret_borrow<py::object>(item);
    switch (j) {
      case Judgement::kImportance:
        return py::float_(ScoreImportance(py::object(), it));
      case Judgement::kConfidence:
        return py::float_(ScoreConfidence(py::object(), it));
      case Judgement::kQuality:
        return py::float_(ScoreQuality(py::object(), it));
      case Judgement::kClassify:
        return Classify(py::object(), it);
    }
  }
  return method(item);
}

}  // namespace qo::mod::memory::intelligence

namespace qo::modules {
void BindMemoryIntelligence(pybind11::module_& m) { qo::mod::memory::intelligence::Bind(m); }
}  // namespace qo::modules
