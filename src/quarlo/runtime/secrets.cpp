// quarlo.runtime.secrets: references to secrets and the interface of the store that resolves them.
#include "bridge/abc.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::secrets {
namespace py = pybind11;

// Holds the two parts of a reference as the Python objects given. The constructor takes the name
// first, whereas the store's get takes the source first.
struct SecretRef {
  py::object name;
  py::object source;
};

// Asks the store once, on every call: the value is returned and kept nowhere.
qo::py::Task<py::object> Resolve(py::object self, py::object store) {
  // The reference points into the Python instance; `self` is held by value in the coroutine, which
  // keeps it valid across the await.
  SecretRef& ref = self.cast<SecretRef&>();
  // SecretRef("db", "vault") thus calls store.get("vault", "db").
  py::object call = store.attr("get")(ref.source, ref.name);
  // An exception from the store is not caught, so it reaches whoever awaits resolve.
  py::object value = co_await qo::py::Await(std::move(call));
  co_return value;
}

}  // namespace qo::mod::runtime::secrets

namespace qo::modules {

void BindRuntimeSecrets(py::module_& m) {
  namespace runtime_secrets = qo::mod::runtime::secrets;
  m.doc() = "Secret references (SecretRef) and the application-supplied store that resolves them (SecretStore).";
  py::object store = qo::py::MakeAbstractClass(
      m, "SecretStore",
      "Where an application keeps its secrets. Implement `get`; the system ships no store.");
  // Declared abstract, so a store class has to supply its own get before it can be instantiated.
  qo::py::AbstractAsyncMethod(store, "get", "self, source: str, name: str",
                              "The value of secret `name` held by `source`.");
  // Comes after the abstract method has been added, since it completes the class.
  qo::py::FinishAbstractClass(store);

  qo::py::Record<runtime_secrets::SecretRef> rec(
      m, "SecretRef",
      "Names a secret by its `name` inside a `source` of a SecretStore. It holds no secret value, so its\n"
      "text form shows nothing secret; `resolve` asks the store for the value on every call.");
  rec.field("name", &runtime_secrets::SecretRef::name, "The secret's name inside its source.")
      .field("source", &runtime_secrets::SecretRef::source, "Which source of the store holds the secret.");
  // Attached to the bound class, so it needs the record above to exist.
  qo::py::DefAsync(rec.cls(), "resolve", &runtime_secrets::Resolve, "self, store: SecretStore",
                   "Awaits store.get(source, name) and returns its value unchanged; nothing is cached.");
  m.attr("__all__") = py::list(py::make_tuple("SecretRef", "SecretStore"));
}

}  // namespace qo::modules
