// Flattening of retrieved candidate lists for the ranking kernels (see candidates.hpp).
#include "quarlo/rag/candidates.hpp"

#include "bridge/names.hpp"
#include "bridge/record_view.hpp"

namespace qo::mod::rag::candidates {

namespace py = pybind11;

namespace {

enum Field : size_t { kContent, kScore, kSourceId, kDocumentId };

const qo::py::RecordView& View() {
  static const qo::py::RecordView* view = new qo::py::RecordView(
      qo::py::Imported(qo::py::ImportName::kRetrievalCandidate), {"content", "score", "source_id", "document_id"});
  return *view;
}

double ScoreOf(py::handle candidate) {
  py::object keep;
  PyObject* score = View().Borrow(candidate, kScore, keep);
  double value = PyFloat_AsDouble(score);
  if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

}  // namespace

void AddList(Flattened& out, py::handle list, py::dict& doc_keys, std::unordered_map<PyObject*, int32_t>& object_keys) {
  out.starts.push_back(out.items.size());
  for (py::handle c : list) {
    py::object keep;
    PyObject* doc = View().Borrow(c, kDocumentId, keep);
    bool by_document = doc != Py_None && !(PyUnicode_Check(doc) && PyUnicode_GET_LENGTH(doc) == 0);
    int32_t key;
    if (by_document) {
      PyObject* found = PyDict_GetItemWithError(doc_keys.ptr(), doc);
      if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
      if (found != nullptr) {
        key = static_cast<int32_t>(PyLong_AsLong(found));
      } else {
        key = static_cast<int32_t>(out.num_keys++);
        py::int_ k(key);
        if (PyDict_SetItem(doc_keys.ptr(), doc, k.ptr()) < 0) throw py::error_already_set();
      }
    } else {
      auto [it, inserted] = object_keys.try_emplace(c.ptr(), static_cast<int32_t>(out.num_keys));
      if (inserted) ++out.num_keys;
      key = it->second;
    }
    out.scores.push_back(ScoreOf(c));
    out.keys.push_back(key);
    out.items.push_back(py::reinterpret_borrow<py::object>(c));
  }
}

Flattened FlattenMapping(py::handle mapping) {
  Flattened out;
  py::dict doc_keys;
  std::unordered_map<PyObject*, int32_t> object_keys;
  if (mapping.is_none()) return out;
  for (py::handle list : mapping.attr("values")()) AddList(out, list, doc_keys, object_keys);
  return out;
}

Flattened FlattenList(py::handle list) {
  Flattened out;
  py::dict doc_keys;
  std::unordered_map<PyObject*, int32_t> object_keys;
  AddList(out, list, doc_keys, object_keys);
  return out;
}

std::vector<int32_t> SourceKeys(const std::vector<py::object>& items) {
  py::dict seen;
  std::vector<int32_t> out;
  out.reserve(items.size());
  for (const py::object& c : items) {
    py::object keep;
    PyObject* source = View().Borrow(c, kSourceId, keep);
    PyObject* found = PyDict_GetItemWithError(seen.ptr(), source);
    if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (found != nullptr) {
      out.push_back(static_cast<int32_t>(PyLong_AsLong(found)));
    } else {
      int32_t key = static_cast<int32_t>(PyDict_GET_SIZE(seen.ptr()));
      py::int_ k(key);
      if (PyDict_SetItem(seen.ptr(), source, k.ptr()) < 0) throw py::error_already_set();
      out.push_back(key);
    }
  }
  return out;
}

void SetScore(py::handle candidate, double value) {
  static PyObject* const kScoreName = qo::py::Name("score");
  py::float_ score(value);
  if (PyObject_SetAttr(candidate.ptr(), kScoreName, score.ptr()) < 0) throw py::error_already_set();
}

}  // namespace qo::mod::rag::candidates
