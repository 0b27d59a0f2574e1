// quarlo.errors.middleware: the middleware error.
#include "quarlo/errors/middleware.hpp"
#include "bridge/names.hpp"

namespace qo::mod::errors {
QO_ERROR_CLASS_ACCESSOR(MiddlewareErrorClass, kMiddlewareError)
}  // namespace qo::mod::errors

namespace qo::modules {

void BindErrorsMiddleware(py::module_& m) {
  m.doc() = "The middleware error.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;
  qo::mod::errors::DefineError(m, "MiddlewareError", root, "A middleware failed.");
  m.attr("__all__") = py::list(py::make_tuple("MiddlewareError"));
}

}  // namespace qo::modules
