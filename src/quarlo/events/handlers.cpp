// quarlo.events.handlers: a ready-made event handler that writes each event to a logger.
#include "quarlo/events/base.hpp"

namespace qo::mod::events::handlers {
namespace py = pybind11;
using namespace ::qo::mod::events;
namespace {

// Provides a callable Python object that logs each event passed to it. The logger given at
// construction, directly or through the factory function, is held for the object's lifetime and
// used on every call. Each call reads the event's name and data and sends them to the logger as
// one info entry.
struct LoggingHandler {
  py::object logger;
};

}  // namespace
}  // namespace qo::mod::events::handlers

namespace qo::modules {

void BindEventsHandlers(py::module_& m) {
  using ::qo::mod::events::handlers::LoggingHandler;
  // Reports the held logger to Python's garbage collector, so a reference cycle running through it
  // can be found and freed.
  py::class_<LoggingHandler> cls(m, "LoggingHandler",
                                 "An event handler that writes every event it receives to a logger at info level.",
                                 qo::py::GcMembers<LoggingHandler, &LoggingHandler::logger>());
  cls.def(py::init([](py::object logger) { return LoggingHandler{std::move(logger)}; }), py::arg("logger"));
  cls.def_property_readonly("_logger", [](const LoggingHandler& self) { return self.logger; });
  cls.def(
      "__call__",
      [](const LoggingHandler& self, py::object event) {
        py::object name = event.attr("name");
        // An event named "saved" is logged as "event_saved"; the unprefixed name goes along as
        // `event_name`.
        std::string message = "event_" + qo::py::Str(name);
        qo::py::LogInfo(self.logger, message, py::arg("event_name") = name, py::arg("event_data") = event.attr("data"));
      },
      py::arg("event"));
  m.def(
      "create_logging_handler", [](py::object logger) { return LoggingHandler{std::move(logger)}; }, py::arg("logger"),
      "A new LoggingHandler for `logger`.");
  m.attr("__all__") = py::list(py::make_tuple("LoggingHandler", "create_logging_handler"));
}

}  // namespace qo::modules
