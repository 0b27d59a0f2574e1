// quarlo.core.scope: scopes of service instances.
#include "quarlo/core/scope.hpp"

#include "bridge/names.hpp"
#include "quarlo/core/errors.hpp"

namespace qo::mod::core {

// Caches service instances per scope and answers a miss by asking the parent. Each scope owns one
// dict and a reference to its parent, fixed when it is built; parents keep no record of their
// children. Lookups and membership tests check the scope's own dict first and then repeat the same
// question on the parent through Python, so an overriding subclass takes part at its level. The
// walk ends at a scope whose parent is None, which is where a required service that was not found
// turns into an error.
py::handle ScopeClass() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kScope);
  return cls;
}

// Calls the Scope class itself, whatever the type of `parent`, so a child made from a subclass
// instance is a plain Scope.
py::object MakeScope(py::handle name, py::handle parent) { return ScopeClass()(name, parent); }

py::object ResolveInScope(py::handle scope, py::handle service_type, bool required) {
  return scope.attr("resolve")(service_type, required);
}

}  // namespace qo::mod::core

namespace qo::mod::core::scope {
namespace py = pybind11;
using namespace ::qo::mod::core;
namespace {

// A Python object of the state, read as the property `name`: AttributeError once the collector has
// cleared it.
template <class M>
M Member(py::handle self, M Scope::*member, const char* name) {
  const M& value = qo::py::Self<Scope>(self).*member;
  // Null means cleared, and None is a real value: a root scope's parent is None and passes this
  // test.
  if (!value) qo::py::RaiseBuiltin(PyExc_AttributeError, std::string("'Scope' object has no attribute '") + name + "'");
  return value;
}

py::dict Cache(py::handle self) { return Member(self, &Scope::cache, "_cache"); }
py::object Parent(py::handle self) { return Member(self, &Scope::parent, "_parent"); }

// This scope's own entry for `service_type` (None may be one), or null.
py::object OwnEntry(py::handle self, py::handle service_type) { return qo::py::DictItem(Cache(self), service_type); }

// The class name without its module path.
std::string ShortName(py::handle service_type) {
  // A class gives its `__name__`; a key without one, such as the string "db", is shown as its own
  // text.
  py::object name = qo::py::AttrOr(service_type, "__name__", py::none());
  return name.is_none() ? qo::py::Str(service_type) : qo::py::Str(name);
}

}  // namespace
}  // namespace qo::mod::core::scope

namespace qo::modules {

void BindCoreScope(py::module_& m) {
  using qo::mod::core::Scope;
  m.doc() = "Scopes: named caches of service instances chained to a parent scope.";
  namespace core_scope = ::qo::mod::core::scope;
  py::class_<Scope> cls(m, "Scope", py::dynamic_attr(),
                        "A named cache of service instances keyed by service type. A lookup that misses\n"
                        "goes on in the parent scope, its parent, and so on.",
                        qo::py::GcMembers<Scope, &Scope::name, &Scope::parent, &Scope::cache>());
  // Each scope starts with a new dict of its own. The parent's type is not checked here; lookups
  // that miss need it to offer `resolve` and `in`.
  cls.def(py::init([](py::object name, py::object parent) { return Scope{std::move(name), std::move(parent), py::dict()}; }),
          py::arg("name"), py::arg("parent") = py::none());
  cls.def_property(
      "name", [](py::handle self) { return core_scope::Member(self, &Scope::name, "name"); },
      [](py::handle self, py::object name) { qo::py::Self<Scope>(self).name = std::move(name); },
      "The scope's label.");
  cls.def_property_readonly(
      "_parent", [](py::handle self) { return core_scope::Parent(self); }, "The enclosing scope; None for a root scope.");
  cls.def_property_readonly(
      "_cache", [](py::handle self) { return core_scope::Cache(self); }, "This scope's own entries: service type -> instance.");
  cls.def(
      "cache",
      [](py::handle self, py::object service_type, py::object instance) { core_scope::Cache(self)[service_type] = instance; },
      py::arg("service_type"), py::arg("instance"),
      "Stores `instance` under `service_type` in this scope, replacing an earlier entry.");
  cls.def(
      "resolve",
      [](py::handle self, py::object service_type, bool required) -> py::object {
        // The test is for a null object, so a cached None counts as a hit: it is returned even
        // with `required` true, and the parent is not asked.
        if (py::object entry = core_scope::OwnEntry(self, service_type)) return entry;
        py::object parent = core_scope::Parent(self);
        // `required` travels up with the request, so a scope with a parent never raises for its
        // own miss. For child, middle and root all missing, the root raises, or returns None when
        // `required` is false.
        if (!parent.is_none()) return parent.attr("resolve")(service_type, required);
        if (required) qo::mod::core::RaiseServiceNotFound(core_scope::ShortName(service_type));
        return py::none();
      },
      py::arg("service_type"), py::arg("required") = false,
      "The instance cached for `service_type` in this scope or the nearest scope above it. None when\n"
      "no scope holds one, or ServiceNotFoundError when `required` is true.");
  // The child holds a reference to this scope and so keeps it alive; nothing is stored in this
  // scope.
  cls.def(
      "create_child_scope", [](py::handle self, py::object name) { return qo::mod::core::MakeScope(name, self); },
      py::arg("name"), "A new empty scope named `name` with this scope as its parent.");
  cls.def(
      "clear", [](py::handle self) { core_scope::Cache(self).clear(); },
      "Empties this scope's own cache; parents and children are untouched.");
  cls.def(
      "__contains__",
      [](py::handle self, py::object service_type) -> bool {
        // True for a cached None as well, which lets a caller tell it from a miss when `resolve`
        // returns None.
        if (core_scope::OwnEntry(self, service_type)) return true;
        py::object parent = core_scope::Parent(self);
        // The None test comes first because a root has no parent to ask; there the answer is
        // false.
        return !parent.is_none() && qo::py::Contains(parent, service_type);
      },
      py::arg("service_type"));
  m.attr("__all__") = py::list(py::make_tuple("Scope"));
}

}  // namespace qo::modules
