// quarlo.events.base: the event record and the handler type.
#include "quarlo/events/base.hpp"

#include <cstdio>

#include "lib/telemetry/clock.hpp"

namespace qo::mod::events {

// Supplies the timestamp text for events and binds the Event record with its handler type. The
// clock's microsecond count is split into calendar fields and printed in one of two forms, with or
// without a fraction. The record calls this as its timestamp factory, so an event built without a
// timestamp gets one at that moment.
std::string UtcNowIso() {
  const ::qo::telemetry::CivilTime t = ::qo::telemetry::CivilFromUnixMicros(::qo::telemetry::NowUnixMicros());
  char buf[64];
  if (t.microsecond == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
  } else {
    // The fraction is zero-padded to six digits: 42 microseconds print as ".000042", where an
    // unpadded ".42" would mean 420000.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d+00:00", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.microsecond);
  }
  return buf;
}

}  // namespace qo::mod::events

namespace qo::modules {

void BindEventsBase(py::module_& m) {
  using qo::mod::events::Event;
  qo::py::Record<Event> rec(m, "Event",
                            "Something that happened: a name, a data dictionary and the UTC time it was "
                            "built, as ISO 8601 text.");
  rec.untracked_while_atomic()
      .field("name", &Event::name)
      .field("data", &Event::data, qo::py::kNewDict)
      .field("timestamp", &Event::timestamp, qo::py::UnshownFactory([] { return qo::mod::events::UtcNowIso(); }));

  py::module_ typing = py::module_::import("typing");
  py::object awaitable_none = typing.attr("Awaitable")[py::none()];
  py::object result = typing.attr("Optional")[awaitable_none];
  // Needs the class the record has just created. The result is Callable[[Event],
  // Optional[Awaitable[None]]], so plain and async handlers both fit.
  m.attr("EventHandler") = typing.attr("Callable")[py::make_tuple(py::list(py::make_tuple(rec.cls())), result)];
  m.attr("__all__") = py::list(py::make_tuple("Event", "EventHandler"));
}

}  // namespace qo::modules
