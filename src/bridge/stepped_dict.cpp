#include "bridge/stepped_dict.hpp"

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "bridge/async.hpp"
#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::py {

namespace {

// A table of more entries than this, let go, has its bucket arrays freed on a pool thread.
constexpr std::size_t kFreeOnPoolEntries = 16 * 1024;

// A key the table hashes and compares by its text alone: a str (of any subclass), None, or a tuple
// of such keys. Ids, names and (tenant, id) pairs are such keys; their matching runs no Python code,
// so a caller's str subclass whose __hash__ or __eq__ would save, delete or list into the table it
// is being filed in, or let another thread do so, never runs inside the table's lookups, and an owner
// that looked an entry up holds its slot across its write.
// Tuples nested deeper than kTextDepth are matched as a dict matches them.
constexpr int kTextDepth = 4;

bool MatchedByText(PyObject* key, int depth = 0) {
  if (PyUnicode_CheckExact(key) || key == Py_None) return true;
  // A subclass that made itself unhashable is refused as a dict refuses it (by PyObject_Hash).
  if (PyUnicode_Check(key)) return Py_TYPE(key)->tp_hash != PyObject_HashNotImplemented;
  if (!PyTuple_CheckExact(key) || depth == kTextDepth) return false;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(key); i < n; ++i) {
    if (!MatchedByText(PyTuple_GET_ITEM(key, i), depth + 1)) return false;
  }
  return true;
}

// The hash a dict gives a text key of plain strs (a str's own, a tuple's over its items'), for any
// subclass of str too. REQUIRES: MatchedByText(key).
Py_hash_t TextHash(PyObject* key) {
  if (PyUnicode_Check(key)) return PyUnicode_Type.tp_hash(key);
  if (key == Py_None) return PyObject_Hash(key);
  // The tuple hash of CPython 3.8 and later (xxHash's mixing of the items' hashes).
  constexpr Py_uhash_t kPrime1 = 11400714785074694791ULL, kPrime2 = 14029467366897019727ULL,
                       kPrime5 = 2870177450012600261ULL;
  static_assert(sizeof(Py_uhash_t) == 8, "the tuple hash mixed here is the 64-bit one");
  const Py_ssize_t n = PyTuple_GET_SIZE(key);
  Py_uhash_t acc = kPrime5;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_uhash_t lane = static_cast<Py_uhash_t>(TextHash(PyTuple_GET_ITEM(key, i)));
    acc += lane * kPrime2;
    acc = (acc << 31) | (acc >> 33);
    acc *= kPrime1;
  }
  acc += static_cast<Py_uhash_t>(n) ^ (kPrime5 ^ 3527539UL);
  if (acc == static_cast<Py_uhash_t>(-1)) return 1546275796;
  return static_cast<Py_hash_t>(acc);
}

// Whether two text keys are equal as their texts. REQUIRES: MatchedByText(a), MatchedByText(b).
bool SameText(PyObject* a, PyObject* b) {
  if (a == b) return true;
  if (PyUnicode_Check(a) && PyUnicode_Check(b)) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
  }
  if (!PyTuple_CheckExact(a) || !PyTuple_CheckExact(b)) return false;  // None is only itself
  const Py_ssize_t n = PyTuple_GET_SIZE(a);
  if (n != PyTuple_GET_SIZE(b)) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!SameText(PyTuple_GET_ITEM(a, i), PyTuple_GET_ITEM(b, i))) return false;
  }
  return true;
}

Py_hash_t HashOf(PyObject* key) {
  if (MatchedByText(key)) return TextHash(key);
  const Py_hash_t h = PyObject_Hash(key);
  if (h == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  return h;
}

}  // namespace

SteppedDict::~SteppedDict() {
  // First first, each entry's references dropped and its node freed here, an offer counted for
  // each. The nodes are the loop thread's heap's small blocks: freed on a pool thread, they would
  // wait unmerged in that heap until the loop thread's next larger request merged them all in one
  // step (some 5 ms for 700,000 nodes); freed here, every kMergeEvery frees are merged as they come.
  // Nothing reaches this table any more (REQUIRES: no cursor), so its chains are left as they are.
  while (Node* n = head_) {
    head_ = n->next;
    PyObject* key = std::exchange(n->key, nullptr);
    PyObject* value = std::exchange(n->value, nullptr);
    Py_XDECREF(key);
    Py_XDECREF(value);
    delete n;
    OfferWhileFreeing();
  }
  tail_ = nullptr;
  // The bucket arrays are a few large blocks: a large table's are freed on a pool thread, whose
  // unmapping would otherwise be this thread's step.
  struct Arrays {
    Node** heads[2] = {nullptr, nullptr};
    Arrays() = default;
    Arrays(Arrays&& o) noexcept : heads{std::exchange(o.heads[0], nullptr), std::exchange(o.heads[1], nullptr)} {}
    ~Arrays() {
      std::free(heads[0]);
      std::free(heads[1]);
    }
  };
  Arrays here;
  buckets_.TakeArrays(here.heads);
  if (size_ >= kFreeOnPoolEntries && !IsFinalizing()) qo::parallel::FreeOnPool(std::move(here));
}

void SteppedDict::Swap(SteppedDict& o) noexcept {
  buckets_.Swap(o.buckets_);
  std::swap(head_, o.head_);
  std::swap(tail_, o.tail_);
  std::swap(size_, o.size_);
  std::swap(inserted_, o.inserted_);
  std::swap(version_, o.version_);
}

SteppedDict::Node* SteppedDict::Lookup(PyObject* key, Py_hash_t hash) {
  const bool text = MatchedByText(key);
  for (;;) {
    bool changed = false;
    for (bool in_old : {false, true}) {
      std::size_t bucket;
      Node** head = buckets_.Head(in_old, static_cast<std::uint64_t>(hash), &bucket);
      if (head == nullptr) continue;
      for (Node* n = *head; n != nullptr; n = n->chain) {
        if (n->hash != hash) continue;
        if (n->key == key) return n;
        if (text && MatchedByText(n->key)) {  // no Python code runs
          if (SameText(n->key, key)) return n;
          continue;
        }
        // The comparison may run Python code that changes the table: the node and its key are
        // held across it, and a change sends the lookup back to the start.
        const std::uint64_t seen = version_;
        PyObject* stored = Py_NewRef(n->key);
        ++n->pins;
        const int equal = PyObject_RichCompareBool(stored, key, Py_EQ);
        Py_DECREF(stored);
        Unpin(n);
        if (equal < 0) throw pybind11::error_already_set();
        if (version_ != seen) {
          changed = true;
          break;
        }
        if (equal == 1) return n;
      }
      if (changed) break;
    }
    if (!changed) return nullptr;
  }
}

PyObject* SteppedDict::Find(PyObject* key) {
  Node* n = Lookup(key, HashOf(key));
  return n != nullptr ? n->value : nullptr;
}

void SteppedDict::Set(PyObject* key, PyObject* value) {
  const Py_hash_t hash = HashOf(key);
  if (Node* n = Lookup(key, hash)) {
    PyObject* old = n->value;
    n->value = Py_NewRef(value);
    Py_DECREF(old);
    return;
  }
  Append(key, hash, value);
}

bool SteppedDict::SetDefault(PyObject* key, PyObject* value) {
  const Py_hash_t hash = HashOf(key);
  if (Lookup(key, hash) != nullptr) return false;
  Append(key, hash, value);
  return true;
}

void SteppedDict::Append(PyObject* key, Py_hash_t hash, PyObject* value) {
  auto made = std::make_unique<Node>();  // may throw bad_alloc, as Room: nothing changed yet
  buckets_.Room(size_);
  Node* n = made.release();
  buckets_.Step();
  n->hash = hash;
  buckets_.Link(n);
  n->key = Py_NewRef(key);
  n->value = Py_NewRef(value);
  n->seq = ++inserted_;
  n->prev = tail_;
  if (tail_ != nullptr) {
    tail_->next = n;
  } else {
    head_ = n;
  }
  tail_ = n;
  ++size_;
  ++version_;
}

void SteppedDict::Remove(Node* n, PyObject** key, PyObject** value) {
  Node** link = buckets_.LinkTo(n);
  *link = n->chain;
  n->chain = nullptr;
  *key = std::exchange(n->key, nullptr);
  *value = std::exchange(n->value, nullptr);
  --size_;
  ++version_;
  if (n->pins == 0) {
    UnlinkOrder(n);
    delete n;
  }
}

bool SteppedDict::Erase(PyObject* key) {
  Node* n = Lookup(key, HashOf(key));
  if (n == nullptr) return false;
  PyObject *k, *v;
  Remove(n, &k, &v);
  Py_DECREF(k);  // the table is whole again: whatever these run sees it so
  Py_DECREF(v);
  return true;
}

PyObject* SteppedDict::Pop(PyObject* key) {
  Node* n = Lookup(key, HashOf(key));
  if (n == nullptr) return nullptr;
  PyObject *k, *v;
  Remove(n, &k, &v);
  Py_DECREF(k);  // the table is whole again: whatever this runs sees it so
  return v;
}

std::size_t SteppedDict::Clear() {
  const std::uint64_t last = inserted_;
  std::size_t removed = 0;
  GilTurns turns;
  for (;;) {
    Node* n = head_;
    while (n != nullptr && n->key == nullptr) n = n->next;  // held by a cursor, erased already
    if (n == nullptr || n->seq > last) return removed;
    PyObject *k, *v;
    Remove(n, &k, &v);
    ++removed;
    Py_DECREF(k);
    Py_DECREF(v);
    turns.Step();
  }
}

void SteppedDict::ReleaseAll() {
  SteppedDict gone;
  gone.Swap(*this);
  // Nodes a cursor holds stay with this table: none can be held while the collector clears.
}

void SteppedDict::UnlinkOrder(Node* n) {
  (n->prev != nullptr ? n->prev->next : head_) = n->next;
  (n->next != nullptr ? n->next->prev : tail_) = n->prev;
}

void SteppedDict::Unpin(Node* n) {
  if (--n->pins == 0 && n->key == nullptr) {
    UnlinkOrder(n);
    delete n;
  }
}

int SteppedDict::Traverse(visitproc visit, void* arg) const {
  for (const Node* n = head_; n != nullptr; n = n->next) {
    Py_VISIT(n->key);
    Py_VISIT(n->value);
  }
  return 0;
}

PyObject* SteppedDict::Keys() { return Listed(false); }
PyObject* SteppedDict::Values() { return Listed(true); }

PyObject* SteppedDict::Listed(bool values) {
  PyObject* out = PyList_New(0);
  if (out == nullptr) throw pybind11::error_already_set();
  GilTurns turns;
  Cursor c(*this, Cursor::kPresentOnly);
  for (PyObject *k, *v; c.Next(&k, &v);) {
    if (PyList_Append(out, values ? v : k) < 0) {
      Py_DECREF(out);
      throw pybind11::error_already_set();
    }
    turns.Step();  // the cursor holds its entry: what changes meanwhile is met as it is
  }
  return out;
}

bool SteppedDict::Cursor::Next(PyObject** key, PyObject** value) {
  Node* n = started_ ? (at_ != nullptr ? at_->next : nullptr) : table_->head_;
  started_ = true;
  while (n != nullptr && n->key == nullptr) n = n->next;
  if (n != nullptr && n->seq > last_) n = nullptr;  // filed after: every later entry is newer still
  if (n != nullptr) ++n->pins;
  if (at_ != nullptr) table_->Unpin(at_);
  at_ = n;
  if (n == nullptr) return false;
  *key = n->key;
  *value = n->value;
  return true;
}

}  // namespace qo::py
