// quarlo.runtime.knowledge.storage: the four storage concerns behind one asynchronous provider
// interface, TenantUnsupportedError, the tenant gate that confines a store without tenant support to
// the default namespace, and the storage registry that finds stores by concern name.
//
// A store is judged by the parameters its operations declare (inspect.signature): an operation that
// takes `tenant` by name (keyword-only, or positional-or-keyword) keeps tenants apart itself; a store
// with any operation that does not is kept behind a _TenantGate, which passes calls without a tenant
// through and refuses every named tenant, naming the operation that takes no `tenant` (and, for one
// written as a pass-through of *args and **kwargs, how its override names it).
#include <string>
#include <vector>

#include "bridge/owned_items.hpp"
#include "bridge/abc.hpp"
#include "bridge/names.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::storage {

namespace py = pybind11;

namespace {

// Binds the storage classes and decides, when a provider is registered, whether callers reach it
// directly or through a gate. The registry checks each operation in this list that the provider
// has; a single one without a named `tenant` puts the whole store behind the gate. The gate's
// methods pack their arguments and hand them to GateCall, which finds the operation, resolves the
// tenant and forwards the call for the default namespace only. A refusal raises an error whose
// text comes from the same signature checks. The order of this list decides which operation a
// refusal names when the called one does take a tenant.
constexpr const char* kGated[] = {"store", "get", "delete", "all", "search", "search_text"};

// The strong reference keeps the wrapped store alive for as long as the gate.
struct Gate {
  py::object inner;
};

// A Python dict from concern to provider or gate. Its insertion order is what list_concerns
// reports.
struct Registry {
  py::object providers;
};

py::handle UnsupportedError() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kTenantUnsupportedError);
  return cls;
}

// The bare class name without its module, so an instance of `pkg.Files` gives "Files" in messages.
std::string ShortTypeName(py::handle obj) {
  return py::cast<std::string>(py::type::handle_of(obj).attr("__name__"));
}

// How an operation's parameters read for the tenant rule: `tenant` taken by name, or not, and
// whether they are a pass-through of any arguments (*args or **kwargs) that names no `tenant`.
enum class TenantParameter { kNamed, kCatchAll, kAbsent };

// The signature of `fn`, or None when inspect cannot read one.
py::object SignatureOf(py::handle fn) {
  py::handle signature = qo::py::Imported(qo::py::ImportName::kInspectSignature);
  try {
    return signature(fn);
  } catch (py::error_already_set& e) {
    // inspect.signature raises TypeError for objects it does not support and ValueError when no
    // signature can be given. Both become None here; other exceptions, such as one raised by a
    // store's own code, go on to the caller.
    if (e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError)) return py::none();
    throw;
  }
}

// Walks the parameters until one settles the answer. `(key, *, tenant=None)` gives kNamed,
// `(*args, **kwargs)` gives kCatchAll and `(key)` gives kAbsent. A named `tenant` wins over a
// catch-all seen earlier, so `(*args, tenant=None)` is kNamed.
TenantParameter TenantParameterOf(py::handle fn) {
  py::handle keyword_only = qo::py::Imported(qo::py::ImportName::kInspectParameterKEYWORDONLY);
  py::handle positional_or_keyword = qo::py::Imported(qo::py::ImportName::kInspectParameterPOSITIONALORKEYWORD);
  py::handle var_positional = qo::py::Imported(qo::py::ImportName::kInspectParameterVARPOSITIONAL);
  py::handle var_keyword = qo::py::Imported(qo::py::ImportName::kInspectParameterVARKEYWORD);
  py::object sig = SignatureOf(fn);
  // An operation that cannot be inspected counts as taking no tenant, which leads to a gate rather
  // than to unscoped reads.
  if (sig.is_none()) return TenantParameter::kAbsent;
  bool catch_all = false;
  for (py::handle param : sig.attr("parameters").attr("values")()) {
    py::object kind = param.attr("kind");
    // Parameter kinds are enum members, one object each, so comparing identity is enough. This
    // runs before the name test because a catch-all may have any name.
    if (kind.is(var_positional) || kind.is(var_keyword)) catch_all = true;
    py::object name = param.attr("name");
    if (!PyUnicode_Check(name.ptr()) || PyUnicode_CompareWithASCIIString(name.ptr(), "tenant") != 0) continue;
    // A positional-only `tenant`, as in `(key, tenant, /)`, cannot be passed by keyword and does
    // not count; neither does `**tenant`, which remains a catch-all.
    if (kind.is(keyword_only) || kind.is(positional_or_keyword)) return TenantParameter::kNamed;
  }
  return catch_all ? TenantParameter::kCatchAll : TenantParameter::kAbsent;
}

// A pass-through counts as not accepting, since its signature does not show that a tenant would be
// used.
bool AcceptsTenant(py::handle fn) { return TenantParameterOf(fn) == TenantParameter::kNamed; }

bool NeedsGate(py::handle provider) {
  for (const char* name : kGated) {
    // Reading the operation from the instance yields a bound method, so `self` is not among the
    // parameters inspected.
    py::object fn = qo::py::AttrOr(provider, py::str(name), py::none());
    // An operation the store lacks is no reason for a gate: a store with only the four basic
    // operations is judged on those four, and an object with none of the six is left ungated.
    if (fn.is_none()) continue;
    if (!AcceptsTenant(fn)) return true;
  }
  return false;
}

// The operation a refusal names: the one called when it takes no `tenant`, else the first of the
// store's operations that takes none (the reason the store is gated), else the one called.
py::object OperationLackingTenant(py::handle inner, py::object called) {
  py::object fn = qo::py::AttrOr(inner, called, py::none());
  if (!fn.is_none() && !AcceptsTenant(fn)) return called;
  for (const char* name : kGated) {
    py::str op(name);
    py::object other = qo::py::AttrOr(inner, op, py::none());
    // If `get` takes a tenant but `all` does not, a refused `get` reports "all", because that is
    // what caused the gate.
    if (!other.is_none() && !AcceptsTenant(other)) return op;
  }
  // Reached when a gate was built directly around a store whose listed operations all take a
  // tenant.
  return called;
}

// For an operation written as a pass-through of any arguments: what its override must say, with
// the override's own parameters and `tenant` among them. Empty for any other operation.
std::string CatchAllAdvice(py::handle store, py::handle operation) {
  py::object fn = qo::py::AttrOr(store, operation, py::none());
  if (fn.is_none() || TenantParameterOf(fn) != TenantParameter::kCatchAll) return "";
  py::handle var_positional = qo::py::Imported(qo::py::ImportName::kInspectParameterVARPOSITIONAL);
  py::handle var_keyword = qo::py::Imported(qo::py::ImportName::kInspectParameterVARKEYWORD);
  // The signature read from a bound method omits `self`, but the override being suggested has to
  // declare it.
  std::vector<std::string> params{"self"};
  bool placed = false;
  for (py::handle param : SignatureOf(fn).attr("parameters").attr("values")()) {
    py::object kind = param.attr("kind");
    // Nothing may follow **kwargs, so `tenant` goes in front of it, after a bare `*` that makes it
    // keyword-only. `(**kwargs)` becomes "self, *, tenant=None, **kwargs".
    if (!placed && kind.is(var_keyword)) {
      params.emplace_back("*, tenant=None");
      placed = true;
    }
    params.push_back(py::cast<std::string>(py::str(param)));
    // Whatever follows *args is keyword-only already, so no extra `*` is needed, and a second one
    // would be a syntax error. `(*args, **kwargs)` becomes "self, *args, tenant=None, **kwargs".
    if (!placed && kind.is(var_positional)) {
      params.emplace_back("tenant=None");
      placed = true;
    }
  }
  std::string example;
  for (const std::string& p : params) example += (example.empty() ? "" : ", ") + p;
  const std::string op = py::cast<std::string>(py::str(operation));
  // The text starts with a space because the error message appends it straight after its last
  // sentence.
  return " " + ShortTypeName(store) + "." + op + py::cast<std::string>(py::str(SignatureOf(fn))) +
         " passes its arguments on but does not name `tenant`: an override written with *args or **kwargs "
         "must name it, as in " + op + "(" + example + ").";
}

// The gated call: the operation must exist on the wrapped store, the tenant must resolve to the
// default namespace, and then the store's own operation runs with the arguments given.
qo::py::Task<py::object> GateCall(py::object self, py::object operation, py::object tenant, py::tuple args,
                                  py::dict kwargs) {
  // This copy holds its own reference to the store across the suspension below.
  py::object inner = qo::py::Self<Gate>(self).inner;
  py::object fn = qo::py::AttrOr(inner, operation, py::none());
  // Checked before the tenant, so an operation the store lacks gives AttributeError whatever
  // tenant was named. The gate defines all six methods itself, so this is where a missing `search`
  // comes to light.
  if (fn.is_none()) {
    qo::py::RaiseBuiltin(PyExc_AttributeError, ShortTypeName(inner) + " has no attribute " + qo::py::Repr(operation));
  }
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  // The refusal comes before the store is called, so a named tenant causes no read or write there.
  // It applies to the whole store, including operations that do take a tenant.
  if (!qo::mod::core::tenancy::IsDefaultTenant(ns)) {
    qo::py::Raise(UnsupportedError(), inner, OperationLackingTenant(inner, operation), ns);
  }
  // The tenant is not forwarded, because the operation may have no parameter for it; the store
  // sees an ordinary call without one.
  py::object pending = fn(*args, **kwargs);
  py::object result = co_await qo::py::MaybeAwait(std::move(pending));
  co_return result;
}

qo::py::Task<py::object> GateStore(py::object self, py::object key, py::object value, py::object metadata,
                                   py::object tenant) {
  py::object op = py::str("store");
  // Leaving out a None metadata lets a store whose `store` takes just a key and a value work
  // behind the gate. An explicit None and an omitted argument look the same to it.
  py::tuple args = metadata.is_none() ? py::make_tuple(key, value) : py::make_tuple(key, value, metadata);
  py::dict kwargs;
  py::object ignored = co_await GateCall(self, op, tenant, args, kwargs);
  // Whatever the wrapped `store` returned is dropped, so callers get None in every successful
  // case.
  co_return py::none();
}
qo::py::Task<py::object> GateGet(py::object self, py::object key, py::object tenant) {
  py::object op = py::str("get");
  // The key goes by position, so the store may give that parameter another name.
  py::tuple args = py::make_tuple(key);
  py::dict kwargs;
  py::object result = co_await GateCall(self, op, tenant, args, kwargs);
  co_return result;
}
qo::py::Task<py::object> GateDelete(py::object self, py::object key, py::object tenant) {
  py::object op = py::str("delete");
  py::tuple args = py::make_tuple(key);
  py::dict kwargs;
  // The store's own answer is returned unchanged; the gate does not turn it into a bool.
  py::object result = co_await GateCall(self, op, tenant, args, kwargs);
  co_return result;
}
qo::py::Task<py::object> GateAll(py::object self, py::object tenant) {
  py::object op = py::str("all");
  py::tuple args;
  py::dict kwargs;
  py::object result = co_await GateCall(self, op, tenant, args, kwargs);
  co_return result;
}
qo::py::Task<py::object> GateSearch(py::object self, py::object embedding, py::object top_k, py::object filters,
                                    py::object tenant) {
  py::object op = py::str("search");
  py::tuple args = py::make_tuple(embedding, top_k);
  py::dict kwargs;
  // `filters` is sent by keyword even when it is None, so a wrapped `search` must accept a
  // parameter of that name. The embedding and `top_k` go by position.
  kwargs["filters"] = filters;
  py::object result = co_await GateCall(self, op, tenant, args, kwargs);
  co_return result;
}
qo::py::Task<py::object> GateSearchText(py::object self, py::object query, py::object top_k, py::object tenant) {
  py::object op = py::str("search_text");
  py::tuple args = py::make_tuple(query, top_k);
  py::dict kwargs;
  py::object result = co_await GateCall(self, op, tenant, args, kwargs);
  co_return result;
}

// Each class is created, given its abstract methods and then finished. The provider is finished
// first and then serves as base of the four concerns, which inherit its four operations.
void BindInterfaces(py::module_& m) {
  const char* base_params = "self, key: str, *, tenant: str | None = None";
  py::object provider = qo::py::MakeAbstractClass(
      m, "StorageProvider",
      "A knowledge store: store, get, delete and list all, asynchronous, each taking `tenant` by name only (None:\n"
      "the default namespace). Implementations keep every namespace apart.");
  qo::py::AbstractAsyncMethod(provider, "store",
                              "self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None",
                              "Files `value` (and `metadata`) under `key` in the tenant's namespace.");
  qo::py::AbstractAsyncMethod(provider, "get", base_params, "The value under `key`, or None.");
  qo::py::AbstractAsyncMethod(provider, "delete", base_params,
                              "Removes `key`; True when an entry was removed, False when it was absent.");
  qo::py::AbstractAsyncMethod(provider, "all", "self, *, tenant: str | None = None",
                              "The entries of the tenant's namespace.");
  qo::py::FinishAbstractClass(provider);
  py::tuple bases = py::make_tuple(provider);
  // Adds no operation of its own, unlike the vector and content concerns, which each add a search.
  qo::py::FinishAbstractClass(qo::py::MakeAbstractClass(m, "MetadataStore", "The metadata concern (sources).", bases));
  py::object vector = qo::py::MakeAbstractClass(m, "VectorStore", "The vector concern (embeddings by chunk id).", bases);
  qo::py::AbstractAsyncMethod(
      vector, "search",
      "self, embedding: list[float], top_k: int, filters: dict[str, Any] | None = None, *, tenant: str | None = None",
      "At most `top_k` (key, score) pairs, highest score first, whose metadata matches `filters`.");
  qo::py::FinishAbstractClass(vector);
  py::object content = qo::py::MakeAbstractClass(m, "ContentStore", "The content concern (chunks by chunk id).", bases);
  qo::py::AbstractAsyncMethod(content, "search_text", "self, query: str, top_k: int, *, tenant: str | None = None",
                              "At most `top_k` (key, score) pairs for the keyword query, highest score first.");
  qo::py::FinishAbstractClass(content);
  qo::py::FinishAbstractClass(
      qo::py::MakeAbstractClass(m, "BinaryStore", "The binary concern (source bytes by source id).", bases));
}

void BindError(py::module_& m) {
  py::object cls = qo::py::DefineException(
      m, "TenantUnsupportedError", PyExc_RuntimeError,
      "A store that cannot keep tenants apart was asked for a named tenant (a RuntimeError, not a QuarloError).");
  // Takes the parts of the refusal instead of a finished message, so each raise site supplies only
  // the store, the operation and the tenant.
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object store, py::object operation, py::object tenant) {
        // For a store of class Files, operation `get` and tenant "t1" the text opens "Files.get()
        // cannot scope by tenant, so tenant='t1' cannot be served."
        std::string message = ShortTypeName(store) + "." + py::cast<std::string>(py::str(operation)) +
                              "() cannot scope by tenant, so tenant=" + qo::py::Repr(tenant) +
                              " cannot be served. Reading unscoped would return other tenants' rows. Upgrade the "
                              "store to accept a `tenant` keyword, or use the default namespace (tenant=None)." +
                              CatchAllAdvice(store, operation);
        // Replaces the exception's `args` with the message alone. BaseException's `__new__` has
        // already put the three constructor arguments there, and str() of the error would show
        // those otherwise.
        py::handle(PyExc_RuntimeError).attr("__init__")(self, message);
      },
      py::arg("store"), py::arg("operation"), py::arg("tenant"));
}

void BindGate(py::module_& m) {
  m.def("_accepts_tenant", [](py::object fn) { return AcceptsTenant(fn); }, py::arg("fn"),
        "Whether the callable declares a parameter `tenant` that can be passed by name.");
  m.def("_needs_gate", [](py::object provider) { return NeedsGate(provider); }, py::arg("provider"),
        "Whether any of the store's operations (of the six) lacks a `tenant` keyword.");

  py::class_<Gate> gate(m, "_TenantGate", py::dynamic_attr(), qo::py::GcMembers<Gate, &Gate::inner>());
  gate.doc() = "Stands in for a store without tenant support: calls without a tenant pass through, a named tenant is "
               "refused with TenantUnsupportedError; every other attribute is read from the store.";
  // Does not test whether the store needs a gate; that decision is made in the registry's
  // `register`. A gate built by hand refuses named tenants for any store.
  gate.def(py::init([](py::object inner) { return Gate{std::move(inner)}; }), py::arg("inner"));
  py::list gated;
  for (const char* name : kGated) gated.append(name);
  gate.attr("_GATED") = py::tuple(gated);
  // A gate whose constructor never ran (made by __new__ alone) has no store: the field reads as
  // missing, and __getattr__ refuses to forward the name.
  gate.def_property_readonly("_inner", [](py::handle self) -> py::object {
    if (!py::isinstance<Gate>(self)) {
      qo::py::SelfPtr<Gate>(self.ptr());  // sets the TypeError for a foreign object
      throw py::error_already_set();
    }
    const Gate* g = qo::py::ValueOrNull<Gate>(self.ptr());
    if (g == nullptr || !g->inner) qo::py::RaiseBuiltin(PyExc_AttributeError, "_inner");
    return g->inner;
  });
  constexpr const char* kPass = "Passes the call to the store when no tenant is given; refuses a named tenant.";
  qo::py::DefAsync(gate, "store", &GateStore,
                   "self, key: str, value: Any, metadata: Any = None, *, tenant: str | None = None",
                   "Stores through the wrapped store (metadata passed only when given); refuses a named tenant.");
  qo::py::DefAsync(gate, "get", &GateGet, "self, key: str, *, tenant: str | None = None", kPass);
  qo::py::DefAsync(gate, "delete", &GateDelete, "self, key: str, *, tenant: str | None = None", kPass);
  qo::py::DefAsync(gate, "all", &GateAll, "self, *, tenant: str | None = None", kPass);
  qo::py::DefAsync(gate, "search", &GateSearch,
                   "self, embedding: list[float], top_k: int, filters: dict[str, Any] | None = None, *, "
                   "tenant: str | None = None",
                   kPass);
  qo::py::DefAsync(gate, "search_text", &GateSearchText, "self, query: str, top_k: int, *, tenant: str | None = None",
                   kPass);
  // Unlike the named methods, this takes any attribute name of the store, not just the six, and
  // applies the same tenant check to it.
  qo::py::DefAsync(gate, "_call",
                   py::cpp_function([](py::object self, py::object operation, py::object tenant, py::args args,
                                       py::kwargs kwargs) {
                     return GateCall(self, operation, tenant, py::tuple(args), py::dict(kwargs));
                   }),
                   "self, operation: str, tenant: str | None, *args, **kwargs",
                   "Calls the store's `operation` with the arguments when `tenant` resolves to the default namespace.");
  // Python calls this only after normal lookup has failed, so the gated operations defined above
  // never arrive here. Other names are read from the store with no tenant check.
  gate.def("__getattr__", [](py::object self, py::str name) -> py::object {
    // When the `_inner` property raises AttributeError, Python retries the name through this
    // method. Refusing it here keeps the lookup from going to a store that is not set, or from
    // returning an `_inner` of the store's own.
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "_inner") == 0) qo::py::RaiseBuiltin(PyExc_AttributeError, "_inner");
    Gate* g = qo::py::SelfPtr<Gate>(self.ptr());
    if (g == nullptr) throw py::error_already_set();
    return qo::py::Attr(g->inner, name);
  });
  gate.def("__dir__", [](Gate& g) {
    // PyObject_Dir returns a new reference, which the set is built from; using a set means that
    // names the store already lists appear once.
    py::set names(qo::py::Steal(PyObject_Dir(g.inner.ptr())));
    for (const char* own : {"all", "delete", "get", "store"}) qo::py::SetAdd(names, py::str(own));
    py::list out(names);
    out.attr("sort")();
    return out;
  });
  gate.def("__repr__", [](Gate& g) { return "_TenantGate(" + qo::py::Repr(g.inner) + ")"; });
}

void BindRegistry(py::module_& m) {
  py::class_<Registry> reg(m, "StorageRegistry",
                           "Storage providers by concern name (\"metadata\", \"content\", \"vector\", \"binary\"); a "
                           "provider without tenant support is kept behind a tenant gate.",
                           qo::py::GcMembers<Registry, &Registry::providers>());
  reg.def(py::init([] { return Registry{py::dict()}; }));
  reg.def(
      "register",
      [](Registry& r, py::object concern, py::object provider) {
        py::object entry = provider;
        // Decided once, at registration. Operations changed on the provider afterwards are not
        // looked at again.
        if (NeedsGate(provider)) {
          py::handle gate_cls = qo::py::Imported(qo::py::ImportName::kTenantGate);
          entry = gate_cls(provider);
        }
        // Assigning to an existing key keeps its place: registering "metadata", "vector" and then
        // "metadata" again still lists "metadata" first. An unhashable concern raises TypeError.
        if (PyDict_SetItem(r.providers.ptr(), concern.ptr(), entry.ptr()) != 0) throw py::error_already_set();
      },
      py::arg("concern"), py::arg("provider"),
      "Keeps `provider` under `concern` (behind a tenant gate when one of its operations takes no tenant), "
      "replacing an earlier one in place.");
  reg.def(
      "get",
      [](Registry& r, py::object concern) -> py::object {
        PyObject* found = PyDict_GetItemWithError(r.providers.ptr(), concern.ptr());
        // The dict lookup returns a borrowed reference, so the result takes one of its own and
        // outlives a later replacement of the entry.
        if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
        qo::py::Raise(PyExc_KeyError, py::str("No storage provider registered for concern '") + py::str(concern) +
                                          py::str("'"));
      },
      py::arg("concern"), "The provider (or its gate) kept under `concern`; KeyError when there is none.");
  reg.def(
      "list_concerns", [](Registry& r) { return py::list(r.providers); },
      "A new list of the concern names in order of first registration.");
  // Returns the registry's own dict and not a copy, so a change made through it changes the
  // registry.
  reg.def_property_readonly("_providers", [](Registry& r) { return r.providers; });
}

void Bind(py::module_& m) {
  m.doc() = "Knowledge storage: the provider interface and its four concerns, the tenant gate and the storage registry.";
  BindInterfaces(m);
  BindError(m);
  BindGate(m);
  BindRegistry(m);
  // The gate class and the underscore helpers are left out, so a star import does not bring them
  // in.
  m.attr("__all__") = py::list(py::make_tuple("BinaryStore", "ContentStore", "MetadataStore", "StorageProvider",
                                              "StorageRegistry", "TenantUnsupportedError", "VectorStore"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::storage

namespace qo::modules {
void BindRuntimeKnowledgeStorage(pybind11::module_& m) { qo::mod::runtime::knowledge::storage::Bind(m); }
}  // namespace qo::modules
