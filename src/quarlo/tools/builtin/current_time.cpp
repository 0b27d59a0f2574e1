// quarlo.tools.builtin.current_time: CurrentTimeTool ("current_time"), the current date and time in
// an IANA time zone (the host's zoneinfo over the system tz database), as ISO-8601 text with its UTC
// offset and as a Unix time, from one clock reading.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "lib/text/quoted.hpp"

namespace qo::mod::tools::builtin::current_time {
namespace py = pybind11;
namespace {

// Answers with the current time in a named zone, in three fields drawn from one datetime object.
// Now looks up the zone, turns a failed lookup into a ValueError that quotes the name, and reads
// the clock once. Execute wraps it as a coroutine, and the binding below puts it on a class
// derived from Tool together with its schema.
py::dict Now(py::object timezone) {
  py::handle zone_info = qo::py::Imported(qo::py::ImportName::kZoneinfoZoneInfo);
  py::handle datetime = qo::py::Imported(qo::py::ImportName::kDatetimeDatetime);
  py::object zone;
  try {
    zone = zone_info(timezone);
  } catch (py::error_already_set& e) {
    // zoneinfo reports a missing zone with a subclass of KeyError and a malformed key with
    // ValueError. Both become the one ValueError below; other exceptions pass through unchanged.
    if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_ValueError)) throw;
    py::object error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(
        "unknown timezone: " + qo::text::QuotedForm(qo::py::Utf8(timezone)));
    // SetCause takes over a reference while e still holds its own, hence the new one.
    PyException_SetCause(error.ptr(), Py_NewRef(e.value().ptr()));
    qo::py::ThrowException(error);
  }
  // Given a zone, now() returns an aware datetime, so isoformat() carries the offset and
  // timestamp() does not depend on the host's local zone.
  py::object now = datetime.attr("now")(zone);
  py::dict out;
  out["iso"] = now.attr("isoformat")();
  // The caller's own object, not a name read back from the zone.
  out["timezone"] = timezone;
  // Float seconds since the Unix epoch, the same in each zone: 12:00 at +07:00 and 05:00 at +00:00
  // give one value.
  out["unix"] = now.attr("timestamp")();
  return out;
}

qo::py::Task<> Execute(py::object timezone) { co_return Now(timezone); }

py::dict Schema() {
  py::dict tz;
  tz["type"] = "string";
  tz["description"] = "IANA timezone name, e.g. 'Asia/Jakarta'";
  // The same default stands in execute's signature text and in the description, so a change must
  // reach all three. With a default, the schema needs no "required" list.
  tz["default"] = "UTC";
  py::dict properties;
  properties["timezone"] = tz;
  py::dict schema;
  schema["type"] = "object";
  schema["properties"] = properties;
  return schema;
}

}  // namespace
}  // namespace qo::mod::tools::builtin::current_time

namespace qo::modules {

void BindToolsBuiltinCurrentTime(py::module_& m) {
  using namespace ::qo::mod::tools::builtin::current_time;
  m.doc() = "The current-time tool.";
  py::object tool = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTool));
  py::object cls = qo::py::MakeClass(m, "CurrentTimeTool", "Tells the current date and time in an IANA time zone.",
                                     py::make_tuple(tool));
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([](py::handle) { return "current_time"; }, py::name("name")),
                           "Always \"current_time\": the tool's name in a registry and in a model's tool calls.");
  qo::py::DefPlainProperty(
      cls, "description",
      py::cpp_function([](py::handle) { return "Get the current date and time in an IANA timezone (default UTC)."; },
                       py::name("description")),
      "The fixed text a model choosing tools reads.");
  qo::py::DefPlainProperty(cls, "input_schema",
                           py::cpp_function([](py::handle) { return Schema(); }, py::name("input_schema")), nullptr);
  // The C++ lambda has no default of its own for timezone; 'UTC' is written in the signature text.
  // Extra named arguments are dropped.
  qo::py::DefAsync(cls, "execute", py::cpp_function([](py::handle, py::object timezone, py::kwargs) { return Execute(timezone); }),
            "self, timezone='UTC', **kwargs",
            "{\"iso\", \"timezone\", \"unix\"} for now in the zone; ValueError for an unknown zone.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
