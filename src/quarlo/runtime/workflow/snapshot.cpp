#include "quarlo/runtime/workflow/snapshot.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <vector>

#include "bridge/async.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/values.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/base/small_table.hpp"

namespace qo::mod::runtime::workflow::snapshot {

namespace {

constexpr int kMaxDepth = 64;          // containers nested deeper are held by reference
constexpr uint8_t kMaxPatchDepth = 16;  // patches over patches before a full copy

// The keys of a dict node, in the dict's order (strong references), shared by successive nodes.
struct KeyList {
  uint32_t refs = 1;
  Arena* arena;
  std::size_t cost;
  std::vector<PyObject*> keys;
  KeyList(Arena* a, std::vector<PyObject*> k);
  ~KeyList();
};

}  // namespace

struct Node {
  enum class Kind : uint8_t { kDict, kPatch, kList, kTuple, kHeld };
  Kind kind;
  uint8_t depth = 0;  // kPatch: patches between this node and a full dict
  bool twice = false;  // a walk placed it at two places of one snapshot (one container met twice)
  uint32_t refs = 1;
  Arena* arena;
  std::size_t cost = 0;
  KeyList* keys = nullptr;  // kDict, kPatch
  union {
    Node* prev;      // kPatch: the node patched (one reference)
    PyObject* held;  // kHeld: the arena holds the reference
  };
  std::vector<Value> vals;   // kDict: by key position; kList, kTuple: the items; kPatch: the new values
  std::vector<uint32_t> at;  // kPatch: the key position of each of `vals`

  Node(Kind k, Arena* a) : kind(k), arena(a), prev(nullptr) {}
  ~Node();
};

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

KeyList::KeyList(Arena* a, std::vector<PyObject*> k) : arena(a), keys(std::move(k)) {
  for (PyObject* key : keys) Py_INCREF(key);
  cost = sizeof(KeyList) + keys.capacity() * sizeof(PyObject*);
  for (PyObject* key : keys) cost += LeafCost(key);
  arena->Charge(cost);
}

KeyList::~KeyList() {
  if (cost != 0) arena->Refund(cost);
  for (PyObject* key : keys) Py_DECREF(key);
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
      Py_DECREF(key);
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

// The values of a dict node by key position (a patch laid over the nodes it patches).
void Materialise(const Node* n, std::vector<const Value*>& out) {
  if (n->kind == Node::Kind::kPatch) {
    Materialise(n->prev, out);
    for (std::size_t j = 0; j < n->vals.size(); ++j) out[n->at[j]] = &n->vals[j];
    return;
  }
  out.resize(n->vals.size());
  for (std::size_t i = 0; i < n->vals.size(); ++i) out[i] = &n->vals[i];
}

// The same keys in the same order: the same objects, or equal exact strs (a dict built afresh for
// each save spells its keys anew).
bool SameKeys(const std::vector<PyObject*>& was, const std::vector<PyObject*>& now) {
  if (was.size() != now.size()) return false;
  for (std::size_t i = 0; i < was.size(); ++i) {
    PyObject *a = was[i], *b = now[i];
    if (a == b) continue;
    if (!PyUnicode_CheckExact(a) || !PyUnicode_CheckExact(b) || PyUnicode_GET_LENGTH(a) != PyUnicode_GET_LENGTH(b)) {
      return false;
    }
    int eq = PyUnicode_Compare(a, b);
    if (eq == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (eq != 0) return false;
  }
  return true;
}

bool IsDictNode(const Node* n) { return n != nullptr && (n->kind == Node::Kind::kDict || n->kind == Node::Kind::kPatch); }

}  // namespace

// One snapshot in the making: the containers done so far (a container met twice is one node) and
// the path of containers being converted (one met on its own path is held by reference).
//
// Each container is read whole in one step (its entries taken with their own references), and its
// entries converted with threads waiting for the GIL let in between them: a change another thread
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
      long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow == 0 && !(i == -1 && PyErr_Occurred())) return Value::Int(i);
      PyErr_Clear();
      return Leaf(o, base);
    }
    if (PyFloat_CheckExact(o)) return Value::Float(PyFloat_AS_DOUBLE(o));
    bool dict = PyDict_CheckExact(o), list = PyList_CheckExact(o), tuple = PyTuple_CheckExact(o);
    if (!dict && !list && !tuple) return PyType_IS_GC(Py_TYPE(o)) ? Held(o, base) : Leaf(o, base);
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
    Value v = dict ? Dict(o, base, depth) : Sequence(o, base, depth, list);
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
    Frame& f = FrameAt(depth);
    FrameUse use(f);
    Py_ssize_t n = PyDict_GET_SIZE(o);
    f.keys.reserve(n);
    f.items.reserve(n);
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    // No Python code runs in this loop: the dict is read as it is at this step.
    while (PyDict_Next(o, &pos, &k, &v)) {
      if (PyType_IS_GC(Py_TYPE(k))) return Held(o, base);  // keys the collector must see: kept as they are
      Py_INCREF(k);
      f.keys.push_back(k);
      Py_INCREF(v);
      f.items.push_back(v);
    }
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
      Node* p = new Node(Node::Kind::kPatch, &arena_);
      p->depth = static_cast<uint8_t>(b->depth + 1);
      p->prev = const_cast<Node*>(b);
      ++p->prev->refs;
      p->keys = b->keys;
      ++p->keys->refs;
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

  Value Sequence(PyObject* o, const Value* base, int depth, bool list) {
    Frame& f = FrameAt(depth);
    FrameUse use(f);
    Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
    Node::Kind kind = list ? Node::Kind::kList : Node::Kind::kTuple;
    const Node* b = base != nullptr ? base->node() : nullptr;
    std::vector<const Value*>& before = f.before;
    if (b != nullptr && b->kind == kind) {
      for (const Value& v : b->vals) before.push_back(&v);
    }
    // The items as they are at this step, each held.
    f.items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
      Py_INCREF(item);
      f.items.push_back(item);
    }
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

// ---- building back ----------------------------------------------------------------------------

namespace {

class Builder {
 public:
  py::object Build(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNone:
      case Value::Kind::kEmpty:
        return py::none();
      case Value::Kind::kTrue:
        return py::bool_(true);
      case Value::Kind::kFalse:
        return py::bool_(false);
      default:
        break;
    }
    return BuildRest(v);
  }

 private:
  py::object BuildRest(const Value& v);

  qo::SteppedMap<const Node*, py::object> memo_;
  qo::py::GilTurns turns_;  // a large state: threads waiting for the GIL are let in as it is made
};

}  // namespace

py::object Build(const Value& v) {
  // Held by this call: a store that drops the snapshot while the GIL is out (a delete on another
  // thread) leaves its nodes to this build until it ends.
  const Value held = v;
  Builder b;
  return b.Build(held);
}

namespace {

py::object Builder::BuildRest(const Value& v) {
  turns_.Step();
  switch (v.kind()) {
    case Value::Kind::kInt:
      return qo::py::Steal(PyLong_FromLongLong(v.as_int()));
    case Value::Kind::kFloat:
      return qo::py::Steal(PyFloat_FromDouble(v.as_float()));
    case Value::Kind::kObject:
      return py::reinterpret_borrow<py::object>(v.object());
    default:
      break;
  }
  const Node* n = v.node();
  // Only a node held more than once can be met again: one held once is reached through its one
  // holder alone, itself built once. So the memo holds the shared nodes, not every container.
  const bool shared = n->refs > 1;
  if (shared) {
    if (auto it = memo_.find(n); it != memo_.end()) return it->second;
  }
  py::object out;
  switch (n->kind) {
    case Node::Kind::kHeld:
      out = py::reinterpret_borrow<py::object>(n->held);
      break;
    case Node::Kind::kList: {
      PyObject* l = PyList_New(static_cast<Py_ssize_t>(n->vals.size()));
      if (l == nullptr) throw py::error_already_set();
      out = py::reinterpret_steal<py::object>(l);
      if (shared) memo_.emplace(n, out);  // before the items: a list met again inside itself is itself
      for (std::size_t i = 0; i < n->vals.size(); ++i) {
        PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), Build(n->vals[i]).release().ptr());
      }
      return out;
    }
    case Node::Kind::kTuple: {
      std::vector<py::object> items;
      items.reserve(n->vals.size());
      for (const Value& item : n->vals) items.push_back(Build(item));
      PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
      if (t == nullptr) throw py::error_already_set();
      out = py::reinterpret_steal<py::object>(t);
      for (std::size_t i = 0; i < items.size(); ++i) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), items[i].release().ptr());
      break;
    }
    case Node::Kind::kDict:
    case Node::Kind::kPatch: {
      std::vector<const Value*> vals;
      Materialise(n, vals);
      out = qo::py::Steal(PyDict_New());
      if (shared) memo_.emplace(n, out);
      const std::vector<PyObject*>& keys = n->keys->keys;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        py::object item = Build(*vals[i]);
        if (PyDict_SetItem(out.ptr(), keys[i], item.ptr()) < 0) throw py::error_already_set();
      }
      return out;
    }
  }
  if (shared) memo_.emplace(n, out);
  return out;
}

}  // namespace

}  // namespace qo::mod::runtime::workflow::snapshot
