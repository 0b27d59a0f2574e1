// A value of plain containers kept as C++ data: exact dicts and lists down to leaves the cyclic
// collector ignores (texts, numbers, booleans, None), held as references to those very leaves. A
// long-lived copy of what a server listed (an MCP provider's tool definitions, thousands of them,
// each a few nested dicts and lists) costs the collector nothing at its full passes: none of it is
// a container until it is made again. Make() builds new containers each time it is called, so
// whoever gets one owns all of it; the leaves are shared, and they cannot change.
//
//   std::shared_ptr<const qo::py::PackedValue> packed = qo::py::PackedValue::Pack(definition);
//   if (packed) { ... packed->Make(packed->root()) ... }   // null: some part does not pack
//
// A packed node can be handed to a record's LazyDict field (record_fields.hpp, AdoptPacked) through
// a capsule (PackedValue::Capsule), which is no container either: the dict is made on first read.
//
// Concurrency: needs the GIL to pack, make and let go (the last reference's release drops the
// leaves). A packed value never changes, so many holders share one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

class PackedValue {
 public:
  // A node of the value: its first op and the first reference it reads.
  struct At {
    std::uint32_t op = 0, ref = 0;
  };
  // Containers nested deeper than this do not pack (the value stays as it was given).
  static constexpr int kMaxDepth = 64;

  // `value` packed; null when some part of it is neither an exact dict or list nor an object the
  // collector ignores, when it nests deeper than kMaxDepth, or when it is a leaf itself.
  static std::shared_ptr<const PackedValue> Pack(py::handle value);

  PackedValue() = default;
  PackedValue(const PackedValue&) = delete;
  PackedValue& operator=(const PackedValue&) = delete;
  ~PackedValue();

  At root() const { return {}; }
  // The node of the member `key` of the dict at `at` (a key that is exactly that text), if any.
  std::optional<At> Member(At at, const char* key) const;
  bool IsDict(At at) const { return Kind(ops_[at.op]) == kDict; }
  // The leaf at `at` (borrowed), or null when the node is a container.
  PyObject* Leaf(At at) const { return Kind(ops_[at.op]) == kLeaf ? refs_[at.ref] : nullptr; }
  // Whether the node counts as true: a leaf's own truth (which may raise), a container's size.
  bool Truthy(At at) const;
  // The node made into Python: new dicts and lists, the leaves themselves.
  py::object Make(At at) const;

  // A capsule (no container for the collector) holding `value` and the node `at` of it, for
  // LazyDict::AdoptPacked; FromCapsule reads it back (null for any other object).
  static py::object Capsule(std::shared_ptr<const PackedValue> value, At at);
  struct Held {
    std::shared_ptr<const PackedValue> value;
    At at;
  };
  static const Held* FromCapsule(PyObject* capsule);

 private:
  enum : std::uint32_t { kLeaf = 0, kDict = 1, kList = 2 };
  static std::uint32_t Kind(std::uint32_t op) { return op & 3u; }
  static std::uint32_t Count(std::uint32_t op) { return op >> 2; }

  bool PackInto(PyObject* value, int depth);
  void Skip(std::uint32_t& op, std::uint32_t& ref) const;
  py::object MakeAt(std::uint32_t& op, std::uint32_t& ref) const;

  std::vector<std::uint32_t> ops_;  // a node a word: its kind, and for a container its number of entries
  std::vector<PyObject*> refs_;     // owned: the leaves and the dicts' keys, in the order made
};

}  // namespace qo::py
