// quarlo.runtime.reflection.observability: ReflectionObservability, four counters of the reflections
// that pass through the runtime facade.
#include "quarlo/runtime/reflection/observability.hpp"

#include "bridge/names.hpp"
#include "quarlo/runtime/reflection/parts.hpp"

namespace qo::mod::runtime::reflection::observability {


void Counters::Completed(py::handle result) {
  static PyObject* const kStatus = qo::py::Name("status");
  static py::handle cls = qo::py::Imported(qo::py::ImportName::kReflectionStatus);
  static py::handle completed_status = py::object(cls.attr("COMPLETED")).release();
  static py::handle failed_status = py::object(cls.attr("FAILED")).release();
  Abandoned();
  py::object status = qo::py::Attr(result, kStatus);
  if (qo::py::Equal(status, completed_status)) {
    ++success;
  } else if (qo::py::Equal(status, failed_status)) {
    ++failed;
  }
}

Counters& Of(py::handle observability) { return qo::py::Self<Counters>(observability); }

}  // namespace qo::mod::runtime::reflection::observability

namespace qo::mod::runtime::reflection::parts {
py::handle ObservabilityClass() {
  return qo::py::Imported(qo::py::ImportName::kReflectionObservability);
}
}  // namespace qo::mod::runtime::reflection::parts

namespace qo::modules {

void BindRuntimeReflectionObservability(py::module_& m) {
  using C = qo::mod::runtime::reflection::observability::Counters;
  m.doc() = "ReflectionObservability: counters of the reflections that pass through the runtime facade.";
  py::class_<C> cls(m, "ReflectionObservability",
                    "Four counters in process memory: reflections running now, started, completed with status\n"
                    "COMPLETED and with status FAILED. Nothing is timed, logged or kept per execution or tenant.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "All four counters at 0.");
  cls.def(
      "on_reflection_started", [](C& self, py::object, py::object) { self.Started(); }, py::arg("execution_id"),
      py::arg("reflection_type"), "Counts a started reflection (running and total).");
  cls.def(
      "on_reflection_completed", [](C& self, py::object result) { self.Completed(result); }, py::arg("result"),
      "Counts a completion: one fewer running (never below 0), and a success or failure by the result's status.");
  cls.def(
      "get_metrics",
      [](C& self) {
        py::dict out;
        out["active_reflections"] = py::int_(self.active);
        out["total_reflections"] = py::int_(self.total);
        out["success_count"] = py::int_(self.success);
        out["failed_count"] = py::int_(self.failed);
        return out;
      },
      "A new dictionary: active_reflections, total_reflections, success_count, failed_count.");
  cls.def(
      "reset", [](C& self) { self = C(); }, "All four counters back to 0.");
  cls.def_property_readonly("_active", [](C& self) { return self.active; });
  cls.def_property_readonly("_total", [](C& self) { return self.total; });
  cls.def_property_readonly("_success", [](C& self) { return self.success; });
  cls.def_property_readonly("_failed", [](C& self) { return self.failed; });
  m.attr("__all__") = py::list(py::make_tuple("ReflectionObservability"));
}

}  // namespace qo::modules
