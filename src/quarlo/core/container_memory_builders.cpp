#include "quarlo/core/container_memory_builders.hpp"

#include <string>

#include "bridge/names.hpp"
#include "bridge/values.hpp"
#include "quarlo/core/container.hpp"
#include "quarlo/core/container_options.hpp"
#include "quarlo/core/container_memory_common.hpp"
#include "quarlo/core/container_memory_factories.hpp"
#include "quarlo/core/container_memory_options.hpp"
#include "quarlo/core/memory_stores.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::Truthy;

// ---------------------------------------------------------------------------------------------
// The container's builders.

namespace {

// A configuration section as a dict to read: None and empty give an empty dict.
py::dict Section(py::handle value) {
  if (value.is_none()) return py::dict();
  return Readable(value);
}

}  // namespace

py::object DeriveCommunityDbPath(py::object graph_db_path) {
  py::handle path_cls = qo::py::Imported(qo::py::ImportName::kPathlibPath);
  py::object path = path_cls(graph_db_path);
  py::object name = py::str(qo::py::Str(path.attr("stem")) + "_communities" + qo::py::Str(path.attr("suffix")));
  return py::str(path.attr("with_name")(name));
}

namespace {

// The root provider group of a container, read past the container's own attribute look-up. A
// stand-in that is no container (tests hand the builders one) gives a null object.
py::object RootOf(py::handle self) {
  if (qo::mod::core::ContainerState(self) != nullptr) {
    return qo::mod::core::ContainerMember(self, &qo::mod::core::Container::providers, "_providers");
  }
  PyObject* root = PyObject_GenericGetAttr(self.ptr(), qo::py::Name("_providers"));
  if (root != nullptr) return py::reinterpret_steal<py::object>(root);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::object();
}

// The configuration path config.memory, called: the memory section as it is stored.
py::object MemorySection(py::handle self, const py::object& root) {
  if (!root) return qo::py::Attr(qo::py::Attr(self, "config"), "memory")();
  return qo::py::Attr(qo::py::Attr(root, "config"), "memory")();
}

// The registered "MemoryBackend" service, refused unless it is a storage backend.
py::object RegisteredBackend(py::handle self) {
  py::object service = self.attr("_optional_service")("MemoryBackend");
  if (service.is_none()) {
    py::dict details;
    details["backend"] = "MemoryBackend";
    qo::py::Raise(Imported(ImportName::kMemoryOperationError),
                  py::arg("message") = "memory.backend is 'MemoryBackend', but no 'MemoryBackend' service is "
                                       "registered. Register one, or name a backend such as 'memory' or 'sqlite'.",
                  py::arg("code") = "MEMORY_BACKEND_UNKNOWN", py::arg("details") = details);
  }
  int ok = PyObject_IsInstance(service.ptr(), Imported(ImportName::kMemoryBackend).ptr());
  if (ok < 0) throw py::error_already_set();
  if (ok == 1) return service;
  std::string shown = qo::py::Repr(service);
  py::dict details;
  details["resolved"] = py::str(shown);
  qo::py::Raise(Imported(ImportName::kMemoryOperationError),
                py::arg("message") = "Plugin-registered 'MemoryBackend' service (" + shown +
                                     ") is not an instance of quarlo.memory.backend.MemoryBackend. " +
                                     qo::py::Str(Imported(ImportName::kTwinAbcHint)),
                py::arg("code") = "MEMORY_BACKEND_INVALID", py::arg("details") = details);
}

}  // namespace

// A registered "MemoryBackend" service (a plugin's memory backend, say) would hold every tenant's
// memory, so it becomes the storage only when the configuration names it (memory.backend
// "MemoryBackend"); registered but not named, the first build refuses rather than choose for the
// operator.
py::object BuildMemoryBackend(py::object self) {
  qo::mod::core::SetMemoryBackendResolved(self, true);
  py::object root = RootOf(self);
  py::dict section = Section(MemorySection(self, root));
  py::object spec = qo::py::DictItemOr(section, "backend", py::none());
  if (PyUnicode_Check(spec.ptr()) && PyUnicode_CompareWithASCIIString(spec.ptr(), "MemoryBackend") == 0) {
    return RegisteredBackend(self);
  }
  if (PyUnicode_Check(spec.ptr()) && PyUnicode_GetLength(spec.ptr()) > 0) {
    if (Truthy(self.attr("_has_registered_service")("MemoryBackend"))) {
      qo::py::LogWarning(self.attr("logger")(),
          "memory_backend_config_overrides_plugin", py::arg("winner") = spec, py::arg("loser") = "MemoryBackend",
          py::arg("detail") = "config.memory.backend takes precedence over the plugin-registered MemoryBackend service");
    }
    py::object url = qo::py::DictItemOr(section, "url", py::none());
    py::object options = qo::py::DictItemOr(section, "options", py::none());
    py::object memory = qo::py::Attr(root ? py::handle(root) : py::handle(self), "memory");
    py::object registry = CallKw(qo::py::Attr(memory, "registry"), {});
    std::string unloaded = UnloadedModuleOf(spec, registry);
    if (!unloaded.empty()) RefuseUnloadedModule(spec, unloaded);
    py::object cls = TryResolveBackendClass(spec, registry);
    py::object backend_options = BackendOptions(options, cls);
    return CallKw(Imported(ImportName::kCreateBackend), {spec},
                  {{"url", url}, {"options", backend_options}, {"registry", registry}});
  }
  if (Truthy(self.attr("_has_registered_service")("MemoryBackend"))) {
    py::dict details;
    details["service"] = "MemoryBackend";
    qo::py::Raise(Imported(ImportName::kMemoryOperationError),
                  py::arg("message") = "A 'MemoryBackend' service is registered, but the configuration names no "
                                       "memory backend. It would store every tenant's memory: set memory.backend to "
                                       "'MemoryBackend' to use it, or name another backend.",
                  py::arg("code") = "MEMORY_BACKEND_NOT_SELECTED", py::arg("details") = details);
  }
  return CreateMemoryBackend();
}

// Refuses at start, as a configuration error naming `url`, a memory URL that the named backend's
// constructor would reject when the store is first built: the argument the factory hands it to
// (UrlArgumentFor) is neither a parameter of the constructor nor taken by a **kwargs collector.
void RefuseUnreadConfiguredUrl(py::object self, py::object spec, py::object url) {
  if (url.is_none() || !PyUnicode_Check(spec.ptr()) || PyUnicode_GetLength(spec.ptr()) == 0) return;
  if (PyUnicode_CompareWithASCIIString(spec.ptr(), "MemoryBackend") == 0) return;
  py::object root = RootOf(self);
  py::object memory = qo::py::Attr(root ? py::handle(root) : py::handle(self), "memory");
  py::object registry = CallKw(qo::py::Attr(memory, "registry"), {});
  if (!UnloadedModuleOf(spec, registry).empty()) return;  // the build refuses it in its own words
  py::object cls = TryResolveBackendClass(spec, registry);
  if (cls.is_none()) return;  // so does the factory
  py::object arg = memory_stores::UrlArgumentFor(spec, cls);
  if (arg.is_none()) return;  // dropped, as the in-memory store drops it
  py::object described = ConstructorKwargsTuple(cls);  // (accepted, takes)
  py::handle accepted = PyTuple_GET_ITEM(described.ptr(), 0);
  if (Truthy(PyTuple_GET_ITEM(described.ptr(), 1)) || py::len(accepted) == 0 ||
      qo::py::Contains(accepted, arg)) {
    return;
  }
  py::list read = SortedList(accepted);
  py::dict details;
  details["section"] = "memory";
  py::list keys;
  keys.append("url");
  details["keys"] = keys;
  details["read"] = read;
  qo::py::Raise(Imported(ImportName::kConfigValidationError),
                py::arg("message") = "config.memory.url is set, but the memory backend " + qo::py::Repr(spec) +
                                     " takes no URL: the factory would pass it as " + qo::py::Repr(arg) +
                                     ", and its constructor takes " + qo::py::Repr(read) +
                                     ". Remove url, or give the backend's own option in config.memory.options.",
                py::arg("code") = "CONFIG_VALIDATION_ERROR", py::arg("details") = details);
}

void CheckConfiguredOptions(py::object self) {
  namespace checks = qo::mod::core::options;
  py::object root = RootOf(self);
  py::handle group = root ? py::handle(root) : py::handle(self);
  py::object config = qo::py::Attr(group, "config");
  py::dict knowledge = Section(qo::py::Attr(config, "knowledge")());
  py::object knowledge_options = qo::py::DictItemOr(knowledge, "options", py::none());
  if (Truthy(knowledge_options)) {
    py::dict options = Section(knowledge_options);
    checks::RefuseUnreadKnowledgeOptions(options);
    checks::CheckKnowledgeOptionValues(options, checks::Refusal::kConfig);
  }
  py::dict prediction = Section(qo::py::Attr(config, "prediction")());
  py::object prediction_options = qo::py::DictItemOr(prediction, "options", py::none());
  if (Truthy(prediction_options)) {
    checks::RefuseUnreadPredictionOptions(prediction_options);
    checks::CheckPredictionStore(qo::py::MappingGet(prediction_options, "store"),
                                 qo::py::MappingGet(prediction_options, "store_path"));
    checks::CheckPredictionOptionValues(prediction_options);
  }
  py::object swarm = qo::py::Attr(config, "swarm")();
  if (Truthy(swarm)) {
    checks::RefuseUnreadSwarmKeys(swarm);
    checks::CoerceSwarm(swarm);
  }
  // The pipelines read their own memory options whichever backend stores the records.
  py::dict memory_section = Section(MemorySection(self, root));
  py::object memory_options = qo::py::DictItemOr(memory_section, "options", py::none());
  if (Truthy(memory_options)) {
    checks::CheckMemoryOptionValues(memory_options, checks::Refusal::kConfig);
    py::object types = qo::py::MappingItem(memory_options, qo::py::Name("extra_promotable_types"));
    if (types) ParsePromotableTypes(types);
  }
  py::object memory = qo::py::Attr(group, "memory");
  // The container installs its builder as the backend provider's override; use_memory_backend (or an
  // application's own override) puts another provider last, which reads no configured option.
  py::object last = qo::py::AttrOr(qo::py::Attr(memory, "backend"), "last_overriding", py::none());
  py::object provides = last.is_none() ? py::none() : qo::py::AttrOr(last, "provides", py::none());
  py::object name = provides.is_none() ? py::none() : qo::py::AttrOr(provides, "__name__", py::none());
  if (!qo::py::IsText(name, "_build_memory_backend")) return;
  py::dict section = Section(MemorySection(self, root));
  py::object spec = qo::py::DictItemOr(section, "backend", py::none());
  py::object options = qo::py::DictItemOr(section, "options", py::none());
  RefuseUnreadConfiguredUrl(self, spec, qo::py::DictItemOr(section, "url", py::none()));
  if (!Truthy(options)) return;
  if (spec.is_none() || (PyUnicode_Check(spec.ptr()) && PyUnicode_GetLength(spec.ptr()) == 0)) {
    // The build refuses a registered MemoryBackend service that no backend name selects.
    if (!Truthy(self.attr("_has_registered_service")("MemoryBackend"))) RefuseUnreadDefaultBackendOptions(options);
    return;
  }
  if (!PyUnicode_Check(spec.ptr())) return;
  if (PyUnicode_CompareWithASCIIString(spec.ptr(), "MemoryBackend") == 0) return;
  py::object registry = CallKw(qo::py::Attr(memory, "registry"), {});
  if (!UnloadedModuleOf(spec, registry).empty()) return;  // the build refuses it in its own words
  py::object cls = TryResolveBackendClass(spec, registry);
  RefuseUnreadConfiguredMemoryOptions(options, cls);
  if (cls.is_none()) return;
  py::object described = ConstructorKwargsTuple(cls);  // (accepted, takes)
  checks::CheckMemoryBackendOptionValues(options, PyTuple_GET_ITEM(described.ptr(), 0));
}

py::object BuildCommunityStore(py::object self) {
  py::dict knowledge = Section(self.attr("config").attr("knowledge")());
  py::dict options = Section(qo::py::DictItemOr(knowledge, "options", py::none()));
  qo::mod::core::options::RefuseUnreadKnowledgeOptions(options);
  py::object path = qo::py::DictItemOr(options, "graph_db_path", py::none());
  if (PyUnicode_Check(path.ptr()) && PyUnicode_GetLength(path.ptr()) > 0) {
    return Imported(ImportName::kSqliteCommunityStore)(DeriveCommunityDbPath(path));
  }
  return Imported(ImportName::kInMemoryCommunityStore)();
}

}  // namespace qo::mod::core::container_memory
