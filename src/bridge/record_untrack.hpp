// Leaving a record that holds its own containers out of the cyclic collector (record.hpp,
// Record::untracked_while_atomic; record_fields.hpp for the fields that hold containers).
//
// The constructor leaves a record untracked only while it refers to nothing the collector tracks.
// A record a store or pipeline just made often holds lists and a dict as well, which no one else
// refers to and which hold only atomic values (texts, numbers, None, permanent objects, untracked
// tuples): such a container cannot close a cycle while the record is its only holder, so the
// record can stay out too. Every way a container leaves the record (an attribute read, to_dict,
// copies, pickling) tracks the record again first.
//
// The same holds for a plain field holding another record (a row wrapping the record it exports)
// when that record is itself out of the collector by these rules, of a class bound
// untracked_while_atomic itself, and reachable only through the holder: no other reference, no weak
// reference, not registered with pybind11. The held record is not atomic (its own fields may change),
// so each way it can leave the holder tracks the holder first: the attribute read (and pattern
// matching, which reads it), copies and pickling (which share the field values), a comparison with
// a value of another type (whose method gets it), and a traverse that is not the collector's
// (gc.get_referents). Once out, the held record follows its own rules: storing a container in it
// tracks it again.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {

// Leaves `record` out of the collector when it is an instance of a record class itself (not a
// Python subclass's, no hidden state) bound untracked_while_atomic whose plain fields refer to
// nothing the collector tracks, and whose deferred fields (LazyDict, LazyList, VectorField) hold
// nothing, an atomic value, or an exact list or dict of atomic values (keys included) that only the
// record refers to: one whose reference count is 1, or, with `decoded`, any such container, the
// caller vouching that it made them for this record alone (a store decoded them and drops its own
// references on return); and whose plain fields refer to nothing the collector tracks but records
// held only by this one (see above; reference count 1 whatever `decoded` says). Nothing otherwise,
// nor for an untracked record or any other object.
// For C++ code that just finished making the record, before anyone else can see it.
void UntrackIfOwnedAtomic(pybind11::handle record, bool decoded = false);

// For tests of the rules above: (whether the record's class is bound untracked_while_atomic, {field
// name: [the objects the field holds, as the collector's visit sees them]}), read without making
// anything (a container not made yet holds nothing); None for an object that is no record.
pybind11::object RecordReferents(pybind11::handle record);

}  // namespace qo::py
