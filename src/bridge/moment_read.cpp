#include "bridge/moment_read.hpp"

namespace qo::py {

namespace {

void Take(std::vector<PyObject*>& out, PyObject* o) {
  Py_INCREF(o);
  try {
    out.push_back(o);
  } catch (...) {
    Py_DECREF(o);
    throw;
  }
}

// A set's table, read by slot: a live entry is one with a key that is no deleted slot's (a deleted
// slot keeps a dummy key under the hash -1, which no live entry has).
struct SetTable {
  PyObject* set;
  Py_ssize_t Slots() const { return reinterpret_cast<PySetObject*>(set)->mask + 1; }
  PyObject* At(Py_ssize_t slot) const {
    const setentry& e = reinterpret_cast<PySetObject*>(set)->table[slot];
    return e.key != nullptr && e.hash != -1 ? e.key : nullptr;
  }
};

// ---- in one step: no Python code runs in these loops ----

void ListInOneStep(PyObject* seq, std::vector<PyObject*>& out) {
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  out.reserve(out.size() + static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) Take(out, PySequence_Fast_GET_ITEM(seq, i));
}

void DictInOneStep(PyObject* dict, std::vector<PyObject*>& keys, std::vector<PyObject*>& values) {
  const auto n = static_cast<std::size_t>(PyDict_GET_SIZE(dict));
  keys.reserve(keys.size() + n);
  values.reserve(values.size() + n);
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    Take(keys, k);
    Take(values, v);
  }
}

void SetInOneStep(PyObject* set, std::vector<PyObject*>& out) {
  out.reserve(out.size() + static_cast<std::size_t>(PySet_GET_SIZE(set)));
  const SetTable table{set};
  for (Py_ssize_t slot = 0, slots = table.Slots(); slot < slots; ++slot) {
    if (PyObject* key = table.At(slot)) Take(out, key);
  }
}

// ---- in steps ----

// One read of a list: true when the list held what it read, at their places, once it was read;
// otherwise what it read is let go.
bool ReadListOnce(PyObject* list, std::vector<PyObject*>& out, GilTurns& turns) {
  const std::size_t base = out.size();
  const Py_ssize_t n = PyList_GET_SIZE(list);
  out.reserve(base + static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n && PyList_GET_SIZE(list) == n; ++i) {
    Take(out, PyList_GET_ITEM(list, i));
    turns.Step();
  }
  // One pass, no Python code: the list is what was read, or it is read again.
  bool whole = out.size() - base == static_cast<std::size_t>(n) && PyList_GET_SIZE(list) == n;
  for (Py_ssize_t i = 0; whole && i < n; ++i) whole = PyList_GET_ITEM(list, i) == out[base + static_cast<std::size_t>(i)];
  if (!whole) LetGoInSteps(out, turns, base);
  return whole;
}

// The same for a set, by its table's slots (a table grown or shrunk meanwhile is told by its size).
bool ReadSetOnce(PyObject* set, std::vector<PyObject*>& out, GilTurns& turns, bool can_change) {
  const std::size_t base = out.size();
  const Py_ssize_t n = PySet_GET_SIZE(set);
  const SetTable table{set};
  const Py_ssize_t slots = table.Slots();
  out.reserve(base + static_cast<std::size_t>(n));
  for (Py_ssize_t slot = 0; slot < slots && table.Slots() == slots; ++slot) {
    if (PyObject* key = table.At(slot)) {
      Take(out, key);
      turns.Step();
    }
  }
  if (!can_change) return true;
  bool whole = table.Slots() == slots && PySet_GET_SIZE(set) == n && out.size() - base == static_cast<std::size_t>(n);
  for (Py_ssize_t slot = 0, j = 0; whole && slot < slots; ++slot) {
    if (PyObject* key = table.At(slot)) whole = out[base + static_cast<std::size_t>(j++)] == key;
  }
  if (!whole) LetGoInSteps(out, turns, base);
  return whole;
}

}  // namespace

void LetGoInSteps(std::vector<PyObject*>& held, GilTurns& turns, std::size_t keep) {
  while (held.size() > keep) {
    turns.Step();
    PyObject* o = held.back();
    held.pop_back();
    Py_DECREF(o);
  }
}

void ItemsAtOneMoment(PyObject* seq, std::vector<PyObject*>& out, GilTurns& turns) {
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  if (n < kReadInSteps) return ListInOneStep(seq, out);
  if (PyTuple_Check(seq)) {
    out.reserve(out.size() + static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Take(out, PyTuple_GET_ITEM(seq, i));
      turns.Step();
    }
    return;
  }
  for (int read = 0; read < kReadsBeforeCopy; ++read) {
    if (ReadListOnce(seq, out, turns)) return;
  }
  ListInOneStep(seq, out);
}

void internal::DictEntriesInOneStep(PyObject* dict, std::vector<PyObject*>& keys, std::vector<PyObject*>& values) {
  DictInOneStep(dict, keys, values);
}

void EntriesAtOneMoment(PyObject* dict, std::vector<PyObject*>& keys, std::vector<PyObject*>& values,
                        GilTurns& turns) {
  if (PyDict_GET_SIZE(dict) < kReadInSteps) return DictInOneStep(dict, keys, values);
  const std::size_t base = keys.size();
  keys.reserve(base + static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  values.reserve(keys.capacity());
  VisitEntriesAtOneMoment(
      dict, turns,
      [&](PyObject* k, PyObject* v) {
        Take(keys, k);
        Take(values, v);
      },
      [&] {
        LetGoInSteps(keys, turns, base);
        LetGoInSteps(values, turns, base);
      });
}

void MembersAtOneMoment(PyObject* set, std::vector<PyObject*>& out, GilTurns& turns) {
  if (PySet_GET_SIZE(set) < kReadInSteps) return SetInOneStep(set, out);
  const bool can_change = !PyFrozenSet_Check(set);
  for (int read = 0; read < kReadsBeforeCopy; ++read) {
    if (ReadSetOnce(set, out, turns, can_change)) return;
  }
  SetInOneStep(set, out);
}

}  // namespace qo::py
