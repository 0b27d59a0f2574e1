// quarlo.middleware.base: the middleware interface and the handler type of a chain step.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Publishes Handler, the type Callable[[Any], Awaitable[Any]], and an abstract Middleware class
// whose one abstract method, process, is async.
void BindMiddlewareBase(py::module_& m) {
  py::module_ typing = py::module_::import("typing");
  // The inner list holds the argument types, as Callable's subscript requires: one request in, an
  // awaitable response out.
  m.attr("Handler") = typing.attr("Callable")[py::make_tuple(
      py::list(py::make_tuple(typing.attr("Any"))), typing.attr("Awaitable")[typing.attr("Any")])];
  py::object cls = qo::py::MakeAbstractClass(
      m, "Middleware",
      "One layer of a middleware chain: `process` sees the request on the way in and the response on the "
      "way out, and decides whether and how the rest of the chain runs.");
  qo::py::AbstractAsyncMethod(cls, "process", "self, request: Any, handler: Handler",
                              "Returns the response of this layer; await `handler(request)` to run the rest of "
                              "the chain.");
  // Comes after the abstract method is added, because it completes the class.
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("Handler", "Middleware"));
}

}  // namespace qo::modules
