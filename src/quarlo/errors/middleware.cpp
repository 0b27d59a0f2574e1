// quarlo.errors.middleware: the middleware error, constructed as QuarloError is.
//
// Concurrency: needs the GIL.
#include "quarlo/errors/base.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindErrorsMiddleware(py::module_& m) {
  m.doc() = "The middleware error.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;
  qo::mod::errors::DefineError(m, "MiddlewareError", root, "A middleware failed.");
  m.attr("__all__") = py::list(py::make_tuple("MiddlewareError"));
}

}  // namespace qo::modules
