#include "quarlo/providers/support.hpp"

#include <utility>

namespace qo::modules::support {

void DefStatic(py::handle cls, const char* name, py::cpp_function fn) {
  py::setattr(cls, name, py::staticmethod(fn));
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
