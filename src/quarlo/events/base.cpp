// quarlo.events.base: the event record and the handler type.
#include "quarlo/events/base.hpp"

#include <ctime>

namespace qo::events {

std::string UtcNowIso() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t secs = ts.tv_sec;
  gmtime_r(&secs, &tm);
  long micros = ts.tv_nsec / 1000;
  char buf[64];
  if (micros == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  }
  return buf;
}

}  // namespace qo::events

namespace qo::modules {

void BindEventsBase(py::module_& m) {
  using qo::events::Event;
  qo::py::Record<Event> rec(m, "Event",
                            "Something that happened: a name, a data dictionary and the UTC time it was "
                            "built, as ISO 8601 text.");
  rec.field("name", &Event::name)
      .field("data", &Event::data, qo::py::kNewDict)
      .field("timestamp", &Event::timestamp, qo::py::Factory([] { return qo::events::UtcNowIso(); }));

  py::module_ typing = py::module_::import("typing");
  py::object awaitable_none = typing.attr("Awaitable")[py::none()];
  py::object result = typing.attr("Optional")[awaitable_none];
  m.attr("EventHandler") = typing.attr("Callable")[py::make_tuple(py::list(py::make_tuple(rec.cls())), result)];
  m.attr("__all__") = py::list(py::make_tuple("Event", "EventHandler"));
}

}  // namespace qo::modules
