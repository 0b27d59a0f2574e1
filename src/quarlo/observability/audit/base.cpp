// quarlo.observability.audit.base: `AuditLogger`, an in-process audit log. `log` appends one
// `AuditEvent`; `query` filters a snapshot of the log and returns the matches newest first. The log
// keeps every event for its own lifetime; events are handed out as the stored objects themselves.
//
// Concurrency: needs the GIL, which makes each append and each snapshot indivisible; filtering and
// sorting run on the snapshot, so events logged meanwhile are not in that query's result.
#include <climits>
#include <optional>

#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/names.hpp"
#include "bridge/reexport.hpp"
#include "bridge/owned_items.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/observability/utils/time_utils.hpp"

namespace qo::mod::observability::audit::base {
namespace py = pybind11;
namespace {

class AuditLogger {
 public:

  void Log(py::object event_type, py::object actor_id, py::object actor_type, py::object target_type,
           py::object target_id, py::object action, py::object old_value, py::object new_value,
           py::kwargs context) {
    py::dict fields;
    fields["event_id"] = qo::telemetry::NewUuid4();
    fields["event_type"] = event_type;
    fields["timestamp"] = NowUtc();
    fields["actor_id"] = actor_id;
    fields["actor_type"] = actor_type;
    fields["target_type"] = target_type;
    fields["target_id"] = target_id;
    fields["action"] = action;
    fields["old_value"] = old_value;
    fields["new_value"] = new_value;
    for (const char* name : {"trace_id", "request_id", "conversation_id", "session_id", "ip_address", "user_agent"}) {
      fields[name] = context.contains(name) ? py::object(context[name]) : py::object(py::none());
    }
    fields["metadata"] = context.contains("metadata") ? py::object(context["metadata"]) : py::object(py::dict());
    py::object event = qo::py::Imported(qo::py::ImportName::kAuditEvent)(**fields);
    events.append(event);
  }

  py::list Query(py::object event_type, py::object actor_id, py::object target_type, py::object start,
                 py::object end, py::object limit) const {
    // The end of a slice (documented so): an int or None, a float, a bool or text refused naming it.
    const std::optional<long long> cut_at = qo::py::ReadCount(limit, "limit", LLONG_MIN, true);
    py::list snapshot(events);  // a new list: the same records, log order
    py::list matches;
    for (py::handle event : qo::py::ItemsCopy(snapshot)) {
      if (!Matches(event, "event_type", event_type) || !Matches(event, "actor_id", actor_id) ||
          !Matches(event, "target_type", target_type)) {
        continue;
      }
      if (!start.is_none() || !end.is_none()) {
        py::object at = event.attr("timestamp");
        if (!start.is_none() && !Compare(at, start, Py_GE)) continue;
        if (!end.is_none() && !Compare(at, end, Py_LE)) continue;
      }
      matches.append(event);
    }
    // A stable sort, newest first: equal timestamps keep their logging order.
    if (matches.attr("sort")(py::arg("key") = qo::py::Imported(qo::py::ImportName::kOperatorAttrgetter)("timestamp"),
                             py::arg("reverse") = true)
            .ptr() == nullptr) {
      throw py::error_already_set();
    }
    py::object end_at = cut_at ? py::object(py::int_(*cut_at)) : py::object(py::none());
    py::object cut = matches[py::slice(py::none(), end_at, py::none())];
    return py::reinterpret_borrow<py::list>(cut);
  }

  py::list events;

 private:
  static bool Matches(py::handle event, const char* field, const py::object& wanted) {
    if (wanted.is_none()) return true;
    return qo::py::Equal(event.attr(field), wanted);
  }
  static bool Compare(const py::object& a, const py::object& b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r == 1;
  }
};

}  // namespace
}  // namespace qo::mod::observability::audit::base

namespace qo::modules {

void BindObservabilityAuditBase(py::module_& m) {
  using ::qo::mod::observability::audit::base::AuditLogger;
  m.doc() = "`AuditLogger`: an in-process audit log, queried newest first.";
  py::class_<AuditLogger>(m, "AuditLogger", qo::py::GcMembers<AuditLogger, &AuditLogger::events>(),
                          "An in-memory audit log: `log` records one audited action as an `AuditEvent`, "
                          "`query` reads them back filtered and newest first. Every event is kept for the "
                          "logger's lifetime.")
      .def(py::init<>())
      .def_readonly("_events", &AuditLogger::events, "The logged events, in logging order.")
      .def("log", &AuditLogger::Log, py::arg("event_type"), py::arg("actor_id") = py::none(),
           py::arg("actor_type") = py::none(), py::arg("target_type") = py::none(), py::arg("target_id") = py::none(),
           py::arg("action") = "execute", py::arg("old_value") = py::none(), py::arg("new_value") = py::none(),
           "Records one event with a new id and the current UTC time. The context entries trace_id, request_id, "
           "conversation_id, session_id, ip_address, user_agent and metadata fill the fields of those names; "
           "other entries are dropped.")
      .def("query", &AuditLogger::Query, py::arg("event_type") = py::none(), py::arg("actor_id") = py::none(),
           py::arg("target_type") = py::none(), py::arg("start") = py::none(), py::arg("end") = py::none(),
           py::arg("limit") = 100,
           "The events matching every given filter (exact text, or a timestamp within [start, end]), newest "
           "first, cut to the first `limit` (None: all; a negative limit drops that many of the oldest).");
  qo::py::SetExports(m, {"AuditLogger"});
}

}  // namespace qo::modules
