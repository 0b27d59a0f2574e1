// quarlo.errors.base: the root of the product's exceptions.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindErrorsBase(py::module_& m) {
  py::object cls = qo::py::DefineException(
      m, "QuarloError", PyExc_Exception,
      "Root of quarlo's exceptions: a message, a code (default \"UNKNOWN_ERROR\") and a details dictionary.");
  auto method = [&cls](const char* name, py::cpp_function fn) {
    py::setattr(cls, name, py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr())));
  };
  method(
      "__init__", py::cpp_function(
      [](py::handle self, py::object message, py::object code, py::object details) {
        py::handle base_init = PyExc_Exception;
        py::reinterpret_borrow<py::object>(base_init).attr("__init__")(self, message);
        self.attr("message") = message;
        self.attr("code") = code;
        self.attr("details") = details.is_none() ? py::dict() : details;
      },
      py::name("quarlo_error_init"), py::arg("self"), py::arg("message"), py::arg("code") = "UNKNOWN_ERROR",
      py::arg("details") = py::none()));
  method("__str__", py::cpp_function([](py::handle self) { return py::str(self.attr("message")); }, py::name("__str__")));
}

}  // namespace qo::modules
