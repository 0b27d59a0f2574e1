// Frozen copies of plain Python values, held in C++ where the cyclic collector does not walk them,
// for the in-memory checkpoint store. Dicts, lists, tuples and sets (of exactly those types) become
// immutable nodes; None, bools, ints that fit 64 bits and floats are held inline; other objects of
// types the collector ignores (str, bytes, large ints, ...) are held by reference as they are;
// objects of any other type (a subclass of those four, a frozenset, and containers nested too deeply
// or met again on their own path) are held by reference in a `Held` node that the owning Arena
// shows to the collector. A dict's keys are held by reference as they are (a tuple or frozenset key
// cannot change), those of types the collector walks through the Arena too.
//
// Successive snapshots of one run share what did not change: a snapshot is made against the one
// before it, and a dict whose keys are the same reuses their list and records only the entries
// that changed (a patch over the previous node, at most kMaxPatchDepth deep before a full copy),
// and any node whose content is unchanged is the previous node itself. A save therefore costs
// what changed since the last one (plus a walk of the value's containers comparing pointers).
//
// Building a snapshot back gives new containers equal to the ones saved, with the same leaves
// (inline numbers come back as equal new objects); a container that appeared twice in the saved
// value appears as one object twice in the rebuilt one, and two containers apart come back apart
// (also where the previous snapshot, whose nodes are shared, held one of them at both places). A
// container another thread puts at a second place while the snapshot is made, held at the first
// by that place alone, is read at each place as it is then: two copies, as a JSON save writes a
// container it meets twice.
//
// Files: snapshot.cpp makes snapshots and lets them go, snapshot_build.cpp builds them back, and
// snapshot_parts.hpp holds the nodes both read.
//
// Concurrency: GIL held for everything here, including the destruction of values. Making a snapshot
// and building one back let threads waiting for the GIL in between their units (a large state takes
// long to walk and to make): their callers hold no iterator into a structure other threads may
// change across them. A snapshot reads each container as it was at one moment (moment_read.hpp: a
// small one in one step, a large one in steps, read again when anything changed it meanwhile), so
// another thread's change to the value while it is made is seen, or not, container by container.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "lib/base/stepped_map.hpp"

namespace qo::mod::runtime::workflow::snapshot {
namespace py = pybind11;

struct Node;
class Arena;

// One value of a snapshot. Copying shares (a reference count), never copies content.
class Value {
 public:
  enum class Kind : uint8_t { kNone, kFalse, kTrue, kInt, kFloat, kObject, kNode, kEmpty };

  Value() = default;
  Value(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(Value o) noexcept;
  ~Value();

  bool empty() const { return kind_ == Kind::kEmpty; }
  Kind kind() const { return kind_; }
  const Node* node() const { return kind_ == Kind::kNode ? node_ : nullptr; }
  // True when the two hold the same thing: the same inline value, object or node.
  bool Same(const Value& o) const;

  static Value Inline(Kind k) {
    Value v;
    v.kind_ = k;
    return v;
  }
  static Value Int(int64_t i);
  static Value Float(double d);
  static Value Object(PyObject* borrowed);  // an object of a type the collector ignores
  static Value Adopt(Node* node);           // takes the node's first reference

  // Empties the value: an object it held is let go (a free counted, gil_turns.hpp); a node whose
  // last reference it held is returned for the caller to let go, else null.
  Node* LetGoOfObject();

  int64_t as_int() const { return int_; }
  double as_float() const { return float_; }
  PyObject* object() const { return kind_ == Kind::kObject ? object_ : nullptr; }

 private:
  Kind kind_ = Kind::kEmpty;
  union {
    int64_t int_ = 0;
    double float_;
    PyObject* object_;
    Node* node_;
  };
};

// The bytes the snapshots of one store hold, its limit, and the objects of collector-visible
// types they hold (each once, with a use count).
class Arena {
 public:
  explicit Arena(std::size_t limit) : limit_(limit) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A snapshot of `value` made against `base` (the previous snapshot of the same run; empty for
  // none). Raises what the value's own methods raise (a dict's key comparison, say). May let the GIL
  // go between units (see the top).
  Value Snapshot(py::handle value, const Value& base);

  std::size_t bytes() const { return bytes_; }
  std::size_t limit() const { return limit_; }

  // The collector's view: every held object of a collector-visible type.
  int Traverse(visitproc visit, void* arg) const;

  // For the nodes: their bytes, and the objects of collector-visible types they hold.
  void Charge(std::size_t n) { bytes_ += n; }
  void Refund(std::size_t n) { bytes_ -= n; }
  void Hold(PyObject* o);
  void Release(PyObject* o);

 private:

  std::size_t limit_;
  std::size_t bytes_ = 0;
  qo::SteppedMap<PyObject*, Py_ssize_t> held_;
};

// Whether `v` is the snapshot of a dict (not one held by reference: a dict's subclass, say).
bool IsDict(const Value& v);
// Whether the dict snapshot `v` holds the str `text` under the str `key`, read without running
// Python code; false for any other snapshot.
bool HoldsText(const Value& v, const char* key, const char* text);

// A new Python value equal to the one the snapshot was made of. May let the GIL go between units
// (see the top); the snapshot is held for the call's length.
py::object Build(const Value& v);

}  // namespace qo::mod::runtime::workflow::snapshot
