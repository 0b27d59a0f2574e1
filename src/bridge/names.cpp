/*
 * Resolves import-table ids to Python objects, the id indexing both the row and its cached
 * pointer; optional packages and sys.stdout bypass that cache.
 */
#include "bridge/names.hpp"

#include <iterator>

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
  // A failed import throws before the assignment, so the slot stays null and the next call tries
  // again.
  if (slot == nullptr) slot = ImportAttr(kRows[static_cast<int>(name)].module, kRows[static_cast<int>(name)].attr).ptr();
  return slot;
}

py::object ImportOptional(const char* module, const char* attr) {
  py::object mod;
  try {
    mod = LoadModule(module);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    return py::object();
  }
  // Outside the try, so an error here propagates instead of passing for an absent package.
  return AttrPath(mod, attr);
}

py::object SysStdout() { return ImportModule("sys").attr("stdout"); }

}  // namespace qo::py
