// quarlo.interfaces.rag.registry: the RAG retrieval providers by provider id.
#include "bridge/bridge.hpp"

namespace qo::mod::interfaces::rag::registry {
namespace py = pybind11;
namespace {

// Keeps retrieval providers in one Python dict keyed by id and binds it to Python as
// RetrievalRegistry. Filing a provider reads the id from the provider itself; lookup and removal
// take the id and end in the same KeyError when nothing is filed under it. The dict's insertion
// order is the order in which providers are listed.
struct Registry {
  py::dict providers;
};

[[noreturn]] void Missing(py::handle id) { qo::py::Raise(PyExc_KeyError, py::str("Provider not found: ") + py::str(id)); }

void Bind(py::module_& m) {
  m.doc() = "The RAG retrieval registry: RetrievalRegistry.";
  py::class_<Registry> cls(m, "RetrievalRegistry",
                           "Retrieval providers by provider id, in first-registration order.",
                           qo::py::GcMembers<Registry, &Registry::providers>());
  cls.def(py::init<>());
  cls.def(
      "register",
      [](Registry& r, py::object provider) {
        py::object id = provider.attr("provider_id");
        // Dict assignment keeps a key's place: registering a, b and then another a lists the new a
        // first, while unregistering a before that moves it behind b.
        r.providers[id] = provider;
      },
      py::arg("provider"), "Files the provider under its provider_id (read now), replacing one of the same id in place.");
  cls.def(
      "unregister",
      [](Registry& r, py::object id) {
        if (!r.providers.contains(id)) Missing(id);
        if (PyDict_DelItem(r.providers.ptr(), id.ptr()) != 0) throw py::error_already_set();
      },
      py::arg("provider_id"), "Removes the provider; KeyError \"Provider not found: <id>\" when there is none.");
  cls.def(
      "resolve",
      [](Registry& r, py::object id) -> py::object {
        // The result is a borrowed reference, and null means either no such key or a failed
        // lookup, such as an unhashable id; the pending Python error tells the two apart.
        PyObject* found = PyDict_GetItemWithError(r.providers.ptr(), id.ptr());
        if (found == nullptr) {
          if (PyErr_Occurred()) throw py::error_already_set();
          Missing(id);
        }
        return py::reinterpret_borrow<py::object>(found);
      },
      py::arg("provider_id"), "The provider filed under the id; KeyError \"Provider not found: <id>\" when there is none.");
  cls.def(
      "all", [](Registry& r) { return py::list(r.providers.attr("values")()); },
      "A new list of every provider, in the order of their ids.");
  cls.def(
      "has", [](Registry& r, py::object id) { return r.providers.contains(id); }, py::arg("provider_id"),
      "True when a provider is filed under the id.");
  m.attr("__all__") = py::list(py::make_tuple("RetrievalRegistry"));
}

}  // namespace
}  // namespace qo::mod::interfaces::rag::registry

namespace qo::modules {
void BindInterfacesRagRegistry(pybind11::module_& m) { qo::mod::interfaces::rag::registry::Bind(m); }
}  // namespace qo::modules
