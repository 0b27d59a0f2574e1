// SteppedDict: a table of Python keys to Python values in first-insertion order, for a store that
// keeps a caller's data for long (the in-memory memory store's records, a registry's entries) and is
// filled one entry a call on the event loop thread. A dict that outgrows its room moves every entry
// in that insertion: a step of tens of milliseconds at a few hundred thousand entries. Here each
// entry is a node of its own, in a list in insertion order and in a chain of its hash's bucket; a
// full bucket array grows by qo::SteppedMap's own grower (stepped_map.hpp, stepped::Chains: the
// doubled array made beside the old one, each later insertion moving a few nodes across, both
// looked up meanwhile, counted in SteppedCounts); emptying the table (Clear, or its owner let go)
// lets go of its entries with threads waiting for the GIL let in between them, its let-go freeing
// each entry's node as it goes (the allocator merging them a stretch at a time).
//
//   qo::py::SteppedDict d;
//   d.Set(key, value);                       // in place of an equal key's value, its place kept
//   if (PyObject* v = d.Find(key)) { ... }   // borrowed: take a reference before running Python code
//   d.Erase(key);
//   qo::py::SteppedDict::Cursor c(d);        // insertion order, as PyDict_Next
//   for (PyObject *k, *v; c.Next(&k, &v);) { ... }
//   py::list all = qo::py::Steal<py::list>(d.Values());   // or d.Keys(): a new list, in order
//
// Keys are matched as a dict matches them: the same object, or equal hashes and `==`. A key of text
// (a str of any subclass, None, or a tuple of such keys: ids, names, (tenant, id) pairs) is hashed
// and compared by its text in C alone, with the hash and the equality a dict gives plain strs: a
// caller's subclass whose __hash__ or __eq__ would save, delete or list into the store, or let
// another thread do so, never runs inside a lookup, so an owner that looked an entry up may write
// through what it found. The hash index compares integers only; any other key's `==` runs with the
// table consistent and the node compared held, and a lookup whose `==` changed the table looks
// again from the start, as a dict does. A hash or `==` that raises propagates as
// error_already_set, the table unchanged.
//
// A cursor holds the entry it is at: that entry, erased meanwhile, stays in the order list (holding
// no references) until the cursor moves on, so a walk that lets other threads in, or runs Python code
// that changes the table, goes on from where it was: erased entries are skipped, entries added at
// the end are reached, as PyDict_Next does while the dict keeps its room. A cursor made with
// kPresentOnly walks only the entries there when it was made (as a walk over a dict's keys copied
// first does), so that a walk beside a thread filing without end still ends.
//
// Concurrency: GIL held, on any thread (the GIL orders the calls).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "lib/base/stepped_map.hpp"  // stepped::Chains, SteppedCounts

namespace qo::py {

class SteppedDict {
  struct Node {
    Node* prev = nullptr;  // first-insertion order
    Node* next = nullptr;
    Node* chain = nullptr;  // the next entry of its bucket
    Py_hash_t hash = 0;
    std::uint64_t seq = 0;    // the table's count of insertions when this entry was made
    PyObject* key = nullptr;  // owned; null once erased
    PyObject* value = nullptr;
    std::uint32_t pins = 0;  // cursors and lookups at this entry
  };

 public:
  SteppedDict() = default;
  SteppedDict(const SteppedDict&) = delete;
  SteppedDict& operator=(const SteppedDict&) = delete;
  SteppedDict(SteppedDict&& o) noexcept { Swap(o); }
  SteppedDict& operator=(SteppedDict&&) = delete;
  // Lets go of the entries a step at a time (threads waiting for the GIL let in between them; none
  // while an error is on its way out or the interpreter ends). REQUIRES: the GIL, no cursor.
  ~SteppedDict();

  std::size_t size() const { return size_; }

  // The value filed under `key` (borrowed), or null. Raises the key's hash or `==` error.
  PyObject* Find(PyObject* key);
  // Files `value` under `key`: in place of the value of an equal key (the first key kept, as a dict
  // keeps it), else at the end.
  void Set(PyObject* key, PyObject* value);
  // Files `value` under `key` unless an equal key is filed (a dict's setdefault, one lookup); says
  // whether it filed it.
  bool SetDefault(PyObject* key, PyObject* value);
  // Removes the entry of `key`; false when there is none.
  bool Erase(PyObject* key);
  // Removes the entry of `key` and gives its value (a new reference), or null when there is none:
  // one lookup, so the key's hash and `==` run once. Raises the key's hash or `==` error.
  PyObject* Pop(PyObject* key);
  // Removes the entries that were there when the call began, first first, letting waiting threads
  // have the GIL between them; gives how many it removed.
  std::size_t Clear();
  // Lets go of every entry at once (the collector's clear of a cycle).
  void ReleaseAll();
  // A new list of the keys (values) in insertion order, as PyDict_Keys (PyDict_Values) gives them;
  // threads waiting for the GIL are let in between entries, the walk going on as a kPresentOnly
  // cursor's does, over the entries there when the call began (one filed meanwhile is not listed, so a listing
  // beside a thread filing without end still ends).
  // Raises MemoryError when the list cannot be made.
  PyObject* Keys();
  PyObject* Values();

  int Traverse(visitproc visit, void* arg) const;

  class Cursor {
   public:
    enum Reach { kAddedToo, kPresentOnly };
    explicit Cursor(SteppedDict& table, Reach reach = kAddedToo)
        : table_(&table), last_(reach == kPresentOnly ? table.inserted_ : UINT64_MAX) {}
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor() {
      if (at_ != nullptr) table_->Unpin(at_);
    }
    // The next live entry in insertion order (borrowed key and value), or false at the end.
    bool Next(PyObject** key, PyObject** value);

   private:
    SteppedDict* table_;
    std::uint64_t last_;  // the last insertion it reaches (kPresentOnly: the last before it was made)
    Node* at_ = nullptr;
    bool started_ = false;
  };

 private:
  // The entry of `key` (whose hash is `hash`), or null.
  Node* Lookup(PyObject* key, Py_hash_t hash);
  // A new entry at the end; no equal key is filed.
  void Append(PyObject* key, Py_hash_t hash, PyObject* value);
  // Takes `n` out of its bucket and the count; its references are handed to the caller, and the
  // node is freed unless something holds it.
  void Remove(Node* n, PyObject** key, PyObject** value);
  void Unpin(Node* n);
  void UnlinkOrder(Node* n);
  void Swap(SteppedDict& o) noexcept;
  PyObject* Listed(bool values);

  qo::stepped::Chains<Node, &Node::chain, &Node::hash> buckets_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t inserted_ = 0;
  std::uint64_t version_ = 0;  // counts the insertions and erasures
};

}  // namespace qo::py
