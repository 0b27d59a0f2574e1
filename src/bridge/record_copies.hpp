// How records are copied and pickled: every record kit (the bridge's Record, the configuration
// records) pickles a record as (RecordRebuilder(), (cls, fields)), or with the attributes of a
// Python subclass's instance as its state (RecordRebuilder(), (cls, fields), attributes), which
// rebuilds it as cls(**fields) through its constructor. The rebuilder is `quarlo._rebuild_record`, where pickle finds it by name.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {

// The reconstructor, stored in the top package once it is in sys.modules (while `quarlo` is being
// imported); null before. Borrowed: it lives as long as the process.
pybind11::handle RecordRebuilder();

// A Python subclass of a record class copies and pickles as itself: its copies are rebuilt as its own
// class and carry its instances' attributes.
//
// The attribute dict of `self` when it is an instance of a Python subclass of `bound` (its record
// class) holding any attribute; null otherwise (an instance of `bound` itself included).
pybind11::object SubclassAttributes(pybind11::handle self, PyTypeObject* bound);

// A new instance of self's own class rebuilt from `fields` as the reconstructor does (cls(**fields)),
// with the entries of `attributes` (a dict, or null for none) added to its attribute dict.
pybind11::object RebuildAsOwnClass(pybind11::handle self, pybind11::dict fields, pybind11::handle attributes);

}  // namespace qo::py
