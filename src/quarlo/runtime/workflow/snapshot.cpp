#include "quarlo/runtime/workflow/snapshot.hpp"
#include "quarlo/runtime/workflow/snapshot_parts.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

#include "bridge/async.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/moment_read.hpp"
#include "bridge/values.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/base/small_table.hpp"

namespace qo::mod::runtime::workflow::snapshot {

using internal::IsDictNode;
using internal::Materialise;

namespace {

constexpr int kMaxDepth = 64;          // containers nested deeper are held by reference
constexpr uint8_t kMaxPatchDepth = 16;  // patches over patches before a full copy
// Dicts, lists and tuples of this many entries or more are read in steps (moment_read.hpp), their
// nodes made as the read's units are converted (see Converter::LargeDict, LargeSequence).
constexpr Py_ssize_t kSteppedDict = qo::py::kReadInSteps;
constexpr Py_ssize_t kSteppedSequence = qo::py::kReadInSteps;
// A patch of a large dict of up to this many values gets arrays of its size (a short step);
// a larger one keeps the room it grew into.
constexpr std::size_t kTrimmedPatch = 64 * 1024;

}  // namespace

namespace {

void LetGo(Node* first) noexcept;

void Unref(Node* n) {
  if (--n->refs == 0) LetGo(n);
}

void Unref(KeyList* k) {
  if (--k->refs == 0) delete k;
}

// What a leaf held by reference keeps alive, roughly.
std::size_t LeafCost(PyObject* o) {
  if (PyUnicode_CheckExact(o)) return sizeof(PyASCIIObject) + 16 + PyUnicode_GET_LENGTH(o) * PyUnicode_KIND(o);
  if (PyBytes_CheckExact(o)) return sizeof(PyBytesObject) + PyBytes_GET_SIZE(o);
  PyTypeObject* t = Py_TYPE(o);
  return t->tp_basicsize + (t->tp_itemsize != 0 ? t->tp_itemsize * std::abs(Py_SIZE(o)) : 0);
}

}  // namespace

namespace {

// A key of a type the collector walks (a tuple, a frozenset, an object of a class) is held through
// the arena, which shows it to the collector; any other key by a reference of the list's own.
bool HeldByArena(PyObject* key) { return PyType_IS_GC(Py_TYPE(key)); }

void HoldKey(Arena* arena, PyObject* key) {
  if (HeldByArena(key)) {
    arena->Hold(key);
  } else {
    Py_INCREF(key);
  }
}

void LetGoOfKey(Arena* arena, PyObject* key) {
  if (HeldByArena(key)) {
    arena->Release(key);
  } else {
    Py_DECREF(key);
  }
}

}  // namespace

KeyList::KeyList(Arena* a, std::vector<PyObject*> k) : arena(a), keys(std::move(k)) {
  for (PyObject* key : keys) HoldKey(arena, key);
  cost = sizeof(KeyList) + keys.capacity() * sizeof(PyObject*);
  for (PyObject* key : keys) cost += LeafCost(key);
  arena->Charge(cost);
}

KeyList::KeyList(Arena* a, std::vector<PyObject*> owned, std::size_t leaf_cost, Owned)
    : arena(a), keys(std::move(owned)) {
  cost = sizeof(KeyList) + keys.capacity() * sizeof(PyObject*) + leaf_cost;
  arena->Charge(cost);
}

KeyList::~KeyList() {
  if (cost != 0) arena->Refund(cost);
  for (PyObject* key : keys) LetGoOfKey(arena, key);
}

Node::~Node() {
  if (cost != 0) arena->Refund(cost);
  if (kind == Kind::kHeld) arena->Release(held);
  if (kind == Kind::kPatch) Unref(prev);
  if (keys != nullptr) Unref(keys);
}

namespace {

// A node to let go next goes on the walk; with no memory for that, it is deleted at once, which
// lets go of what it holds as the walk would, in a walk of its own a level down.
void Visit(std::vector<Node*>& walk, Node* n) noexcept {
  n->arena->Refund(std::exchange(n->cost, 0));
  try {
    walk.push_back(n);
  } catch (...) {
    delete n;
  }
}

// A node or key list whose own array is this long, emptied, is freed on a pool thread: the free of
// a block of megabytes is where the allocator merges the many small blocks freed before it, tens of
// milliseconds for a state of a million values. Only such blocks go there, a few a state.
constexpr std::size_t kFreedOnPoolItems = 64 * 1024;

template <class Block>
void Free(Block* b, std::size_t items) noexcept {
  if (items >= kFreedOnPoolItems && !qo::py::IsFinalizing()) {
    try {
      qo::parallel::Post([b] { delete b; });
      return;
    } catch (...) {
      // No memory for the job: freed here.
    }
  }
  delete b;
}

// Lets go of what node `n` holds besides its values (the node it patches goes on `walk` when this
// held its last reference), then frees it.
void Empty(Node* n, std::vector<Node*>& walk) noexcept {
  if (n->kind == Node::Kind::kPatch) {
    Node* prev = std::exchange(n->prev, nullptr);
    if (prev != nullptr && --prev->refs == 0) Visit(walk, prev);
  } else if (n->kind == Node::Kind::kHeld) {
    PyObject* held = std::exchange(n->held, nullptr);
    if (held != nullptr) n->arena->Release(held);
  }
  n->kind = Node::Kind::kList;  // nothing of its own left to let go
  if (KeyList* k = std::exchange(n->keys, nullptr); k != nullptr && --k->refs == 0) {
    k->arena->Refund(std::exchange(k->cost, 0));
    std::vector<PyObject*>& keys = k->keys;
    while (!keys.empty()) {
      PyObject* key = keys.back();
      keys.pop_back();
      LetGoOfKey(k->arena, key);
      qo::py::OfferWhileFreeing();
    }
    Free(k, keys.capacity());
  }
  Free(n, n->vals.capacity());
}

// Lets go of a node whose last reference went, and of every node only it held, a value at a time
// rather than in one recursive delete: each Python reference dropped and each node freed counts as
// a free (OfferWhileFreeing), so a large state let go (a checkpoint deleted, a store dropped) lets
// threads waiting for the GIL in between its items. The nodes are unreachable by then, and the walk
// keeps its own list of them (at most as deep as a state nests), so a finaliser run meanwhile (a
// held object's) may use the store freely. The nodes are freed here, each once emptied (but for a
// few large ones, above): freed on a pool thread, hundreds of thousands of them would contend with
// the loop's own allocations (the next save's) for the allocator's arena.
void LetGo(Node* first) noexcept {
  std::vector<Node*> walk;
  Visit(walk, first);
  while (!walk.empty()) {
    Node* n = walk.back();
    if (n->vals.empty()) {
      walk.pop_back();
      Empty(n, walk);
      qo::py::OfferWhileFreeing();
      continue;
    }
    Value v = std::move(n->vals.back());
    n->vals.pop_back();
    if (Node* child = v.LetGoOfObject()) Visit(walk, child);
  }
}

}  // namespace

// ---- values -----------------------------------------------------------------------------------

Node* Value::LetGoOfObject() {
  const Kind was = std::exchange(kind_, Kind::kEmpty);
  if (was == Kind::kObject) {
    Py_DECREF(object_);
    qo::py::OfferWhileFreeing();
  } else if (was == Kind::kNode && --node_->refs == 0) {
    return node_;
  }
  return nullptr;
}

Value::Value(const Value& o) : kind_(o.kind_), int_(o.int_) {
  if (kind_ == Kind::kObject) Py_INCREF(object_);
  if (kind_ == Kind::kNode) ++node_->refs;
}

Value::Value(Value&& o) noexcept : kind_(o.kind_), int_(o.int_) { o.kind_ = Kind::kEmpty; }

Value& Value::operator=(Value o) noexcept {
  std::swap(kind_, o.kind_);
  std::swap(int_, o.int_);
  return *this;
}

Value::~Value() {
  if (kind_ == Kind::kObject) Py_DECREF(object_);
  if (kind_ == Kind::kNode) Unref(node_);
}

bool Value::Same(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::kInt:
      return int_ == o.int_;
    case Kind::kFloat:  // bit for bit: -0.0 and NaNs stay what they were
      return int_ == o.int_;
    case Kind::kObject:
      return object_ == o.object_;
    case Kind::kNode:
      return node_ == o.node_;
    default:
      return true;
  }
}

Value Value::Int(int64_t i) {
  Value v = Inline(Kind::kInt);
  v.int_ = i;
  return v;
}

Value Value::Float(double d) {
  Value v = Inline(Kind::kFloat);
  v.float_ = d;
  return v;
}

Value Value::Object(PyObject* borrowed) {
  Value v = Inline(Kind::kObject);
  Py_INCREF(borrowed);
  v.object_ = borrowed;
  return v;
}

Value Value::Adopt(Node* node) {
  Value v = Inline(Kind::kNode);
  v.node_ = node;
  return v;
}

// ---- the arena --------------------------------------------------------------------------------

void Arena::Hold(PyObject* o) {
  auto [it, fresh] = held_.try_emplace(o, 0);
  if (fresh) Py_INCREF(o);
  ++it->second;
}

void Arena::Release(PyObject* o) {
  auto it = held_.find(o);
  if (it == held_.end()) return;
  if (--it->second == 0) {
    held_.erase(it);
    Py_DECREF(o);
  }
}

int Arena::Traverse(visitproc visit, void* arg) const {
  for (const auto& [o, uses] : held_) Py_VISIT(o);
  return 0;
}

namespace {

// Equal exact strs (a dict built afresh for each save spells its keys anew).
bool SameText(PyObject* was, PyObject* now) {
  if (!PyUnicode_CheckExact(was) || !PyUnicode_CheckExact(now) || PyUnicode_GET_LENGTH(was) != PyUnicode_GET_LENGTH(now)) {
    return false;
  }
  int eq = PyUnicode_Compare(was, now);
  if (eq == -1 && PyErr_Occurred()) throw py::error_already_set();
  return eq == 0;
}

// The same key: the same object (the common case, tested where the key is met), or equal exact strs.
inline bool SameKey(PyObject* was, PyObject* now) { return was == now || SameText(was, now); }

// The same keys in the same order.
bool SameKeys(const std::vector<PyObject*>& was, const std::vector<PyObject*>& now) {
  if (was.size() != now.size()) return false;
  for (std::size_t i = 0; i < was.size(); ++i) {
    if (!SameKey(was[i], now[i])) return false;
  }
  return true;
}

}  // namespace

// One snapshot in the making: the containers done so far (a container met twice is one node) and
// the path of containers being converted (one met on its own path is held by reference).
//
// Each container is read as it was at one moment (moment_read.hpp: a small one in one step, a large
// one in steps, read again when it changed meanwhile; its entries taken with their own references),
// and its entries converted with threads waiting for the GIL let in between them: a change another thread
// makes meanwhile to a container not yet read is seen, one to a container already read is not, and
// nothing the walk still reads can be freed under it. The memo holds its containers too, so that
// a container let go meanwhile cannot leave its address to a new one that the memo would take for it.
//
// A node of the previous snapshot stands for one container of this one: the container it is reused
// for claims it, and another container that would reuse it (two containers equal and apart, where
// the previous state shared one) gets a node of its own, so that they come back apart. Only a node
// once placed at two places (`twice`) can be reused twice: the others need no claim.
//
// A container's entries are read into scratch vectors kept for its depth and reused from one
// container to the next: a walk over many small dicts makes no heap block of its own per dict (the
// allocator would keep each freed one aside and later merge them all in one free, tens of
// milliseconds for a large state).
class Converter {
 public:
  explicit Converter(Arena& arena) : arena_(arena) { claims_.Reset(0); }

  Value Convert(PyObject* o, const Value* base, int depth) {
    if (o == Py_None) return Value::Inline(Value::Kind::kNone);
    if (PyBool_Check(o)) return Value::Inline(o == Py_True ? Value::Kind::kTrue : Value::Kind::kFalse);
    if (PyLong_CheckExact(o)) {
      int overflow = 0;
      // own number: an exact int, stored as it is
      long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow == 0 && !(i == -1 && PyErr_Occurred())) return Value::Int(i);
      PyErr_Clear();
      return Leaf(o, base);
    }
    if (PyFloat_CheckExact(o)) return Value::Float(PyFloat_AS_DOUBLE(o));
    bool dict = PyDict_CheckExact(o), list = PyList_CheckExact(o), tuple = PyTuple_CheckExact(o), set = PySet_CheckExact(o);
    if (!dict && !list && !tuple && !set) return PyType_IS_GC(Py_TYPE(o)) ? Held(o, base) : Leaf(o, base);
    // Only a container held elsewhere too can be met again. One below the top whose only holders
    // are the container it was read from and this walk's frame is met once (a container in the memo
    // is held by the memo as well): it is neither looked up nor kept, so a state of many small dicts
    // costs no memo entry each (an entry is a heap block of its own, and their frees together are
    // a long step of the allocator's).
    const bool may_meet_again = depth == 0 || Py_REFCNT(o) > 2;
    if (may_meet_again) {
      if (auto it = memo_.find(o); it != memo_.end()) {
        const Value& v = it->second.value;
        if (v.node() != nullptr) MarkTwice(const_cast<Node*>(v.node()));
        return v;
      }
    }
    if (depth >= kMaxDepth || std::find(path_.begin(), path_.end(), o) != path_.end()) return Held(o, base);
    path_.push_back(o);
    Value v = dict ? Dict(o, base, depth) : set ? Set(o, base, depth) : Sequence(o, base, depth, list);
    path_.pop_back();
    if (base != nullptr && v.node() != nullptr && v.node()->twice && v.Same(*base)) v = Claim(o, std::move(v));
    // The top is met again only on its own path, which `path_` sees.
    if (may_meet_again && depth > 0) memo_.emplace(o, Memo{py::reinterpret_borrow<py::object>(o), v});
    return v;
  }

 private:
  // Marks `top` as placed at two places, and every node below it: each of those stands at two places
  // too (through `top`), so that a later save reusing any of them for two containers apart claims
  // it. A node marked already has its whole subtree marked, so each node is walked once.
  void MarkTwice(Node* top) {
    if (top->twice) return;
    std::vector<Node*> walk{top};
    std::vector<const Value*> vals;
    while (!walk.empty()) {
      Node* n = walk.back();
      walk.pop_back();
      if (n->twice) continue;
      n->twice = true;
      vals.clear();
      if (IsDictNode(n)) {
        Materialise(n, vals);
      } else {
        for (const Value& v : n->vals) vals.push_back(&v);
      }
      for (const Value* v : vals) {
        if (v->node() != nullptr && !v->node()->twice) walk.push_back(const_cast<Node*>(v->node()));
      }
      turns_.Step();  // only C++ data read here, held by the walk's values
    }
  }

  // `v`, the previous snapshot's node reused for `o`, or a copy of it when another container of
  // this walk claimed it first.
  Value Claim(PyObject* o, Value v) {
    const Node* n = v.node();
    ClaimSlot& slot = claims_.Find(HashAddress(n), [n](const ClaimSlot& c) { return c.node == n; });
    if (slot.Empty()) {
      claimed_.push_back(py::reinterpret_borrow<py::object>(o));
      claims_.Fill(slot, ClaimSlot{n, o}, [](const ClaimSlot& c) { return HashAddress(c.node); });
      return v;
    }
    if (slot.container == o) return v;
    return CopyOf(n);
  }

  // A node of its own with the values of `n` (a dict's keys shared): only its own size is charged,
  // its leaves being those of `n`.
  Value CopyOf(const Node* n) {
    std::vector<const Value*> vals;
    Node* c;
    if (IsDictNode(n)) {
      Materialise(n, vals);
      c = new Node(Node::Kind::kDict, &arena_);
      c->keys = n->keys;
      ++c->keys->refs;
    } else {
      for (const Value& v : n->vals) vals.push_back(&v);
      c = new Node(n->kind, &arena_);
    }
    c->vals.reserve(vals.size());
    for (const Value* v : vals) c->vals.push_back(*v);
    Charge(c, &vals);
    return Value::Adopt(c);
  }

  Value Leaf(PyObject* o, const Value* base) {
    if (base != nullptr && base->kind() == Value::Kind::kObject) {
      PyObject* old = base->object();
      if (old == o) return *base;
      if (PyUnicode_CheckExact(o) && PyUnicode_CheckExact(old) && PyUnicode_GET_LENGTH(o) == PyUnicode_GET_LENGTH(old)) {
        int eq = PyUnicode_Compare(o, old);
        if (eq == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (eq == 0) return *base;
      }
    }
    return Value::Object(o);
  }

  Value Held(PyObject* o, const Value* base) {
    if (base != nullptr && base->node() != nullptr && base->node()->kind == Node::Kind::kHeld &&
        base->node()->held == o) {
      return *base;
    }
    Node* n = new Node(Node::Kind::kHeld, &arena_);
    arena_.Hold(o);
    n->held = o;
    Charge(n, nullptr);
    return Value::Adopt(n);
  }

  // Charges the node's own size and the leaves it holds that `base` (the values it replaces, if
  // any) did not.
  void Charge(Node* n, const std::vector<const Value*>* base) {
    std::size_t cost = sizeof(Node) + n->vals.capacity() * sizeof(Value) + n->at.capacity() * sizeof(uint32_t);
    for (std::size_t j = 0; j < n->vals.size(); ++j) {
      const Value& v = n->vals[j];
      if (v.kind() != Value::Kind::kObject) continue;
      std::size_t i = n->kind == Node::Kind::kPatch ? n->at[j] : j;
      if (base != nullptr && i < base->size() && v.Same(*(*base)[i])) continue;
      cost += LeafCost(v.object());
    }
    n->cost = cost;
    arena_.Charge(cost);
  }

  // The scratch of one depth: the container's keys and items (strong references while it is
  // converted), the previous snapshot's values by position, and the values made.
  struct Frame {
    std::vector<PyObject*> keys, items;
    std::vector<const Value*> before;
    std::vector<Value> vals;
  };

  // Gives the frame's references back and empties it (its room is kept) when the container is done.
  struct FrameUse {
    Frame& f;
    explicit FrameUse(Frame& frame) : f(frame) {}
    FrameUse(const FrameUse&) = delete;
    FrameUse& operator=(const FrameUse&) = delete;
    ~FrameUse() {
      f.vals.clear();
      f.before.clear();
      for (PyObject* o : f.keys) Py_DECREF(o);
      for (PyObject* o : f.items) Py_DECREF(o);
      f.keys.clear();
      f.items.clear();
    }
  };

  Frame& FrameAt(int depth) {
    while (frames_.size() <= static_cast<std::size_t>(depth)) frames_.emplace_back();
    return frames_[static_cast<std::size_t>(depth)];
  }

  Value Dict(PyObject* o, const Value* base, int depth) {
    if (PyDict_GET_SIZE(o) >= kSteppedDict) return LargeDict(o, base, depth);
    Frame& f = FrameAt(depth);
    FrameUse use(f);
    // Read in one step: the dict as it is at this step.
    qo::py::EntriesAtOneMoment(o, f.keys, f.items, turns_);
    const std::vector<PyObject*>& keys = f.keys;
    const Node* b = base != nullptr ? base->node() : nullptr;
    bool same_keys = IsDictNode(b) && SameKeys(b->keys->keys, keys);
    std::vector<const Value*>& before = f.before;
    if (same_keys) Materialise(b, before);
    std::vector<Value>& vals = f.vals;
    vals.reserve(keys.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < f.items.size(); ++i) {
      turns_.Step();
      vals.push_back(Convert(f.items[i], same_keys ? before[i] : nullptr, depth + 1));
      if (same_keys && !vals.back().Same(*before[i])) ++changed;
    }
    if (same_keys && changed == 0) return *base;
    if (same_keys && b->depth < kMaxPatchDepth && changed * 2 <= vals.size()) {
      Node* p = NewPatch(b);
      p->vals.reserve(changed);
      p->at.reserve(changed);
      for (std::size_t i = 0; i < vals.size(); ++i) {
        if (vals[i].Same(*before[i])) continue;
        p->at.push_back(static_cast<uint32_t>(i));
        p->vals.push_back(std::move(vals[i]));
      }
      Charge(p, &before);
      return Value::Adopt(p);
    }
    Node* d = new Node(Node::Kind::kDict, &arena_);
    if (same_keys) {
      d->keys = b->keys;
      ++d->keys->refs;
    } else {
      d->keys = new KeyList(&arena_, std::vector<PyObject*>(keys.begin(), keys.end()));
    }
    d->vals.assign(std::make_move_iterator(vals.begin()), std::make_move_iterator(vals.end()));
    Charge(d, same_keys ? &before : nullptr);
    return Value::Adopt(d);
  }

  // ---- a large dict, read in steps ----
  //
  // Read whole in one step as a small one is, a dict of a million entries would hold the GIL for
  // tens of milliseconds: its entries' references taken and given back, its keys compared with the
  // previous node's, the node's arrays written. A large one is read as it was at one moment, an
  // entry at a time with threads waiting for the GIL let in (EntriesAtOneMoment, moment_read.hpp:
  // read again when any code changed it meanwhile), and its entries, held by that read, are then
  // converted with threads let in between them, so the node is the dict as it was at one moment,
  // never a mix of two.
  //
  // A read keeps only what the node needs: while the keys are the previous node's (the same objects
  // or equal strs, position by position: a run's next checkpoint), the positions whose values
  // changed and their new values; otherwise the keys (held) and every value. Costs are summed as it
  // goes, and the node takes the read's arrays as they are, so nothing after the read walks the
  // entries again in one step.
  struct LargeRead {
    bool same = false;            // the keys so far are the previous node's, position by position
    std::vector<PyObject*> keys;  // !same: the keys, held as a key list holds them (HoldKey)
    std::size_t key_cost = 0;     // their leaves
    std::vector<Value> vals;      // !same: every value so far
    std::vector<uint32_t> at;     // same: the positions whose values changed
    std::vector<Value> changed;   // same: their new values
    std::size_t leaves = 0;       // the leaves the node holds that the previous node did not (!same: all)
    Arena* arena;
    explicit LargeRead(Arena* a) : arena(a) {}
    LargeRead(const LargeRead&) = delete;
    LargeRead& operator=(const LargeRead&) = delete;
    ~LargeRead() {
      for (PyObject* k : keys) LetGoOfKey(arena, k);
    }
  };

  // The values of a dict node by key position, as Materialise gives them, a value a unit.
  void MaterialiseInSteps(const Node* n, std::vector<const Value*>& out) {
    std::vector<const Node*> patches;
    for (; n->kind == Node::Kind::kPatch; n = n->prev) patches.push_back(n);
    out.reserve(n->vals.size());
    for (const Value& v : n->vals) {
      turns_.Step();  // only C++ data read here, held by the snapshot made against
      out.push_back(&v);
    }
    for (auto p = patches.rbegin(); p != patches.rend(); ++p) {
      for (std::size_t j = 0; j < (*p)->vals.size(); ++j) {
        turns_.Step();
        out[(*p)->at[j]] = &(*p)->vals[j];
      }
    }
  }

  // A patch over `b` sharing its keys (each held once more); the caller fills its values and places.
  Node* NewPatch(const Node* b) {
    Node* p = new Node(Node::Kind::kPatch, &arena_);
    p->depth = static_cast<uint8_t>(b->depth + 1);
    p->prev = const_cast<Node*>(b);
    ++p->prev->refs;
    p->keys = b->keys;
    ++p->keys->refs;
    return p;
  }

  static std::size_t LeafOf(const Value& v) { return v.kind() == Value::Kind::kObject ? LeafCost(v.object()) : 0; }

  // The values of positions [0, upto) of a read that kept only the changed ones, and their keys
  // (the previous node's, equal to the dict's), from here on kept whole.
  void KeepWhole(LargeRead& r, const Node* b, const std::vector<const Value*>& before, std::size_t upto) {
    r.same = false;
    const std::vector<PyObject*>& keys = b->keys->keys;
    r.keys.reserve(keys.size());
    r.vals.reserve(keys.size());
    r.leaves = 0;
    std::size_t c = 0;
    for (std::size_t j = 0; j < upto; ++j) {
      turns_.Step();  // C++ data and held keys only
      HoldKey(&arena_, keys[j]);
      r.keys.push_back(keys[j]);
      r.key_cost += LeafCost(keys[j]);
      r.vals.push_back(c < r.at.size() && r.at[c] == j ? std::move(r.changed[c++]) : *before[j]);
      r.leaves += LeafOf(r.vals.back());
    }
    r.at.clear();
    r.changed.clear();
  }

  Value Costed(Node* n, std::size_t leaves) {
    n->cost = sizeof(Node) + n->vals.capacity() * sizeof(Value) + n->at.capacity() * sizeof(uint32_t) + leaves;
    arena_.Charge(n->cost);
    return Value::Adopt(n);
  }

  // Out of line: the many small dicts' Dict stays as small as it was.
  [[gnu::noinline]] Value LargeDict(PyObject* o, const Value* base, int depth) {
    const Node* b = base != nullptr && IsDictNode(base->node()) ? base->node() : nullptr;
    std::vector<const Value*> before;
    // The previous node's values are read only by a read of as many entries.
    if (b != nullptr && b->keys->keys.size() != static_cast<std::size_t>(PyDict_GET_SIZE(o))) b = nullptr;
    if (b != nullptr) MaterialiseInSteps(b, before);
    // The read so far, made anew for each read of the dict (moment_read.hpp reads it again when code
    // changed it meanwhile), with the dict's size then.
    std::unique_ptr<LargeRead> r;
    std::size_t n = 0, i = 0;
    auto start = [&] {
      n = static_cast<std::size_t>(PyDict_GET_SIZE(o));
      r = std::make_unique<LargeRead>(&arena_);
      r->same = b != nullptr && b->keys->keys.size() == n;
      if (!r->same) {
        r->keys.reserve(n);
        r->vals.reserve(n);
      }
      i = 0;
    };
    start();
    qo::py::VisitEntriesAtOneMoment(
        o, turns_, [&](PyObject* k, PyObject* v) { ReadEntry(*r, k, v, i++, b, before, depth); },
        [&] {
          LetGoInSteps(*r);
          start();
        });
    return Finish(*r, base, b, before, n);
  }

  // One entry of a large dict's read, at position `i`. The key and value are held across the value's
  // conversion, so that a change dropping them cannot free them under the walk.
  void ReadEntry(LargeRead& r, PyObject* k, PyObject* v, std::size_t i, const Node* b,
                 const std::vector<const Value*>& before, int depth) {
    const py::object key = py::reinterpret_borrow<py::object>(k);
    const py::object item = py::reinterpret_borrow<py::object>(v);
    if (r.same && !SameKey(b->keys->keys[i], k)) KeepWhole(r, b, before, i);
    if (!r.same) {
      HoldKey(&arena_, k);  // a step each: a million keys held through the arena are a long step
      r.keys.push_back(k);
      r.key_cost += LeafCost(k);
    }
    const Value* was = r.same ? before[i] : nullptr;
    turns_.Step();
    Value val = Convert(v, was, depth + 1);
    if (!r.same) {
      r.leaves += LeafOf(val);
      r.vals.push_back(std::move(val));
    } else if (!val.Same(*was)) {
      r.leaves += LeafOf(val);
      r.at.push_back(static_cast<uint32_t>(i));
      r.changed.push_back(std::move(val));
    }
  }

  // Lets go of what a read made, a unit at a time.
  void LetGoInSteps(LargeRead& r) {
    while (!r.vals.empty()) {
      turns_.Step();
      r.vals.pop_back();
    }
    while (!r.changed.empty()) {
      turns_.Step();
      r.changed.pop_back();
    }
    while (!r.keys.empty()) {
      turns_.Step();
      PyObject* k = r.keys.back();
      r.keys.pop_back();
      LetGoOfKey(&arena_, k);
    }
  }

  // The node of a whole read of `n` entries.
  Value Finish(LargeRead& r, const Value* base, const Node* b, const std::vector<const Value*>& before,
               std::size_t n) {
    if (r.same) {
      if (r.at.empty()) return *base;
      if (b->depth < kMaxPatchDepth && r.at.size() * 2 <= n) {
        Node* p = NewPatch(b);
        p->vals = std::move(r.changed);
        p->at = std::move(r.at);
        if (p->at.size() <= kTrimmedPatch) {  // grown a push at a time: trimmed, as long as that is short
          p->vals.shrink_to_fit();
          p->at.shrink_to_fit();
        }
        return Costed(p, r.leaves);
      }
      Node* d = new Node(Node::Kind::kDict, &arena_);
      d->keys = b->keys;
      ++d->keys->refs;
      d->vals.reserve(n);
      std::size_t c = 0;
      for (std::size_t j = 0; j < n; ++j) {
        turns_.Step();  // C++ data only
        d->vals.push_back(c < r.at.size() && r.at[c] == j ? std::move(r.changed[c++]) : *before[j]);
      }
      return Costed(d, r.leaves);
    }
    Node* d = new Node(Node::Kind::kDict, &arena_);
    d->keys = new KeyList(&arena_, std::move(r.keys), r.key_cost, KeyList::Owned{});
    r.keys.clear();
    d->vals = std::move(r.vals);
    return Costed(d, r.leaves);
  }

  // ---- a large list or tuple, read in steps ----
  //
  // Read whole in one step, a list of a million items holds the GIL for milliseconds: its items'
  // references taken and given back, the node's arrays written and charged. A large one is read as it
  // was at one moment, an item at a time with threads waiting for the GIL let in (ItemsAtOneMoment,
  // moment_read.hpp: a list checked after its read to hold the same objects at the same places, and
  // read again when not), and its items, held by that read, are then converted with threads let in
  // between them, the costs summed as it goes and the node taking the values' array as it is. So the
  // node's places are the list's as they were at one moment. The containers in them are each read
  // whole when the conversion reaches them: one put at a second place by another thread after the
  // read is read again there, and comes back as two.
  struct SequenceRead {
    std::vector<Value> vals;
    std::size_t leaves = 0;  // the leaves the node holds that the previous node did not
    bool same;               // every value so far is the previous node's at its place
    SequenceRead(std::size_t n, bool base_same) : same(base_same) { vals.reserve(n); }
  };

  void LetGoInSteps(SequenceRead& r) {
    while (!r.vals.empty()) {
      turns_.Step();
      r.vals.pop_back();
    }
  }

  void LetGoInSteps(std::vector<PyObject*>& held) { qo::py::LetGoInSteps(held, turns_); }

  // Out of line: the many small lists' Sequence stays as small as it was.
  [[gnu::noinline]] Value LargeSequence(PyObject* o, const Value* base, int depth, bool list) {
    // Held by the read, which its containers' conversion holds no further: one holder more would make
    // each of them one that may be met again, one less a container met twice look met once.
    qo::py::HeldRefs items;
    qo::py::ItemsAtOneMoment(o, items.refs, turns_);
    return FromRead(items, list ? Node::Kind::kList : Node::Kind::kTuple, base, depth);
  }

  // A set: its members as they were at one moment, each converted (a tuple among them frozen as any
  // tuple is); built back as a new set of the members built back.
  Value Set(PyObject* o, const Value* base, int depth) {
    qo::py::HeldRefs members;
    qo::py::MembersAtOneMoment(o, members.refs, turns_);
    return FromRead(members, Node::Kind::kSet, base, depth);
  }

  // The node of the items a read holds, in their order, converted with threads let in between them;
  // the previous node itself when every value is its value at the same place.
  Value FromRead(qo::py::HeldRefs& items, Node::Kind kind, const Value* base, int depth) {
    const Node* b = base != nullptr ? base->node() : nullptr;
    const std::vector<Value>* before = b != nullptr && b->kind == kind ? &b->vals : nullptr;
    const std::size_t size = items.refs.size();
    SequenceRead r(size, before != nullptr && before->size() == size);
    for (std::size_t i = 0; i < size; ++i) {
      const Value* was = before != nullptr && i < before->size() ? &(*before)[i] : nullptr;
      turns_.Step();
      Value val = Convert(items.refs[i], was, depth + 1);
      if (was == nullptr || !val.Same(*was)) r.leaves += LeafOf(val);
      if (r.same && !val.Same(*was)) r.same = false;
      r.vals.push_back(std::move(val));
    }
    items.LetGo(turns_);
    if (r.same) {  // the previous node, its values' copies let go as they were made
      LetGoInSteps(r);
      return *base;
    }
    Node* s = new Node(kind, &arena_);
    s->vals = std::move(r.vals);
    return Costed(s, r.leaves);
  }

  Value Sequence(PyObject* o, const Value* base, int depth, bool list) {
    if ((list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o)) >= kSteppedSequence) return LargeSequence(o, base, depth, list);
    Frame& f = FrameAt(depth);
    FrameUse use(f);
    Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
    Node::Kind kind = list ? Node::Kind::kList : Node::Kind::kTuple;
    const Node* b = base != nullptr ? base->node() : nullptr;
    std::vector<const Value*>& before = f.before;
    if (b != nullptr && b->kind == kind) {
      for (const Value& v : b->vals) before.push_back(&v);
    }
    // The items as they are at this step, each held (read in one step).
    qo::py::ItemsAtOneMoment(o, f.items, turns_);
    std::vector<Value>& vals = f.vals;
    vals.reserve(n);
    bool same = before.size() == static_cast<std::size_t>(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      turns_.Step();
      const Value* was = static_cast<std::size_t>(i) < before.size() ? before[i] : nullptr;
      vals.push_back(Convert(f.items[static_cast<std::size_t>(i)], was, depth + 1));
      if (same && !vals.back().Same(*was)) same = false;
    }
    if (same && b != nullptr) return *base;
    Node* s = new Node(kind, &arena_);
    s->vals.assign(std::make_move_iterator(vals.begin()), std::make_move_iterator(vals.end()));
    Charge(s, before.empty() ? nullptr : &before);
    return Value::Adopt(s);
  }

  struct Memo {
    py::object container;  // held: see the top of the class
    Value value;
  };

  struct ClaimSlot {
    const Node* node = nullptr;
    PyObject* container = nullptr;  // held by claimed_: its address is never another's meanwhile
    bool Empty() const { return node == nullptr; }
  };

  Arena& arena_;
  qo::SteppedMap<PyObject*, Memo> memo_;
  qo::SmallTable<ClaimSlot> claims_;
  std::vector<py::object> claimed_;  // few: only nodes placed twice are claimed
  std::vector<PyObject*> path_;  // each held by the entries of the container above it (the first by the caller)
  std::deque<Frame> frames_;     // by depth (a deque: a deeper frame made never moves the ones in use)
  qo::py::GilTurns turns_;
};

Value Arena::Snapshot(py::handle value, const Value& base) {
  // Held by this call: a store that drops the previous snapshot while the GIL is out (a delete on
  // another thread) leaves its nodes to this walk until it ends.
  const Value held_base = base;
  Converter c(*this);
  return c.Convert(value.ptr(), held_base.empty() ? nullptr : &held_base, 0);
}

bool HoldsText(const Value& v, const char* key, const char* text) {
  const Node* n = v.node();
  if (!IsDictNode(n)) return false;
  const std::vector<PyObject*>& keys = n->keys->keys;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!PyUnicode_Check(keys[i]) || PyUnicode_CompareWithASCIIString(keys[i], key) != 0) continue;
    std::vector<const Value*> vals;
    Materialise(n, vals);
    const Value& at = *vals[i];
    PyObject* o = at.object() != nullptr ? at.object()
                  : at.node() != nullptr && at.node()->kind == Node::Kind::kHeld ? at.node()->held
                                                                                 : nullptr;
    return o != nullptr && PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, text) == 0;
  }
  return false;
}

bool IsDict(const Value& v) { return IsDictNode(v.node()); }

}  // namespace qo::mod::runtime::workflow::snapshot
