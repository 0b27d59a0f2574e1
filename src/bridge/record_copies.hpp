// How records are copied and pickled: every record kit (the bridge's Record, the configuration
// records) pickles a record as (RecordRebuilder(), (cls, fields)), which rebuilds it as cls(**fields)
// through its constructor. The rebuilder is `quarlo._rebuild_record`, where pickle finds it by name.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {

// The reconstructor, stored in the top package once it is in sys.modules (while `quarlo` is being
// imported); null before. Borrowed: it lives as long as the process.
pybind11::handle RecordRebuilder();

}  // namespace qo::py
