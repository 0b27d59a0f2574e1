// The community records of quarlo.runtime.knowledge.community.store as C++ structs, for the
// community modules that build them (the SQLite store, the reporter). Fields are Python objects:
// the records keep whatever the caller puts into them.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::community {
namespace py = pybind11;

struct Community {
  py::object id, level, member_entity_ids, parent_id, child_ids;
};

struct CommunityReport {
  py::object community_id, level, title, summary, rank;
};

// sorted(items): a new list in Python's order (code point order for text).
py::list SortedList(py::handle items);

}  // namespace qo::mod::runtime::knowledge::community
