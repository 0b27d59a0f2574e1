#include "quarlo/providers/support.hpp"

#include <utility>

namespace qo::modules::support {

py::object MakeClass(py::module_& m, const char* name, py::tuple bases, const char* doc) {
  return qo::py::MakeClass(m, name, doc, std::move(bases));
}

void FinishClass(py::handle cls) { qo::py::FinishAbstractClass(cls); }

void DefStatic(py::handle cls, const char* name, py::cpp_function fn) {
  py::setattr(cls, name, py::staticmethod(fn));
}

void DefAsyncMethod(py::handle cls, const char* name, py::cpp_function impl, const char* params, const char* doc) {
  qo::py::DefAsync(cls, name, std::move(impl), params, doc);
}

Forwarded SplitForwarded(const py::args& args, const py::kwargs& kwargs, size_t fixed) {
  Forwarded f;
  const size_t n = args.size();
  for (size_t i = 0; i < std::min(n, fixed); ++i) f.args.push_back(args[i]);
  if (n > fixed && PyDict_Check(args[fixed].ptr())) {
    f.options = py::reinterpret_borrow<py::dict>(args[fixed]);
  } else {
    f.options = py::dict();
  }
  for (auto item : kwargs) f.options[item.first] = item.second;
  return f;
}







}  // namespace qo::modules::support
