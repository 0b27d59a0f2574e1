// quarlo.middleware.pipeline: an ordered list of middleware run around a caller's handler, the
// first added outermost.
//
// Concurrency: event loop thread, GIL held. Each execute() reads the list once, before its first
// wait, and builds its own chain, so changes to the list apply from the next call.
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::middleware::pipeline {
namespace py = pybind11;
namespace {

struct MiddlewarePipeline {
  std::vector<py::object> middleware;

  int Traverse(visitproc visit, void* arg) const {
    for (const auto& mw : middleware) Py_VISIT(mw.ptr());
    return 0;
  }
  void Clear() {
    std::vector<py::object> dropped;
    dropped.swap(middleware);  // released after the member is empty: a finaliser may reach this pipeline
  }
};

qo::py::Task<py::object> RunWrapped(py::object middleware, py::object next_handler, py::object request) {
  co_return co_await qo::py::MaybeAwait(middleware.attr("process")(std::move(request), std::move(next_handler)));
}

// The step that runs `middleware` with `next_handler` as the rest of the chain.
py::object Wrap(py::object middleware, py::object next_handler) {
  return py::cpp_function(
      [middleware, next_handler](py::object request) { return RunWrapped(middleware, next_handler, std::move(request)); },
      py::name("wrapped"), py::arg("request"));
}

qo::py::Task<py::object> Execute(std::vector<py::object> chain, py::object request, py::object handler) {
  py::object step = std::move(handler);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) step = Wrap(*it, std::move(step));
  py::object result = step(std::move(request));
  co_return co_await qo::py::MaybeAwait(std::move(result));
}

}  // namespace
}  // namespace qo::mod::middleware::pipeline

namespace qo::modules {

void BindMiddlewarePipeline(py::module_& m) {
  using ::qo::mod::middleware::pipeline::MiddlewarePipeline;
  qo::py::ImportModule("quarlo.middleware.base");
  py::class_<MiddlewarePipeline> cls(
      m, "MiddlewarePipeline",
      "Runs a request through every registered middleware around a handler; the first added sees the "
      "request first and the response last.",
      qo::py::GcType<MiddlewarePipeline>());
  cls.def(py::init<>());
  cls.def(
      "add", [](MiddlewarePipeline& self, py::object mw) { self.middleware.push_back(std::move(mw)); },
      py::arg("middleware"), "Appends `middleware` as the innermost layer (no check of type or duplicates).");
  cls.def(
      "remove",
      [](MiddlewarePipeline& self, py::handle mw) {
        std::vector<py::object> kept;
        for (auto& o : self.middleware) {
          if (o.ptr() != mw.ptr()) kept.push_back(o);
        }
        self.middleware = std::move(kept);
      },
      py::arg("middleware"), "Removes every entry that is this very object; silent when there is none.");
  cls.def_property_readonly(
      "middleware",
      [](const MiddlewarePipeline& self) {
        py::list out;
        for (const auto& o : self.middleware) out.append(o);
        return out;
      },
      "A new list of the registered middleware, in registration order.");
  qo::py::DefAsync(
      cls, "execute",
      [](py::object self, py::object request, py::object handler) {
        return ::qo::mod::middleware::pipeline::Execute(qo::py::Self<MiddlewarePipeline>(self).middleware,
                                                         std::move(request), std::move(handler));
      },
      "self, request: Any, handler: Handler",
      "Runs `request` through every middleware around `handler` and returns the outermost response.");
  m.def("_wrap", &::qo::mod::middleware::pipeline::Wrap, py::arg("middleware"), py::arg("next_handler"),
        "The chain step that calls middleware.process(request, next_handler) and awaits it.");
  m.attr("__all__") = py::list(py::make_tuple("MiddlewarePipeline"));
}

}  // namespace qo::modules
