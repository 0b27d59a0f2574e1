#include "bridge/enum.hpp"

#include "bridge/convert.hpp"
#include "bridge/imports.hpp"

namespace qo::py {

py::object MakeEnumClass(py::handle scope, const char* name,
                         const std::vector<std::pair<const char*, const char*>>& members, EnumKind kind,
                         const char* doc) {
  py::list items;
  for (const auto& [member, text] : members) items.append(py::make_tuple(member, text));
  QualifiedName qn = NameIn(scope, name);
  py::object cls;
  if (kind == EnumKind::kStrQualified) {
    cls = ImportAttr("enum", "Enum")(name, items, py::arg("module") = qn.module, py::arg("qualname") = qn.qualname,
                                     py::arg("type") = py::reinterpret_borrow<py::object>(
                                         reinterpret_cast<PyObject*>(&PyUnicode_Type)));
  } else {
    py::handle base = kind == EnumKind::kStr ? ImportAttr("enum", "StrEnum") : ImportAttr("enum", "Enum");
    cls = base(name, items, py::arg("module") = qn.module, py::arg("qualname") = qn.qualname);
  }
  if (doc != nullptr) cls.attr("__doc__") = doc;
  py::setattr(scope, name, cls);
  return cls;
}

}  // namespace qo::py
