// quarlo.tools.permissions: whether a caller's granted permission strings cover a tool's required
// ones ("*", "tool:*" and "tool:<name>:*" grants), as free functions, the record PermissionResult and
// the stateless PermissionChecker. Refusals are returned as data.
#include "quarlo/tools/permissions.hpp"

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::tools::permissions {
namespace py = pybind11;
using namespace ::qo::mod::tools;
namespace {

// One per permission check, mostly granted: the missing list is made on first read, so a granted
// result holds no container and stays out of the collector.
struct PermissionResult {
  py::object granted;
  qo::py::LazyList missing;
  // Left at its default, empty text, by a granted check; a refusal fills it with the sentence
  // built in CheckDescriptor.
  py::object reason;
};

// Membership by Python equality, which may run an item's own comparison code. A result of -1 means
// that code raised, so the pending Python error is passed on rather than read as "not found".
bool ListContains(py::handle list, py::handle value) {
  int rc = PySequence_Contains(list.ptr(), value.ptr());
  if (rc < 0) throw py::error_already_set();
  return rc == 1;
}

bool ListContainsText(py::handle list, const char* text) { return ListContains(list, py::str(text)); }

// A descriptor with None or nothing in `required_permissions` is granted before `user_permissions`
// is looked at. The granted results pass `true` alone, leaving `missing` and `reason` to the
// record's defaults.
py::object CheckDescriptor(py::handle descriptor, py::handle user_permissions) {
  py::handle result_cls = qo::py::Imported(qo::py::ImportName::kPermissionResult);
  py::object required = descriptor.attr("required_permissions");
  if (required.is_none() || !py::bool_(required)) return result_cls(true);
  py::list missing = MissingPermissions(required, user_permissions);
  if (py::len(missing) == 0) return result_cls(true);
  // Two uncovered items give "Missing permissions: tool:a:run, tool:b:run". The join takes strings
  // only, so a missing item of another type raises here.
  py::str reason = py::str("Missing permissions: ") + py::str(", ").attr("join")(missing);
  return result_cls(false, missing, reason);
}

}  // namespace
}  // namespace qo::mod::tools::permissions

namespace qo::mod::tools {

py::list NormalizePermissions(py::handle value) {
  py::list out;
  if (value.is_none()) return out;
  // Tested before the loop because a string is itself iterable: "tool:*" has to become one entry,
  // not six single characters.
  if (PyUnicode_Check(value.ptr())) {
    out.append(value);  // as given: a member of a str-valued enum is a string and compares as its value
    return out;
  }
  for (py::handle item : py::iter(value)) {
    if (PyUnicode_Check(item.ptr())) {
      out.append(item);
    } else {
      // A number 5 is stored as "5", and a None inside the iterable as the text "None"; only a
      // None passed as the whole value gives an empty list.
      out.append(py::str(item));
    }
  }
  return out;
}

// Tries the exact permission first, then the two global grants, then the grant for one tool name.
// Each is looked up as a whole entry, so a grant such as "tool:sea*" matches no longer name.
bool HasPermission(py::handle required, py::handle granted) {
  if (::qo::mod::tools::permissions::ListContains(granted, required)) return true;
  if (::qo::mod::tools::permissions::ListContainsText(granted, "*")) return true;
  if (::qo::mod::tools::permissions::ListContainsText(granted, "tool:*")) return true;
  py::list fields = required.attr("split")(":");
  // "tool:search" splits into two fields, so only an exact or global grant covers it.
  // "tool:search:read" has three, and its middle field makes the wildcard "tool:search:*".
  if (py::len(fields) < 3) return false;
  py::str wildcard = py::str("tool:") + py::str(fields[1]) + py::str(":*");
  return ::qo::mod::tools::permissions::ListContains(granted, wildcard);
}

// Items keep their order and are appended as they came; an uncovered item required twice is listed
// twice.
py::list MissingPermissions(py::handle required, py::handle granted) {
  py::list out;
  for (py::handle item : py::iter(required)) {
    if (!HasPermission(item, granted)) out.append(item);
  }
  return out;
}

}  // namespace qo::mod::tools

namespace qo::modules {

void BindToolsPermissions(py::module_& m) {
  using namespace qo::mod::tools;
  using namespace ::qo::mod::tools::permissions;
  m.doc() = "Matching of granted permission strings against a tool's required permissions.";
  m.def("normalize_permissions", &NormalizePermissions, py::arg("value"),
        "A new list of permission strings: none gives [], a string gives [it], any other iterable the "
        "string form of each item.");
  m.def("has_permission", &HasPermission, py::arg("required"), py::arg("granted"),
        "Whether the granted list covers the required permission string.");
  m.def("missing_permissions", &MissingPermissions, py::arg("required"), py::arg("granted"),
        "The required permissions, in order, that the granted list does not cover.");

  // CheckDescriptor builds a refusal with positional arguments, so the order of these fields has
  // to stay in step with that call.
  qo::py::Record<PermissionResult>(m, "PermissionResult", "The outcome of a permission check.")
      .untracked_while_atomic()
      .field("granted", &PermissionResult::granted)
      .field("missing", &PermissionResult::missing, qo::py::kNewList)
      .field("reason", &PermissionResult::reason, qo::py::Factory([] { return py::object(py::str("")); }));

  py::object checker = qo::py::MakeClass(
      m, "PermissionChecker", "Checks a tool descriptor's required permissions against a caller's grant.", py::tuple());
  qo::py::DefMethod(
      checker, "check",
      [](py::handle, py::handle descriptor, py::handle user_permissions) {
        return CheckDescriptor(descriptor, user_permissions);
      },
      py::arg("descriptor"), py::arg("user_permissions"),
      "A PermissionResult: granted, or the missing permissions and the reason.");
  qo::py::DefMethod(
      checker, "_has_permission",
      [](py::handle, py::handle required, py::handle granted) { return HasPermission(required, granted); },
      py::arg("required"), py::arg("granted"));
}

}  // namespace qo::modules
