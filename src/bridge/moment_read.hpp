// Reading a caller's container as it was at one moment, for a walk over a large value that lets
// threads waiting for the GIL in between its units (a checkpoint state frozen in memory or written
// as JSON, the runtime's copy of a run's outputs). The walk reads each container it meets through
// these, then goes over what they read: a container another thread (or a finaliser run meanwhile)
// changes while the walk is under way is read as it was before the change or after it, whole,
// never a mix of the two; the containers inside are each read when the walk reaches them.
//
// A container of fewer than kReadInSteps entries is read in one step (its entries' references taken
// with no Python code run between them). A larger one is read an entry at a time with threads let in
// (GilTurns) and checked before it is used:
//   - a tuple or frozenset cannot change: its entries are taken as they come;
//   - a dict is watched while it is read (dict_changes.hpp), and read again from its start when any
//     code changed it meanwhile;
//   - a list or set has no version to tell it: once read, one pass with no Python code run checks
//     that it holds the same objects at the same places (a list's indexes, a set's table slots) and
//     no others, and it is read again when not (the objects read are held, so none of them can be
//     freed and its address given to another meanwhile).
// After kReadsBeforeCopy reads a change met, the entries are taken in one step (a container changed
// at every turn is still read). So what a read gives is the container as it was when its read ended.
//
// Each entry read is a new reference appended to the caller's vector, which the caller gives back
// (LetGoInSteps for many); a walk that works on a large dict's entries as it reads them visits them
// instead (VisitEntriesAtOneMoment: the same watched read, what the visits made dropped when it is
// read again), which holds only the entry being visited. Nothing here raises a Python error or runs Python code of the caller's
// but what another thread runs while the GIL is out; a failed allocation (std::bad_alloc) leaves the
// references read so far in the caller's vector.
//
// Concurrency: GIL held (let go at the turns' steps).
#pragma once

#include <Python.h>

#include <vector>

#include "bridge/dict_changes.hpp"
#include "bridge/gil_turns.hpp"

namespace qo::py {

// Containers of this many entries or more are read in steps, a smaller one in one step.
inline constexpr Py_ssize_t kReadInSteps = 4096;
// Reads of a container that changed under them before its entries are taken in one step.
inline constexpr int kReadsBeforeCopy = 3;

// The items of a list or tuple (a subclass's own storage, as json.dumps and the list's own methods
// read it), appended to `out`.
void ItemsAtOneMoment(PyObject* seq, std::vector<PyObject*>& out, GilTurns& turns);

// The entries of a dict (a subclass's own storage), in its order, the keys appended to `keys` and
// the values to `values`.
void EntriesAtOneMoment(PyObject* dict, std::vector<PyObject*>& keys, std::vector<PyObject*>& values,
                        GilTurns& turns);

// The members of a set or frozenset (a subclass's own storage), in its iteration order, appended to
// `out`.
void MembersAtOneMoment(PyObject* set, std::vector<PyObject*>& out, GilTurns& turns);

// Visits the entries of a dict (a subclass's own storage) as they were at one moment, in its order,
// for a walk that works on each entry as it reads it (a large dict's entries held all at once cost
// two more touches of every key and value): `visit(key, value)` is called for each entry, the two
// borrowed (the visitor takes its own references before it lets the GIL go); when code changed the
// dict meanwhile, `restart()` is called, which drops what the visits made, and the dict is visited
// again from its start (after kReadsBeforeCopy such reads, from a copy of its entries taken in one
// step). `restart()` is called right before each read after the first, with the dict at its size then.
template <class Visit, class Restart>
void VisitEntriesAtOneMoment(PyObject* dict, GilTurns& turns, Visit&& visit, Restart&& restart);

// Gives back the references `held` holds from its end down to its first `keep`, a unit of `turns`
// each (a reference given back may free its object and run a finaliser).
void LetGoInSteps(std::vector<PyObject*>& held, GilTurns& turns, std::size_t keep = 0);

// References a walk holds while it uses them: given back a step each by LetGo, or at once when the
// holder is destroyed first (an error on its way out).
struct HeldRefs {
  std::vector<PyObject*> refs;
  HeldRefs() = default;
  HeldRefs(const HeldRefs&) = delete;
  HeldRefs& operator=(const HeldRefs&) = delete;
  ~HeldRefs() {
    for (PyObject* o : refs) Py_XDECREF(o);
  }
  void LetGo(GilTurns& turns) { LetGoInSteps(refs, turns); }
};

namespace internal {
// A dict's entries appended to the two, each held, in one step.
void DictEntriesInOneStep(PyObject* dict, std::vector<PyObject*>& keys, std::vector<PyObject*>& values);

// One watched visit of a dict: true when no code changed it while it was visited; false at once when
// no change could be told (no dict watcher left).
template <class Visit>
bool VisitDictOnce(PyObject* dict, GilTurns& turns, Visit& visit) {
  DictChanges changes(dict);
  if (!changes.Watching()) return false;
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v)) {  // borrowed until the visit holds them
    visit(k, v);
    turns.Step();
    if (changes.Seen()) return false;
  }
  return true;
}
}  // namespace internal

template <class Visit, class Restart>
void VisitEntriesAtOneMoment(PyObject* dict, GilTurns& turns, Visit&& visit, Restart&& restart) {
  bool again = false;
  if (PyDict_GET_SIZE(dict) >= kReadInSteps) {
    for (int read = 0; read < kReadsBeforeCopy; ++read) {
      if (again) restart();
      again = true;
      if (internal::VisitDictOnce(dict, turns, visit)) return;
    }
  }
  if (again) restart();
  HeldRefs keys, values;
  internal::DictEntriesInOneStep(dict, keys.refs, values.refs);
  for (std::size_t i = 0; i < keys.refs.size(); ++i) {
    visit(keys.refs[i], values.refs[i]);
    turns.Step();
  }
  keys.LetGo(turns);
  values.LetGo(turns);
}

}  // namespace qo::py
