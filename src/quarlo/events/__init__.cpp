// quarlo.events: the event record, the handler type and the emitter.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindEvents(py::module_& m) {
  m.doc() = "The in-process event bus: Event, EventHandler and EventEmitter.";
  py::module_ base = py::module_::import("quarlo.events.base");
  py::module_ emitter = py::module_::import("quarlo.events.emitter");
  m.attr("Event") = base.attr("Event");
  m.attr("EventHandler") = base.attr("EventHandler");
  m.attr("EventEmitter") = emitter.attr("EventEmitter");
  m.attr("__all__") = py::list(py::make_tuple("Event", "EventHandler", "EventEmitter"));
}

}  // namespace qo::modules
