// quarlo.memory.navigation: a newest-first window of a tenant's memories (NavigationWindow) and one
// memory shown in it as a fact (NavigatedFact).
#include "bridge/bridge.hpp"

namespace qo::mod::memory::navigation {

namespace py = pybind11;

// Both structs hold plain Python object references. Bind turns them into record classes, in which
// source_type, session_id and both window fields may be omitted.
struct NavigatedFact {
  py::object key, value, created_at, position, source_type, session_id;
};

// A window made with no arguments is an empty page whose has_older is False.
struct NavigationWindow {
  py::object facts, has_older;
};

namespace {

void Bind(py::module_& m) {
  m.doc() = "Memory navigation windows: pages of facts, newest first.";
  qo::py::Record<NavigatedFact>(m, "NavigatedFact", "One memory shown as a fact; position counts from 1.")
      .field("key", &NavigatedFact::key)
      .field("value", &NavigatedFact::value)
      .field("created_at", &NavigatedFact::created_at)
      .field("position", &NavigatedFact::position)
      .field("source_type", &NavigatedFact::source_type, qo::py::Factory([] { return py::str(""); }))
      .field("session_id", &NavigatedFact::session_id, qo::py::kNone);
  // The defaults come from factories or shared markers rather than from the struct, which itself
  // sets none.
  qo::py::Record<NavigationWindow>(m, "NavigationWindow", "A page of facts, newest first, and whether older exist.")
      .field("facts", &NavigationWindow::facts, qo::py::kNewList)
      .field("has_older", &NavigationWindow::has_older, qo::py::Factory([] { return py::bool_(false); }));
  // The 4 equals the number of fields declared above without a default (key, value, created_at,
  // position), and the 0 below does the same for the window. Keep them in step when a default
  // changes.
  qo::py::SetRecordSignature(m.attr("NavigatedFact"), 4);
  qo::py::SetRecordSignature(m.attr("NavigationWindow"), 0);
  m.attr("__all__") = py::list(py::make_tuple("NavigatedFact", "NavigationWindow"));
}

}  // namespace

}  // namespace qo::mod::memory::navigation

namespace qo::modules {
void BindMemoryNavigation(pybind11::module_& m) { qo::mod::memory::navigation::Bind(m); }
}  // namespace qo::modules
