// quarlo.runtime.interceptors.base: the interceptor interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Creates the Interceptor base class, whose implementations form a chain around the stages: each
// gets the context and a handler for the rest. Name and intercept are abstract and priority has a
// default, so a subclass has to supply the first two only.
void BindRuntimeInterceptorsBase(py::module_& m) {
  m.doc() = "Interceptor: wraps the whole stage run of a request.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "Interceptor",
      "Wraps the stage run of each request. Interceptors are entered in ascending `priority` (50 unless\n"
      "overridden; equal priorities in the order added); `intercept` decides whether and with which\n"
      "context to call `handler` (the rest of the chain) and what result comes back.");
  qo::py::AbstractProperty(cls, "name", "The interceptor's name.");
  // The getter ignores the instance and gives the constant, so the default needs no state in a
  // subclass.
  qo::py::DefPlainProperty(cls, "priority", py::cpp_function([](py::handle) { return 50; }),
                           "50 unless overridden; lower values are entered earlier.");
  qo::py::AbstractAsyncMethod(cls, "intercept", "self, context, handler",
                              "Gives the StageResult of this level; await `handler(context)` to run the rest.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("Interceptor"));
}

}  // namespace qo::modules
