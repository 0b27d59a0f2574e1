// quarlo.rag.errors: RAGError, the RAG area's own exception, outside the QuarloError hierarchy.
//
// Concurrency: import time and construction on the thread holding the GIL.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

// Defines the exception type on the module and gives it an initialiser that passes the message to
// the base exception and keeps the other two arguments as plain attributes.
void BindRagErrors(pybind11::module_& m) {
  namespace py = pybind11;
  m.doc() = "The RAG area's exception: RAGError.";
  py::object error = qo::py::DefineException(m, "RAGError", PyExc_Exception,
                                             "An error of the RAG area, with optional `details` and the `cause`.");
  qo::py::DefFunction(error, "__init__", py::cpp_function([](py::handle self, py::object message, py::object details,
                                                             py::object cause) {
                        py::handle base_init = qo::py::Imported(qo::py::ImportName::kBuiltinsExceptionInit);
                        // Only the message goes to the base, so details and cause do not show in
                        // the error's text.
                        base_init(self, message);
                        // A non-empty details is stored as the caller's own object, so later
                        // changes to it show here; None and {} each give a new dict, never one
                        // shared between errors.
                        bool given = !details.is_none() && qo::py::Truthy(details);
                        py::setattr(self, "details", given ? details : py::object(py::dict()));
                        // Sets the attribute cause, not Python's __cause__, which `raise ... from`
                        // sets.
                        py::setattr(self, "cause", cause);
                        return py::none();
                      }),
                      "self, message: str, details: dict[str, Any] | None = None, cause: BaseException | None = None",
                      "The message is the error's text; an empty or absent `details` becomes a new empty mapping.");
  m.attr("__all__") = py::list(py::make_tuple("RAGError"));
}

}  // namespace qo::modules
