// Flattening of retrieved candidate lists for the ranking kernels (see candidates.hpp).
#include "quarlo/rag/candidates.hpp"

#include <algorithm>
#include <cstring>

#include "bridge/numbers.hpp"
#include "bridge/names.hpp"
#include "bridge/record_view.hpp"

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

// Whether two exact str hold the same code points (what str.__eq__ answers; no code runs).
bool SameText(PyObject* a, PyObject* b) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
  if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
  return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<size_t>(n) * PyUnicode_KIND(a)) == 0;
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
        if (by_value && !PyUnicode_CheckExact(key)) all_keys_plain_ = false;
        return static_cast<int32_t>(count_++);
      }
      if (s.hash != hash || s.by_value != by_value) continue;
      if (s.key == key) return s.number;
      if (by_value) {
        // Two exact str (most document ids) compare as str.__eq__ does, by their code points.
        if (PyUnicode_CheckExact(s.key) && PyUnicode_CheckExact(key)) {
          if (SameText(s.key, key)) return s.number;
          continue;
        }
        int eq = PyObject_RichCompareBool(s.key, key, Py_EQ);
        if (eq < 0) throw py::error_already_set();
        if (eq == 1) return s.number;
      }
    }
  }

  size_t count() const { return count_; }
  // Whether every key compared by value is an exact str (whose comparisons run no Python code).
  bool AllKeysPlain() const { return all_keys_plain_; }

  // Holds every key compared by value (a document_id read in place, which the record may drop).
  void HoldKeys(std::vector<py::object>& alive) const {
    for (const Slot& s : slots_) {
      if (s.key != nullptr && s.by_value) alive.push_back(py::reinterpret_borrow<py::object>(s.key));
    }
  }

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
  bool all_keys_plain_ = true;
};

// Holds what the reads so far left borrowed, before a step that can run Python code.
void HoldAll(Flattened& out, const KeyTable& table) {
  if (out.held) return;
  out.alive.reserve(out.alive.size() + out.expected + table.count() + 16);  // the candidates, then their keys
  out.Hold();
  table.HoldKeys(out.alive);
}

void AddList(Flattened& out, py::handle list, KeyTable& table) {
  out.starts.push_back(out.items.size());
  // The caller's list itself (a tuple as given, a list made from any other iterable, whose
  // iteration runs code: what was read before is held first).
  if (!PyList_CheckExact(list.ptr()) && !PyTuple_CheckExact(list.ptr())) HoldAll(out, table);
  py::object seq = qo::py::Steal(PySequence_Fast(list.ptr(), "candidate lists must be iterable"));
  const qo::py::RecordView& view = View();
  // The position of this list from which the walk has read kQuietItems candidates in all.
  const Py_ssize_t quiet_until =
      static_cast<Py_ssize_t>(Flattened::kQuietItems - std::min(Flattened::kQuietItems, out.items.size()));
  // By index, with the size and the items read again each step. While every candidate is a record of
  // plain fields nothing below runs Python code, and the list's own references keep them; each one
  // is owned before the first step that can (HoldAll), and from then on as it is read.
  for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(seq.ptr()); ++j) {
    if (j >= quiet_until) [[unlikely]] {
      // A turn that lets the GIL go runs other threads' code: what was read is held first, as before
      // a step of Python code.
      auto hold = [&] { HoldAll(out, table); };
      out.turns.Step(hold);
      if (j >= PySequence_Fast_GET_SIZE(seq.ptr())) break;  // emptied meanwhile
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
    PyObject** ahead = PySequence_Fast_ITEMS(seq.ptr());
    // The reads below chase pointers through objects spread over the heap: fetch them ahead, one
    // level per stage (the record, its field slots, the field values).
    if (j + kAheadRecord < n) __builtin_prefetch(ahead[j + kAheadRecord]);
    if (j + kAheadSlots < n) {
      if (PyObject** slots = view.DirectSlots(ahead[j + kAheadSlots])) __builtin_prefetch(slots);
    }
    if (j + kAheadValues < n) {
      if (PyObject** slots = view.DirectSlots(ahead[j + kAheadValues])) {
        __builtin_prefetch(slots[kDocumentId]);
        __builtin_prefetch(slots[kScore]);
      }
    }
    PyObject* c = ahead[j];
    PyObject** slots = view.DirectSlots(c);
    PyObject* doc = slots != nullptr ? slots[kDocumentId] : nullptr;
    PyObject* score = slots != nullptr ? slots[kScore] : nullptr;
    const bool quiet = doc != nullptr && score != nullptr && (doc == Py_None || PyUnicode_CheckExact(doc)) &&
                       PyFloat_CheckExact(score);
    if (!quiet) HoldAll(out, table);
    if (out.held) out.alive.push_back(py::reinterpret_borrow<py::object>(c));
    py::object keep_doc, keep_score;
    if (!quiet) doc = view.Borrow(c, kDocumentId, keep_doc);
    bool by_value = doc != Py_None && !(PyUnicode_Check(doc) && PyUnicode_GET_LENGTH(doc) == 0);
    int32_t key;
    if (!out.held) [[likely]] {
      key = table.Number(by_value ? doc : c, by_value);
    } else {
      // An exact str numbered among exact str keys runs no Python code: it needs holding only if the
      // table keeps it (a new key); any other is held across the comparisons, which may.
      const bool plain_key = by_value && PyUnicode_CheckExact(doc) && table.AllKeysPlain();
      if (by_value && !keep_doc && !plain_key) keep_doc = py::reinterpret_borrow<py::object>(doc);
      const size_t keys_before = table.count();
      key = table.Number(by_value ? doc : c, by_value);
      if (plain_key && !keep_doc && table.count() != keys_before) keep_doc = py::reinterpret_borrow<py::object>(doc);
    }
    if (keep_doc) out.alive.push_back(std::move(keep_doc));  // the table holds it borrowed
    if (!quiet) score = view.Borrow(c, kScore, keep_score);
    double value;
    if (PyFloat_CheckExact(score)) {
      value = PyFloat_AS_DOUBLE(score);
    } else {
      // Its __float__ may reassign the candidate's score, and the refusal reads the value again.
      if (!keep_score) keep_score = py::reinterpret_borrow<py::object>(score);
      value = *qo::py::ReadNumber(score, "score", qo::py::kAsReal);
    }
    out.scores.push_back(value);
    out.keys.push_back(key);
    out.items.push_back(c);
  }
  if (seq.ptr() != list.ptr()) out.alive.push_back(std::move(seq));  // a list made from another iterable
}

// Room for the candidates the lengths announced (a list that grows meanwhile grows the vectors).
void Reserve(Flattened& out, size_t expected) {
  out.items.reserve(expected);
  out.keys.reserve(expected);
  out.scores.reserve(expected);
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
  out.expected = total;
  Reserve(out, total);
  for (const py::object& list : lists) AddList(out, list, table);
  for (py::object& list : lists) out.alive.push_back(std::move(list));
  out.num_keys = table.count();
  return out;
}

Flattened FlattenList(py::handle list) {
  Flattened out;
  Py_ssize_t n = PyObject_Length(list.ptr());
  if (n < 0) PyErr_Clear();
  KeyTable table(n > 0 ? static_cast<size_t>(n) : 0);
  out.expected = n > 0 ? static_cast<size_t>(n) : 0;
  Reserve(out, out.expected);
  AddList(out, list, table);
  out.num_keys = table.count();
  return out;
}

void Flattened::Hold() {
  if (held) return;
  alive.reserve(alive.size() + items.size());
  for (PyObject* c : items) alive.push_back(py::reinterpret_borrow<py::object>(c));
  held = true;
}

bool SeveralSources(Flattened& flat, const std::vector<size_t>& indexes) {
  if (indexes.size() < 2) return false;
  const qo::py::RecordView& view = View();
  // A read by attribute, or a comparison of anything but two str, can run Python code.
  auto reads_quietly = [&](size_t i) { return view.DirectSlots(flat.items[i]) != nullptr; };
  if (!reads_quietly(indexes[0])) flat.Hold();
  py::object keep_first;
  PyObject* first = view.Borrow(flat.items[indexes[0]], kSourceId, keep_first);
  if (!keep_first) keep_first = py::reinterpret_borrow<py::object>(first);  // the record may drop it
  for (size_t j = 1; j < indexes.size(); ++j) {
    flat.Step();
    if (!reads_quietly(indexes[j])) flat.Hold();
    py::object keep;
    PyObject* source = view.Borrow(flat.items[indexes[j]], kSourceId, keep);
    if (source == first) continue;
    if (!(PyUnicode_CheckExact(first) && PyUnicode_CheckExact(source))) {
      flat.Hold();
      if (!keep) keep = py::reinterpret_borrow<py::object>(source);
    }
    int eq = PyObject_RichCompareBool(first, source, Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq == 0) return true;
  }
  return false;
}

void SetScore(Flattened& flat, size_t i, double value) {
  py::float_ score(value);
  // A record's slot is written in place; any other candidate through its attribute, which can run
  // Python code.
  if (View().DirectSlots(flat.items[i]) == nullptr) flat.Hold();
  View().Set(flat.items[i], kScore, score);
}

}  // namespace qo::mod::rag::candidates
