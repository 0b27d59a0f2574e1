// quarlo.runtime.model.registrar: ModelRuntimeRegistrar files models, selectors, request
// transformers, response and streaming adapters, token counters and cost calculators into the very
// tables of one ModelRuntime and of its trackers. It validates nothing; a later registration under
// the same key replaces the earlier one.
//
// Concurrency: event-loop thread, GIL held; no operation yields.
#include "quarlo/runtime/model/sentinel.hpp"

namespace qo::mod::runtime::model::registrar {
namespace {

// Ties a small registrar object to one runtime and writes components into that runtime's live
// tables. Each registration that concerns the runtime fetches the registry, table or tracker
// afresh through the runtime's attributes; components are then stored by item assignment under
// their provider_name. The constructor checks that the five attributes exist, which the later
// calls rely on. Named selectors are the exception, as they stay in a dict of the registrar
// itself.
struct Registrar {
  py::object runtime;
  py::dict selectors;
};

Registrar& Self(py::handle self) {
  Registrar* r = qo::py::SelfPtr<Registrar>(self.ptr());
  if (r == nullptr) throw py::error_already_set();
  return *r;
}

// The provider_name of a component, read once.
py::object ProviderName(py::handle component) { return component.attr("provider_name"); }

// Goes through the mapping protocol, so a table may be a dict or another object with __setitem__.
// With a dict, an unhashable key raises TypeError.
void File(py::handle table, py::handle key, py::handle component) {
  if (PyObject_SetItem(table.ptr(), key.ptr(), component.ptr()) < 0) throw py::error_already_set();
}

py::none Put(py::handle self, const char* table, py::handle component, const char* suffix = nullptr) {
  // Read before the table is touched, so a component without a provider_name raises AttributeError
  // and nothing is filed.
  py::object key = ProviderName(component);
  // The suffix keeps a provider's two kinds of adapter apart in the one `_adapters` table: for
  // provider "p1" the keys are "p1" and "p1_streaming".
  if (suffix != nullptr) key = py::str(key) + py::str(suffix);
  File(Self(self).runtime.attr(table), key, component);
  return py::none();
}

}  // namespace
}  // namespace qo::mod::runtime::model::registrar

namespace qo::modules {

void BindRuntimeModelRegistrar(py::module_& m) {
  namespace rg = qo::mod::runtime::model::registrar;
  namespace sentinel = qo::mod::runtime::model::sentinel;
  using rg::Registrar;
  m.doc() = "The model runtime registrar.";
  // Both members are listed for the garbage collector, since they can be part of a reference
  // cycle. A further py::object member belongs in the list as well.
  py::class_<Registrar> cls(
      m, "ModelRuntimeRegistrar",
      "Registers models and provider-specific components with one ModelRuntime after its construction, writing "
      "straight into the tables that the runtime and its trackers read.",
      qo::py::GcMembers<Registrar, &Registrar::runtime, &Registrar::selectors>());
  // The check goes by attributes and not by class, so another object with these five is accepted
  // too. The sentinel tells an absent attribute from one that holds None.
  cls.def(py::init([](py::object runtime) {
    for (const char* table : {"_metadata_registry", "_transformers", "_adapters", "_usage_tracker", "_cost_tracker"}) {
      if (qo::py::AttrOr(runtime, py::handle(qo::py::Name(table)), sentinel::Missing()).is(sentinel::Missing())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "ModelRuntimeRegistrar needs a ModelRuntime (with its " + std::string(table) +
                                                  " table), got " + qo::py::TypeName(runtime) + " " + qo::py::Repr(runtime));
      }
    }
    return Registrar{std::move(runtime), py::dict()};
  }));
  qo::py::PythonInit(cls, "runtime", "A registrar for `runtime`, a ModelRuntime.");
  qo::py::DefFunction(
      cls, "register_model_metadata",
      [](py::handle self, py::handle models) {
        // Calls `register` as an attribute, so a registry subclass's override is honoured. Records
        // are filed one at a time: when one is refused, those before it stay registered.
        py::object registry = rg::Self(self).runtime.attr("_metadata_registry");
        for (py::handle model : models) registry.attr("register")(model);
        return py::object(py::none());
      },
      "self, models", "Registers each ModelInfo of `models` in the runtime's registry, in list order.");
  qo::py::DefFunction(
      cls, "register_model_selector",
      [](py::handle self, py::handle name, py::handle selector) {
        rg::File(rg::Self(self).selectors, name, selector);
        return py::object(py::none());
      },
      "self, name, selector", "Keeps `selector` under `name`; the runtime's own selector is unchanged.");
  qo::py::DefFunction(
      cls, "register_request_transformer",
      [](py::handle self, py::handle t) { return py::object(rg::Put(self, "_transformers", t)); }, "self, transformer",
      "Files a request transformer under its provider_name.");
  qo::py::DefFunction(
      cls, "register_response_adapter",
      [](py::handle self, py::handle a) { return py::object(rg::Put(self, "_adapters", a)); }, "self, adapter",
      "Files a response adapter under its provider_name.");
  qo::py::DefFunction(
      cls, "register_streaming_adapter",
      [](py::handle self, py::handle a) { return py::object(rg::Put(self, "_adapters", a, "_streaming")); },
      "self, adapter", "Files a streaming adapter under its provider_name followed by \"_streaming\".");
  qo::py::DefFunction(
      cls, "register_token_counter",
      [](py::handle self, py::handle counter) {
        py::object tracker = rg::Self(self).runtime.attr("_usage_tracker");
        rg::File(tracker.attr("_counters"), rg::ProviderName(counter), counter);
        return py::object(py::none());
      },
      "self, counter", "Files a token counter in the runtime's usage tracker under its provider_name.");
  qo::py::DefFunction(
      cls, "register_cost_calculator",
      [](py::handle self, py::handle calculator) {
        // PricedInline in the model runtime looks in this same `_calculators` table by the model's
        // provider name, so a calculator is found there when its provider_name equals that name.
        py::object tracker = rg::Self(self).runtime.attr("_cost_tracker");
        rg::File(tracker.attr("_calculators"), rg::ProviderName(calculator), calculator);
        return py::object(py::none());
      },
      "self, calculator", "Files a cost calculator in the runtime's cost tracker under its provider_name.");
  qo::py::DefPlainProperty(
      cls, "_runtime", [](py::handle self) { return rg::Self(self).runtime; }, "The runtime served.");
  // Returns the registrar's own dict, not a copy, so changes made through it are kept.
  qo::py::DefPlainProperty(
      cls, "_selectors", [](py::handle self) { return py::object(rg::Self(self).selectors); },
      "The named selectors registered.");
}

}  // namespace qo::modules
