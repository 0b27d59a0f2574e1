// quarlo.runtime.evaluation.confidence.assessor: InMemoryConfidenceAssessor, a quality assessment's
// confidence by a fixed rule.
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::confidence::assessor {
namespace py = pybind11;

// Has no fields, because Assess needs nothing from its instance and ignores it.
struct Assessor {};

// CATEGORY_CONFIDENCE: the base confidence of each QualityCategory, made on first use and kept.
py::handle CategoryConfidence() {
  // The enum members themselves are the keys, so a lookup needs the member and not its name. The
  // same dict is published as CATEGORY_CONFIDENCE, which means that a change made there from
  // Python alters later results. Its values must stay floats, since Assess reads them without a
  // type check.
  py::handle table = qo::py::Once([] {
    py::handle categories = qo::py::Imported(qo::py::ImportName::kEvaluationQualityCategory);
    py::dict made;
    made[categories.attr("EXCELLENT")] = py::float_(0.95);
    made[categories.attr("GOOD")] = py::float_(0.8);
    made[categories.attr("AVERAGE")] = py::float_(0.6);
    made[categories.attr("POOR")] = py::float_(0.4);
    made[categories.attr("CRITICAL")] = py::float_(0.2);
    return made;
  });
  return table;
}

// A score as float() reads a number (a bool 0 or 1, NaN kept); text and None refused, naming `what`.
double AsDouble(py::handle value, const char* what) {
  // The common case, an exact float, is read directly; ints, bools and subclasses of float go
  // through ReadNumber.
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  return *qo::py::ReadNumber(value, what, qo::py::kAsReal);
}

// GOOD with a score of 0.9 gives 0.8 + 0.27 - 0.15 = 0.92. A score of 0.5 adds and subtracts 0.15,
// which leaves the base value; lower scores reduce it and higher ones raise it.
py::object Assess(py::handle, py::handle quality_assessment, py::handle) {
  static PyObject* const kCategory = qo::py::Name("quality_category");
  static PyObject* const kScore = qo::py::Name("quality_score");
  py::object category = qo::py::Attr(quality_assessment, kCategory);
  // Null without a pending error means that the category has no entry and takes 0.5; with one, the
  // lookup itself failed, for example on an unhashable category, and that error is raised.
  PyObject* found = PyDict_GetItemWithError(CategoryConfidence().ptr(), category.ptr());
  if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
  double base = found != nullptr ? PyFloat_AS_DOUBLE(found) : 0.5;
  double score_factor = AsDouble(qo::py::Attr(quality_assessment, kScore), "quality assessment score") * 0.3;
  double raw = (base + score_factor) - 0.15;
  // EXCELLENT with a score of 1.0 reaches 1.1 and is cut to 1.0. With the table's values and
  // scores from 0 up the lower bound is not reached: CRITICAL with 0.0 still gives 0.05.
  return py::float_(std::max(0.0, std::min(1.0, raw)));
}

}  // namespace qo::mod::runtime::evaluation::confidence::assessor

namespace qo::modules {

void BindRuntimeEvaluationConfidenceAssessor(py::module_& m) {
  namespace assessor = qo::mod::runtime::evaluation::confidence::assessor;
  m.doc() = "InMemoryConfidenceAssessor: the confidence of a quality assessment, by a fixed rule.";
  py::class_<assessor::Assessor> cls(
      m, "InMemoryConfidenceAssessor",
      "Turns a QualityAssessment into a confidence between 0.0 and 1.0: the category's base value\n"
      "(CATEGORY_CONFIDENCE; 0.5 for a category without an entry) plus 0.3 x quality_score minus 0.15, clamped.\n"
      "Stateless.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless assessor.");
  cls.attr("CATEGORY_CONFIDENCE") = assessor::CategoryConfidence();
  qo::py::DefAsyncImmediate(cls, "assess", qo::py::MakeFast("assess", &assessor::Assess), "self, quality_assessment, context",
                            "The confidence of `quality_assessment` (`context` is not read). Never suspends.");
  m.attr("__all__") = py::list(py::make_tuple("InMemoryConfidenceAssessor"));
}

}  // namespace qo::modules
