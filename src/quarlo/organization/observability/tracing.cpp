// quarlo.organization.observability.tracing: OrganizationTracing, an in-memory span recorder.
//
// Spans are kept for the recorder's whole life, as its callers expect (ids count the spans held).
#include "bridge/bridge.hpp"

namespace qo::mod::organization::tracing {
namespace {

namespace py = pybind11;

struct Tracing {
  py::list spans;
};

std::string StartSpan(Tracing& self, py::object name, py::object attributes) {
  std::string id = "span_" + std::to_string(PyList_GET_SIZE(self.spans.ptr()));
  py::dict span;
  span["id"] = id;
  span["name"] = name;
  bool given = !attributes.is_none() && qo::py::Truthy(attributes);
  span["attributes"] = given ? attributes : py::dict();
  span["status"] = "started";
  self.spans.append(span);
  return id;
}

void EndSpan(Tracing& self, py::object span_id, py::object status) {
  for (py::handle span : self.spans) {
    PyObject* id = PyDict_GetItemString(span.ptr(), "id");
    if (id == nullptr) continue;
    int same = PyObject_RichCompareBool(id, span_id.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    if (same == 1) {
      py::reinterpret_borrow<py::dict>(span)["status"] = status;
      return;
    }
  }
}

}  // namespace
}  // namespace qo::mod::organization::tracing

namespace qo::modules {

void BindOrganizationObservabilityTracing(py::module_& m) {
  using qo::mod::organization::tracing::Tracing;
  namespace t = qo::mod::organization::tracing;
  m.doc() = "OrganizationTracing: a small in-memory span recorder for organization operations.";
  py::class_<Tracing> cls(m, "OrganizationTracing",
                          "Records spans (id, name, attributes, status) in start order; takes no time readings and "
                          "keeps every span for its whole life.",
                          qo::py::GcMembers<Tracing, &Tracing::spans>());
  cls.def(py::init([] { return Tracing{py::list()}; }));
  cls.def("start_span", &t::StartSpan, py::arg("name"), py::arg("attributes") = py::none(),
          "Starts a span and gives its id, span_<n> where n counts the spans held before it.");
  cls.def("end_span", &t::EndSpan, py::arg("span_id"), py::arg("status") = "ok",
          "Sets the status of the first span with that id; no effect when there is none.");
  cls.def(
      "get_spans", [](Tracing& self) { return py::list(self.spans.attr("copy")()); },
      "A new list of the recorder's own span records, in start order.");
}

}  // namespace qo::modules
