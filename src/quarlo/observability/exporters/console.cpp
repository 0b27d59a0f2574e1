// quarlo.observability.exporters.console: `ConsoleExporter` writes spans, metric points and audit
// events to standard output, one JSON object indented by two spaces per record.
//
// Concurrency: needs the GIL; writes through sys.stdout.
#include "bridge/bridge.hpp"

namespace qo::mod::observability::exporters::console {
namespace py = pybind11;
namespace {

// A record as JSON-ready data: records by their fields in order, date-times in ISO-8601 form, enum
// members as their values, containers recursively, anything else JSON cannot hold as its text.
py::object ToJsonable(py::handle value, int depth) {
  if (depth > 100) return py::str(value);
  if (value.is_none() || PyBool_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) ||
      PyUnicode_Check(value.ptr())) {
    if (py::isinstance(value, qo::py::ImportAttr("enum", "Enum"))) return value.attr("value");
    return py::reinterpret_borrow<py::object>(value);
  }
  if (py::isinstance(value, qo::py::ImportAttr("enum", "Enum"))) return ToJsonable(value.attr("value"), depth + 1);
  if (py::isinstance(value, qo::py::ImportAttr("datetime", "date"))) return value.attr("isoformat")();
  if (PyDict_Check(value.ptr())) {
    py::dict out;
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(value)) {
      py::object key = (PyUnicode_Check(k.ptr()) || PyLong_Check(k.ptr()) || PyFloat_Check(k.ptr())) ? py::reinterpret_borrow<py::object>(k) : py::str(k);
      out[key] = ToJsonable(v, depth + 1);
    }
    return out;
  }
  if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
    py::list out;
    for (py::handle item : value) out.append(ToJsonable(item, depth + 1));
    return out;
  }
  py::object fields = qo::py::AttrOr(py::type::handle_of(value), "__match_args__", py::none());
  if (!fields.is_none()) {
    py::dict out;
    for (py::handle name : fields) out[name] = ToJsonable(value.attr(name), depth + 1);
    return out;
  }
  return py::str(value);
}

class ConsoleExporter {
 public:
  void Export(py::iterable records) {
    py::object write = qo::py::ImportAttr("sys", "stdout").attr("write");
    py::handle dumps = qo::py::ImportAttr("json", "dumps");
    for (py::handle record : records) {
      py::object text = dumps(ToJsonable(record, 0), py::arg("indent") = 2);
      write(text + py::str("\n"));
    }
  }
};

}  // namespace
}  // namespace qo::mod::observability::exporters::console

namespace qo::modules {

void BindObservabilityConsoleExporter(py::module_& m) {
  using ::qo::mod::observability::exporters::console::ConsoleExporter;
  m.doc() = "`ConsoleExporter`: writes telemetry records to standard output as indented JSON.";
  py::class_<ConsoleExporter>(m, "ConsoleExporter",
                              "Writes spans, metric points and audit events to standard output, one JSON object "
                              "indented by two spaces per record.")
      .def(py::init<>())
      .def("export", &ConsoleExporter::Export, py::arg("records"), "Writes each record as one JSON object.")
      .def("shutdown", [](ConsoleExporter&) {}, "Does nothing.");
}

}  // namespace qo::modules
