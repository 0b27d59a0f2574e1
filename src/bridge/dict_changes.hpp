// Telling whether a dict changed while a long walk over it let other threads in. A walk that reads
// a large dict in steps, by borrowed entries (PyDict_Next), asks after each step whether any code
// (another thread given the GIL, a finaliser run by a reference the walk dropped) changed the dict
// since the walk began; when it did, what it read may be torn, and it reads again (or reads a copy).
//
//   qo::py::DictChanges changes(dict);
//   for (...) { step(); if (changes.Seen()) { start again } }
//
// Before 3.12 the dict's version says it: every change of an entry, added, removed or given
// another object, draws the dict a new version. From 3.12, where that field is deprecated, a dict
// watcher of the package's own (PyDict_AddWatcher) counts the changes of the dicts being walked; the
// interpreter has a few watcher slots, and when none is left Watching() is false and the caller
// reads a copy instead. Setting an entry to the object it holds is no change in either.
//
// Concurrency: GIL held, for everything here.
#pragma once

#include <Python.h>

#include <cstdint>

namespace qo::py {

namespace internal {
// One dict being walked: the walks under way over it, and the changes seen since it was first watched.
struct WatchedDict {
  PyObject* dict;
  std::uint32_t walks;
  std::uint64_t changes;
};
// The dict's entry, watched (its walks counted); null when no watcher can be had.
WatchedDict* WatchDict(PyObject* dict);
// One walk less over the dict; the last stops watching it.
void UnwatchDict(WatchedDict* watched);
}  // namespace internal

class DictChanges {
 public:
  // REQUIRES: `dict` is an exact dict the caller holds for this object's life.
  explicit DictChanges(PyObject* dict);
  ~DictChanges();
  DictChanges(const DictChanges&) = delete;
  DictChanges& operator=(const DictChanges&) = delete;

  // False when changes cannot be told (no watcher left): Seen() is then always true.
  bool Watching() const;
  // Whether the dict changed since this was made or last reset.
  bool Seen() const;
  // From now on.
  void Reset();

 private:
#if PY_VERSION_HEX >= 0x030C0000
  internal::WatchedDict* watched_;
  std::uint64_t seen_ = 0;
#else
  PyDictObject* dict_;
  std::uint64_t version_ = 0;
#endif
};

#if PY_VERSION_HEX >= 0x030C0000
inline DictChanges::DictChanges(PyObject* dict) : watched_(internal::WatchDict(dict)) { Reset(); }
inline DictChanges::~DictChanges() {
  if (watched_ != nullptr) internal::UnwatchDict(watched_);
}
inline bool DictChanges::Watching() const { return watched_ != nullptr; }
inline bool DictChanges::Seen() const { return watched_ == nullptr || watched_->changes != seen_; }
inline void DictChanges::Reset() {
  if (watched_ != nullptr) seen_ = watched_->changes;
}
#else
inline DictChanges::DictChanges(PyObject* dict) : dict_(reinterpret_cast<PyDictObject*>(dict)) { Reset(); }
inline DictChanges::~DictChanges() = default;
inline bool DictChanges::Watching() const { return true; }
inline bool DictChanges::Seen() const { return dict_->ma_version_tag != version_; }
inline void DictChanges::Reset() { version_ = dict_->ma_version_tag; }
#endif

}  // namespace qo::py
