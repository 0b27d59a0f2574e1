/*
 * Turns a table of names and integers into an IntEnum class and stores it in the given scope.
 */
#include "bridge/int_enum.hpp"

#include "bridge/convert.hpp"
#include "bridge/enum_build.hpp"
#include "bridge/imports.hpp"
#include "bridge/record_fields.hpp"

namespace qo::py {

py::object MakeIntEnumClass(py::handle scope, const char* name,
                            const std::vector<std::pair<const char*, long long>>& members, const char* doc) {
  py::list items;
  for (const auto& [member, value] : members) items.append(py::make_tuple(member, value));
  QualifiedName qn = NameIn(scope, name);
  py::object cls = enum_internal::MakeDerived(ImportAttr("enum", "IntEnum"), name, items, qn, doc);
  py::setattr(scope, name, cls);
  // Reached only once the store above succeeded, since py::setattr throws on failure.
  TreatInstancesAsPermanent(cls);
  return cls;
}

}  // namespace qo::py
