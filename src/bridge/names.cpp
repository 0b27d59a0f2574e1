#include "bridge/names.hpp"

#include <iterator>
#include <string>
#include <string_view>

#include "bridge/imports.hpp"

namespace qo::py {
namespace {

struct Row {
  const char* module;
  const char* attr;
};

constexpr Row kRows[] = {
#define QO_NAME(id, module, attr) {module, attr},
#include "bridge/names.inc"
#undef QO_NAME
};

PyObject* g_objects[std::size(kRows)] = {};  // borrowed from ImportAttr's cache

}  // namespace

py::list ImportTableRows() {
  py::list rows;
  for (const Row& row : kRows) rows.append(py::make_tuple(row.module, row.attr));
  return rows;
}

py::handle Imported(ImportName name) {
  PyObject*& slot = g_objects[static_cast<int>(name)];
  if (slot == nullptr) slot = ImportAttr(kRows[static_cast<int>(name)].module, kRows[static_cast<int>(name)].attr).ptr();
  return slot;
}

py::object ImportOptional(const char* module, const char* attr) {
  py::object obj;
  try {
    obj = py::module_::import(module);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    return py::object();
  }
  std::string_view path(attr);
  while (!path.empty()) {
    size_t dot = path.find('.');
    std::string part(path.substr(0, dot));
    obj = obj.attr(part.c_str());
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return obj;
}

py::object SysStdout() { return ImportModule("sys").attr("stdout"); }

}  // namespace qo::py
