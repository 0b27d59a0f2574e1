// quarlo.events: the event record, the handler type and the emitter.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindEvents(py::module_& m) {
  m.doc() = "The in-process event bus: Event, EventHandler and EventEmitter.";
  qo::py::ImportNames(m, "quarlo.events.base", {"Event", "EventHandler"});
  qo::py::ImportNames(m, "quarlo.events.emitter", {"EventEmitter"});
  m.attr("__all__") = py::list(py::make_tuple("Event", "EventHandler", "EventEmitter"));
}

}  // namespace qo::modules
