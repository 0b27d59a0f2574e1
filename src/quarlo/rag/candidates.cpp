// Flattening of retrieved candidate lists for the ranking kernels (see candidates.hpp).
#include "quarlo/rag/candidates.hpp"

#include "bridge/names.hpp"
#include "bridge/record_view.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::rag::candidates {

namespace py = pybind11;

namespace {

enum Field : size_t { kContent, kScore, kSourceId, kDocumentId };

constexpr Py_ssize_t kAheadRecord = 24, kAheadSlots = 16, kAheadValues = 8;

const qo::py::RecordView& View() {
  const qo::py::RecordView* view = qo::py::Once([] {
    std::vector<const char*> fields{"content", "score", "source_id", "document_id"};
    return std::make_unique<qo::py::RecordView>(qo::py::Imported(qo::py::ImportName::kRetrievalCandidate), fields);
  });
  return *view;
}

// Numbers keys by first appearance without making Python objects: open addressing over the keys'
// hashes, equal keys found with the host's equality (identity for object keys).
class KeyTable {
 public:
  explicit KeyTable(size_t expected) {
    size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.assign(cap, Slot{});
  }

  // The number of `key`: a value key (compared with ==) or an object key (compared by identity).
  int32_t Number(PyObject* key, bool by_value) {
    Py_hash_t hash;
    if (by_value) {
      hash = PyObject_Hash(key);
      if (hash == -1) throw py::error_already_set();
    } else {
      hash = static_cast<Py_hash_t>(reinterpret_cast<uintptr_t>(key) >> 4);
    }
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.key == nullptr) {
        s = Slot{key, hash, static_cast<int32_t>(count_), by_value};
        return static_cast<int32_t>(count_++);
      }
      if (s.hash != hash || s.by_value != by_value) continue;
      if (s.key == key) return s.number;
      if (by_value) {
        int eq = PyObject_RichCompareBool(s.key, key, Py_EQ);
        if (eq < 0) throw py::error_already_set();
        if (eq == 1) return s.number;
      }
    }
  }

  size_t count() const { return count_; }

 private:
  struct Slot {
    PyObject* key = nullptr;
    Py_hash_t hash = 0;
    int32_t number = 0;
    bool by_value = false;
  };

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.key == nullptr) continue;
      size_t i = static_cast<size_t>(s.hash) & mask;
      while (slots_[i].key != nullptr) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

void AddList(Flattened& out, py::handle list, KeyTable& table, std::vector<py::object>& kept_alive) {
  out.starts.push_back(out.items.size());
  py::tuple seq = qo::py::FastCopy(list.ptr(), "candidate lists must be iterable");
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
  const qo::py::RecordView& view = View();
  for (Py_ssize_t j = 0; j < n; ++j) {
    // The reads below chase pointers through objects spread over the heap: fetch them ahead, one
    // level per stage (the record, its field slots, the field values).
    if (j + kAheadRecord < n) __builtin_prefetch(items[j + kAheadRecord]);
    if (j + kAheadSlots < n) {
      if (PyObject** slots = view.DirectSlots(items[j + kAheadSlots])) __builtin_prefetch(slots);
    }
    if (j + kAheadValues < n) {
      if (PyObject** slots = view.DirectSlots(items[j + kAheadValues])) {
        __builtin_prefetch(slots[kDocumentId]);
        __builtin_prefetch(slots[kScore]);
      }
    }
    PyObject* c = items[j];
    py::object keep_doc, keep_score;
    PyObject* doc = view.Borrow(c, kDocumentId, keep_doc);
    bool by_value = doc != Py_None && !(PyUnicode_Check(doc) && PyUnicode_GET_LENGTH(doc) == 0);
    int32_t key = table.Number(by_value ? doc : c, by_value);
    if (keep_doc) kept_alive.push_back(std::move(keep_doc));  // the table holds it borrowed
    PyObject* score = view.Borrow(c, kScore, keep_score);
    double value = PyFloat_CheckExact(score) ? PyFloat_AS_DOUBLE(score) : PyFloat_AsDouble(score);
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    out.scores.push_back(value);
    out.keys.push_back(key);
    out.items.push_back(c);
  }
  if (seq.ptr() != list.ptr()) kept_alive.push_back(std::move(seq));  // a tuple or other iterable made into a list
}

}  // namespace

Flattened FlattenMapping(py::handle mapping) {
  Flattened out;
  if (mapping.is_none()) return out;
  py::object values = mapping.attr("values")();
  std::vector<py::object> lists;
  size_t total = 0;
  for (py::handle list : values) {
    lists.push_back(py::reinterpret_borrow<py::object>(list));
    Py_ssize_t n = PyObject_Length(list.ptr());
    if (n < 0) PyErr_Clear();
    total += n > 0 ? static_cast<size_t>(n) : 0;
  }
  KeyTable table(total);
  for (const py::object& list : lists) AddList(out, list, table, out.alive);
  for (py::object& list : lists) out.alive.push_back(std::move(list));
  out.num_keys = table.count();
  return out;
}

Flattened FlattenList(py::handle list) {
  Flattened out;
  Py_ssize_t n = PyObject_Length(list.ptr());
  if (n < 0) PyErr_Clear();
  KeyTable table(n > 0 ? static_cast<size_t>(n) : 0);
  AddList(out, list, table, out.alive);
  out.num_keys = table.count();
  return out;
}

bool SeveralSources(const std::vector<PyObject*>& items, const std::vector<size_t>& indexes) {
  if (indexes.size() < 2) return false;
  const qo::py::RecordView& view = View();
  py::object keep_first;
  PyObject* first = view.Borrow(items[indexes[0]], kSourceId, keep_first);
  for (size_t j = 1; j < indexes.size(); ++j) {
    py::object keep;
    PyObject* source = view.Borrow(items[indexes[j]], kSourceId, keep);
    if (source == first) continue;
    int eq = PyObject_RichCompareBool(first, source, Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq == 0) return true;
  }
  return false;
}

void SetScore(PyObject* candidate, double value) {
  py::float_ score(value);
  View().Set(candidate, kScore, score);
}

}  // namespace qo::mod::rag::candidates
