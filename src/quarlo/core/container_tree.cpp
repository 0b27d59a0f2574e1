// quarlo.core.container: the provider tree and the container's provider surface.
#include "quarlo/core/container_tree.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/reexport.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/core/container_options.hpp"
#include "quarlo/core/di/providers.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::core::tree {
namespace py = pybind11;
namespace di = ::qo::mod::core::di;
namespace {

// quarlo.core.container's globals, read at each use: its factories may be replaced there.
qo::mod::module_globals::ModuleGlobals g_globals;

// REQUIRES: `name` is a literal.
py::object ModuleAttr(const char* name) { return g_globals.Get(name); }

// Matching is by object identity, so the function has to stay alive: a freed address could be
// reused by another object, which would then match this entry.
struct DirectEntry {
  PyObject* function;  // kept for the process
  DirectFactory direct;
};

// Built on first use, so another file may register a factory while the module loads without
// depending on the order of static initialisation. It is never freed, so no destructor runs over
// it at process exit.
std::vector<DirectEntry>& DirectFactories() {
  static auto* entries = new std::vector<DirectEntry>();
  return *entries;
}

// The module's registered direct entry for `factory`, null when it has none.
DirectFactory DirectFor(py::handle factory) {
  // Identity decides, so a wrapper around a registered function does not match. If one function
  // was registered twice, the first entry is used.
  for (const DirectEntry& entry : DirectFactories()) {
    if (entry.function == factory.ptr()) return entry.direct;
  }
  // Not an error: callers read null as "call the factory the ordinary way".
  return nullptr;
}

// The functions Late made, by the module attribute each looks up.
struct LateEntry {
  // The table owns this reference (Late releases it into here), which keeps the identity test in
  // CallLateDirect valid even after every provider that used the function is gone.
  PyObject* function;  // kept for the process
  // The pointer is stored without copying the text, which is why Late requires a literal.
  const char* name;
};

// CallLateDirect searches this table to learn which module attribute stands behind a provider's
// callable.
std::vector<LateEntry>& LateFunctions() {
  static auto* entries = new std::vector<LateEntry>();
  return *entries;
}

// A module function looked up when its provider first builds: factories defined after the groups, or
// by other files of the module, are reached the same way. REQUIRES: `name` is a literal.
py::object Late(const char* name) {
  // The function holds only the attribute's name, never the factory, so making one succeeds even
  // when the factory is not defined yet.
  py::object function = py::cpp_function(
      [name](py::args args, py::kwargs kwargs) -> py::object {
        // Looked up again on every call, so a factory replaced in the module takes effect for each
        // product built afterwards. The null default turns a missing attribute into the
        // NotImplementedError below, which names the factory.
        py::object factory = g_globals.GetOr(name, py::handle());
        if (!factory) {
          qo::py::RaiseBuiltin(PyExc_NotImplementedError,
                               std::string("quarlo.core.container.") + name +
                                   " is not part of this build, so the provider that wraps it cannot build its product");
        }
        // The direct entry gets the first try. An empty result means it does not take these
        // inputs, and the ordinary call below then runs with the same arguments, so an entry has
        // to decline before it does any work that must not happen twice.
        if (DirectFactory direct = DirectFor(factory)) {
          py::object made = direct(args.ptr(), kwargs.ptr());
          if (made) return made;
        }
        // PyObject_Call returns a new reference, which Steal takes over. No further reference may
        // be added here.
        return qo::py::Steal(PyObject_Call(factory.ptr(), args.ptr(), kwargs.ptr()));
      },
      py::name(name));
  // The temporary py::object adds a reference and release() hands it to the table, so the table
  // and the returned object each own one.
  LateFunctions().push_back({py::object(function).release().ptr(), name});
  return function;
}

// The providers' shortcut past a Late function: while the module attribute it looks up still holds a
// factory registered as direct, that factory's entry gets the inputs as the provider gathered them
// (no Python call, no argument copies). Anything else (another callable, a replaced attribute, inputs
// the entry does not take) is left to the ordinary call, which also raises for a missing factory.
py::object CallLateDirect(py::handle provides, PyObject* args, PyObject* kwargs) {
  // `provides` is the callable a provider wraps. Only functions made by Late are in the table; a
  // class such as ToolRegistry matches nothing and falls through to the empty result at the end.
  for (const LateEntry& late : LateFunctions()) {
    if (late.function != provides.ptr()) continue;
    py::object factory = g_globals.GetOr(late.name, py::handle());
    if (!factory) return py::object();
    DirectFactory direct = DirectFor(factory);
    // An entry that declines returns an empty object as well, so the provider needs just one test
    // to know that it must make the ordinary call.
    return direct != nullptr ? direct(args, kwargs) : py::object();
  }
  return py::object();
}

// A null `instance_of` means that no type is passed at all, which is not the same as passing None.
// `events` of the swarm group asks for an EventEmitter, while its `organization` names no type.
py::object Dependency(py::handle instance_of = py::handle()) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kDiDependency);
  return instance_of ? cls(instance_of) : cls();
}

// The default dict is created anew at each call, as C++ evaluates default arguments per call, so
// two singletons never share one set of inputs.
py::object Singleton(py::handle provides, py::dict kwargs = py::dict()) { return di::MakeSingleton(provides, kwargs); }

// The keys of `bindings` have to be names of Dependency members of `group`. Binding "middleware"
// for _Tool, for example, gives its placeholder the container's pipeline, and through the
// placeholder the tool runtime receives it.
py::object Nested(py::handle group, py::dict bindings) {
  return qo::py::Imported(qo::py::ImportName::kDiContainerProvider)(group, **bindings);
}

// The items are borrowed handles, often to temporaries such as path("logging"). That works because
// temporaries live until the end of the full expression, and by then the dict holds its own
// references.
py::dict Kw(std::initializer_list<std::pair<const char*, py::handle>> items) {
  py::dict out;
  for (const auto& [name, value] : items) out[name] = value;
  return out;
}

// A group class `name` of the module with the providers `members`, in order.
py::object Group(py::module_& m, const char* name, const std::vector<std::pair<const char*, py::object>>& members,
                 const char* doc) {
  // The namespace keeps insertion order, so the class sees its providers in the order of
  // `members`. A name listed twice would keep the later provider.
  py::dict ns;
  for (const auto& [member, provider] : members) ns[member] = provider;
  py::handle base = qo::py::Imported(qo::py::ImportName::kDiDeclarativeContainer);
  return qo::py::MakePlainClass(m, name, py::make_tuple(base), ns, doc);
}

// Follows a dotted path by one attribute lookup per part. For "pipelines.store" the dot is at 9,
// so the first lookup is "pipelines", `start` becomes 10, and the second lookup is "store", which
// is returned. A path without a dot is a single lookup, and a missing part raises AttributeError.
py::object Member(py::handle group, const char* path) {
  py::object at = py::reinterpret_borrow<py::object>(group);
  std::string rest = path;
  size_t start = 0;
  while (true) {
    size_t dot = rest.find('.', start);
    // substr takes a length, not an end position, hence `dot - start`. For the last part npos is
    // passed as it is, meaning the rest of the text.
    at = qo::py::Attr(at, py::str(rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    if (dot == std::string::npos) return at;
    start = dot + 1;
  }
}

// The lazy swarm coordinator: holds the swarm coordinator's provider and builds it on the first
// coordination.
struct LazyCoordinator {
  // The provider itself and not its product, so that making this object builds nothing of the
  // swarm. It is empty once the collector has cleared the object.
  py::object provider;
  // None until the first coordination, then the built coordinator, which later calls reuse.
  py::object real;
};

// The parameters are taken by value because the coroutine outlives the call that starts it.
// Holding `self` also keeps `state`, a reference into that object, valid across the suspension.
qo::py::Task<py::object> Coordinate(py::object self, py::object agents, py::object task, py::object context) {
  auto& state = qo::py::Self<LazyCoordinator>(self);
  if (!state.provider) qo::py::RaiseBuiltin(PyExc_RuntimeError, "_LazyCoordinator has no provider");
  // The test and the assignment run without a suspension between them, so two coordinations
  // started together on the event loop cannot both build. If the provider raises, `real` is left
  // as it was and the next call tries again.
  if (!state.real || state.real.is_none()) state.real = state.provider();  // nothing awaited in between
  // A reference of the coroutine's own keeps the coordinator alive while it is awaited, even if
  // the collector clears the members meanwhile.
  py::object real = state.real;
  co_return co_await qo::py::MaybeAwait(real.attr("coordinate")(std::move(agents), std::move(task), std::move(context)));
}

// The container's root provider group; AttributeError while it has none (before its construction
// made it, or once the collector has cleared it).
py::object Providers(py::handle container) { return ContainerMember(container, &Container::providers, "_providers"); }

// Read from the type rather than the instance, so a subclass may supply its own table. Going
// through the instance would send a missing table to __getattr__, which calls IsRenamed and so
// returns here without end.
py::object RenamedTable(py::handle container) {
  return qo::py::Attr(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(container.ptr()))), "_RENAMED_PROVIDERS");
}

// The provider at an old flat name's current path, after its DeprecationWarning. `warn_level` counts
// Python frames above the C++ call: 1 is the code that called into the container.
py::object RenamedProvider(py::handle container, py::handle name, int warn_level) {
  // A name that is not in the table raises KeyError. Most callers test IsRenamed first; the
  // `_renamed_provider` method passes its argument straight through.
  py::object path = RenamedTable(container)[name];
  std::string text = "Container." + qo::py::Str(name) + " is now Container." + qo::py::Str(path) +
                     "; this alias is deprecated and will be removed.";
  qo::py::Warn(PyExc_DeprecationWarning, text, warn_level);
  return Member(Providers(container), qo::py::Str(path).c_str());
}

bool IsRenamed(py::handle container, py::handle name) {
  // The result has three values: 1 for found, 0 for absent and -1 for an error, such as an
  // unhashable name. The error is raised, as it would otherwise read as a plain "not renamed".
  int found = PyDict_Contains(RenamedTable(container).ptr(), name.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

// The section mapping of the configuration at `name` (an empty dict when it is None or empty).
py::object Section(py::handle container, const char* name) {
  // The final call asks the configuration provider for its present value, so a section loaded or
  // changed after the container was made is seen here.
  py::object value = qo::py::Attr(qo::py::Attr(Providers(container), "config"), name)();
  // The replacement dict is new at each call, which lets callers look keys up without a None test.
  // Writing to it would not reach the configuration.
  return qo::py::Truthy(value) ? value : py::object(py::dict());
}

// The section and its options may each be missing or None; both end up as an empty dict, which
// passes the key check and selects the in-memory store.
py::object BuildDocGraphStore(py::handle self) {
  py::object options = qo::py::MappingGet(Section(self, "knowledge"), "options");
  if (!qo::py::Truthy(options)) options = py::dict();
  ::qo::mod::core::options::RefuseUnreadKnowledgeOptions(options);
  py::object path = qo::py::MappingGet(options, "graph_db_path");
  // An empty path counts as unset, just like None or a missing key. Both store classes are looked
  // up in the module at this moment, so a replacement placed there is the one built.
  if (qo::py::Truthy(path)) return ModuleAttr("SqliteGraphStore")(path);
  return ModuleAttr("InMemoryGraphStore")();
}

// Runs as the product of the knowledge_runtime provider once InitContainerTree has installed it.
// It gathers the inputs that the tree's own declaration of that provider does not list.
py::object BuildKnowledgeRuntime(py::handle self) {
  py::object section = Section(self, "knowledge");
  py::object options = qo::py::MappingGet(section, "options");
  if (!qo::py::Truthy(options)) options = py::dict();
  ::qo::mod::core::options::RefuseUnreadKnowledgeOptions(options);  // before the graph store is built
  // Called through the Python attribute, so a subclass that redefines `_optional_service` decides
  // what is found.
  py::object vector_store = self.attr("_optional_service")("VectorStore");
  py::object embedder = self.attr("_optional_service")("EmbeddingProvider");
  // Asks the provider instead of calling BuildDocGraphStore, so an override of doc_graph_store is
  // honoured and the runtime works on the same store that other users of the provider get.
  py::object graph_store = Providers(self).attr("doc_graph_store")();
  // Late is used here for its lookup alone: the function it returns is called at once, which gives
  // the same choice of factory, and the same error for a missing one, as for a provider of the
  // tree.
  return Late("_create_knowledge_runtime")(py::arg("vector_store") = vector_store, py::arg("embedder") = embedder,
                                           py::arg("options") = options, py::arg("graph_store") = graph_store);
}

// Installs a finished backend in place of whatever would build one. The type is checked first, so
// a refused object leaves the tree unchanged.
void UseMemoryBackend(py::handle self, py::handle backend) {
  py::handle interface = qo::py::Imported(qo::py::ImportName::kMemoryBackend);
  // Gives -1 when the check itself raises, for example in a custom __instancecheck__. That error
  // is passed on and not reported as a wrong type.
  int ok = PyObject_IsInstance(backend.ptr(), interface.ptr());
  if (ok < 0) throw py::error_already_set();
  if (ok == 0) {
    qo::py::RaiseBuiltin(PyExc_TypeError,
                         "use_memory_backend expects an instance of quarlo.memory.backend.MemoryBackend, got " +
                             qo::py::Repr(backend) + ". " + qo::py::Str(qo::py::Imported(qo::py::ImportName::kTwinAbcHint)));
  }
  // MakeObject wraps the existing instance, so the provider hands out this very object and
  // constructs nothing.
  di::Override(Member(Providers(self), "memory.backend"), di::MakeObject(backend));
}

// Sorts the overriding names into three kinds before anything is changed: old flat names, names
// the tree has at its root, and names that match nothing. The tree applies the second kind itself;
// the other two need the work below.
py::object Override(py::handle self, py::handle overriding) {
  py::object tree = Providers(self);
  py::object registered = qo::py::AttrOr(overriding, "providers", py::none());
  // Something without a dict of providers cannot be sorted by name, so the tree's own `override`
  // decides what to do with it.
  if (!PyDict_Check(registered.ptr())) return tree.attr("override")(overriding);
  py::object names = qo::py::Attr(tree, "providers");
  std::vector<std::pair<py::object, py::object>> deprecated;
  std::vector<py::object> unmatched;
  for (auto item : qo::py::DictPairs(registered)) {
    // Tested before the tree's own names, so an entry in the rename table is treated as an old
    // name even if a root provider is called the same.
    if (IsRenamed(self, item.first)) {
      // Owned references are kept because the steps below run Python code, including warning
      // hooks, which could change the dict the items came from.
      deprecated.emplace_back(py::reinterpret_borrow<py::object>(item.first), py::reinterpret_borrow<py::object>(item.second));
    } else if (PyDict_Contains(names.ptr(), item.first.ptr()) != 1) {
      unmatched.push_back(py::reinterpret_borrow<py::object>(item.first));
    }
  }
  py::object result = tree.attr("override")(overriding);
  // Applied after the tree's own override, so where the overriding group reaches the same provider
  // by both its old and its current path, the one under the old name is laid on last.
  for (const auto& [name, provider] : deprecated) di::Override(RenamedProvider(self, name, 1), provider);
  // Reported only after every matching override is in place, so a warning filter that raises
  // cannot keep those from being applied.
  for (const auto& name : unmatched) {
    std::string text = "Container.override(...): " + qo::py::Repr(name) +
                       " matches no provider on this container, so that override was NOT applied. The provider "
                       "library matches overriding providers by name and drops every other name without raising.";
    qo::py::Warn(PyExc_UserWarning, text, 1);
  }
  return result;
}

// The tree knows current root names only, so a call that uses an old name is carried out here one
// provider at a time. Without an old name the whole call goes to the tree.
py::object OverrideProviders(py::handle self, py::kwargs overriding) {
  py::object tree = Providers(self);
  bool any_renamed = false;
  for (auto item : overriding) any_renamed = any_renamed || IsRenamed(self, item.first);
  if (!any_renamed) return tree.attr("override_providers")(**overriding);
  py::list overridden;
  for (auto item : overriding) {
    // An old name leads to a provider that may lie deep in the tree, while any other name has to
    // be a member of the root; an unknown one raises AttributeError.
    py::object provider = IsRenamed(self, item.first) ? RenamedProvider(self, item.first, 1)
                                                       : qo::py::Attr(tree, py::handle(item.first));
    di::Override(provider, item.second);
    // Records the provider that was overridden, not the value, since the returned context has to
    // know which providers this call touched.
    overridden.append(provider);
  }
  return qo::py::Imported(qo::py::ImportName::kDiProvidersOverridingContext)(tree, overridden);
}

}  // namespace
}  // namespace qo::mod::core::tree

namespace qo::mod::core {

// `function` must be the very object the module attribute holds, because DirectFor compares
// identity. Once the attribute is replaced, the entry no longer applies to it. `direct` receives
// borrowed arguments and returns an empty object to decline them.
void RegisterDirectFactory(py::handle function, DirectFactory direct) {
  tree::DirectFactories().push_back({py::reinterpret_borrow<py::object>(function).release().ptr(), direct});
}

// Has to run before BindContainerTree, which reads names such as MiddlewarePipeline and
// ToolRegistry from the module, and before any use of g_globals, which is set here.
void BindContainerImports(py::module_& m) {
  tree::g_globals.Set(m);
  // The standard library's names the module holds, each imported on its first lookup: nothing of the
  // container's own reads them at load, and inspect, logging and pathlib cost more than the rest of
  // the container's imports together.
  qo::py::BindHostNamesOnFirstLookup(m, {{"inspect", "inspect", nullptr},
                                         {"logging", "logging", nullptr},
                                         {"warnings", "warnings", nullptr},
                                         {"Callable", "collections.abc", "Callable"},
                                         {"Path", "pathlib", "Path"},
                                         {"Any", "typing", "Any"},
                                         {"cast", "typing", "cast"}});
  qo::py::ImportModuleAs(m, "quarlo.core.di.containers", "containers");
  qo::py::ImportModuleAs(m, "quarlo.core.di.providers", "providers");
  qo::py::ImportNames(m, "quarlo.agents.registry", {"AgentRegistry"});
  qo::py::ImportNames(m, "quarlo.config.base", {"LoggingConfig"});
  qo::py::ImportNames(m, "quarlo.core.errors",
                      {"CircularDependencyError", "DuplicateServiceError", "ScopeError", "ServiceNotFoundError"});
  qo::py::ImportNames(m, "quarlo.core.scope", {"Scope"});
  qo::py::ImportNames(m, "quarlo.events.emitter", {"EventEmitter"});
  qo::py::ImportNames(m, "quarlo.logging.base", {"Logger"});
  qo::py::ImportNames(m, "quarlo.logging.formatters", {"configure_json_logging"});
  qo::py::ImportNames(m, "quarlo.memory.registry", {"MemoryRegistry"});
  qo::py::ImportNames(m, "quarlo.middleware.pipeline", {"MiddlewarePipeline"});
  // Bound under a private name of its own, since "default_registry" says nothing about what it
  // registers here. The `provider` member of the root group wraps it as its factory.
  qo::py::ImportNameAs(m, "quarlo.providers.factory", "default_registry", "_provider_default_registry");
  qo::py::ImportNames(m, "quarlo.providers.registry", {"ProviderRegistry"});
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.community.store", {"InMemoryCommunityStore"});
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.community.store_sqlite", {"SqliteCommunityStore"});
  // Needed under this name twice: the root group declares it as the default doc_graph_store, and
  // BuildDocGraphStore looks it up when no path is set.
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.graph_store", {"InMemoryGraphStore"});
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.graph_store_sqlite", {"SqliteGraphStore"});
  qo::py::ImportNameAs(m, "quarlo.speech.factory", "default_stt_registry", "_speech_stt_default_registry");
  qo::py::ImportNameAs(m, "quarlo.speech.factory", "default_tts_registry", "_speech_tts_default_registry");
  qo::py::ImportNames(m, "quarlo.tools.registry", {"ToolRegistry"});
}

// Builds the groups from the inside out, as each one needs the classes and providers made before
// it. Names read with m.attr must already exist in the module at this point; names given to Late
// may be defined afterwards.
void BindContainerTree(py::module_& m) {
  using tree::Dependency;
  using tree::Kw;
  using tree::Late;
  using tree::Nested;
  using tree::Singleton;
  // Lets the providers try the direct entry of a Late function before they make a Python call.
  di::SetDirectCall(&tree::CallLateDirect);

  // Both members are shown to the garbage collector because they can close a cycle: the agent
  // runtime holds this object, which holds the coordinator, which holds the organization manager,
  // which holds the agent runtime.
  py::class_<tree::LazyCoordinator> lazy(
      m, "_LazyCoordinator",
      "Stands in for the swarm coordinator in the agent runtime: builds the real one, through the provider\n"
      "it holds, on its first coordination and forwards every coordination to it.",
      qo::py::GcMembers<tree::LazyCoordinator, &tree::LazyCoordinator::provider, &tree::LazyCoordinator::real>());
  lazy.def(py::init([](py::object provider) {
             auto state = std::make_unique<tree::LazyCoordinator>();
             state->provider = std::move(provider);
             // None and not an empty object, so that the `_real` property has a value to return
             // before the first coordination.
             state->real = py::none();
             return state;
           }),
           py::arg("provider"));
  lazy.def_property_readonly("name", [](const tree::LazyCoordinator&) { return "swarm"; }, "Always \"swarm\".");
  lazy.def_property_readonly("_provider", [](const tree::LazyCoordinator& self) { return self.provider; });
  lazy.def_property_readonly("_real", [](const tree::LazyCoordinator& self) { return self.real; });
  qo::py::DefAsync(
      lazy, "coordinate",
      [](py::object self, py::object agents, py::object task, py::object context) {
        return tree::Coordinate(std::move(self), std::move(agents), std::move(task), std::move(context));
      },
      "self, agents: list[str], task: str, context: Any",
      "Builds the swarm coordinator on the first call (a failure leaves it unbuilt), then awaits its\n"
      "coordinate(agents, task, context).");

  py::handle pipeline = m.attr("MiddlewarePipeline");
  // The same placeholder object is a member of the group and an input of its runtime. Binding the
  // member is therefore enough to supply the runtime; two separate placeholders would leave the
  // runtime's input unbound.
  py::object tool_middleware = Dependency(pipeline);
  // Held in a variable so that the `registry` member and the runtime's input are one provider: a
  // tool registered through the first is seen by the second.
  py::object tool_registry = Singleton(m.attr("ToolRegistry"));
  py::object tool_cls = tree::Group(
      m, "_Tool",
      {{"middleware", tool_middleware},
       {"registry", tool_registry},
       {"runtime", Singleton(Late("_create_tool_runtime"), Kw({{"tool_registry", tool_registry}, {"middleware", tool_middleware}}))}},
      "The tool registry and the tool runtime over it.");

  py::object agent_middleware = Dependency(pipeline);
  // The runtime is declared with its middleware alone. Its `coordinator` input is added further
  // down, once the swarm group exists.
  py::object agent_cls = tree::Group(
      m, "_Agent",
      {{"middleware", agent_middleware},
       {"registry", Singleton(m.attr("AgentRegistry"))},
       {"runtime", Singleton(Late("_create_agent_runtime"), Kw({{"middleware", agent_middleware}}))}},
      "The agent registry and the agent runtime.");

  // These stand for providers of the root group, which are bound when the group is nested there.
  // Only `events` states the type it expects.
  py::object organization = Dependency(), agents = Dependency(), events = Dependency(m.attr("EventEmitter")),
             swarm_config = Dependency();
  py::object swarm_cls = tree::Group(
      m, "_Swarm",
      {{"organization", organization},
       {"agents", agents},
       {"events", events},
       {"config", swarm_config},
       {"manager", Singleton(Late("_create_swarm_manager"), Kw({{"organization", organization},
                                                                 {"agents", agents},
                                                                 {"events", events},
                                                                 {"config", swarm_config}}))},
       {"coordinator",
        Singleton(Late("_create_swarm_coordinator"), Kw({{"organization", organization}, {"events", events}, {"config", swarm_config}}))}},
      "The swarm manager and the swarm coordinator over the organization manager.");

  py::object backend = Dependency(), graph = Dependency(), metrics = Dependency(), collector = Dependency(),
             options = Dependency(), embedder = Dependency();
  // Each pipeline lists just the inputs its factory takes: "store" gets all six, "navigate" only
  // backend, metrics and collector. They are passed by keyword, so a name added here has to be a
  // parameter of that factory too.
  auto pipe = [&](const char* factory, std::initializer_list<std::pair<const char*, py::handle>> inputs) {
    return Singleton(Late(factory), Kw(inputs));
  };
  py::object pipelines_cls = tree::Group(
      m, "_MemoryPipelines",
      {{"backend", backend},
       {"graph", graph},
       {"metrics", metrics},
       {"collector", collector},
       {"options", options},
       {"embedder", embedder},
       {"store", pipe("_create_memory_store_pipeline", {{"backend", backend}, {"graph", graph}, {"metrics", metrics},
                                                        {"collector", collector}, {"options", options}, {"embedder", embedder}})},
       {"search", pipe("_create_memory_search_pipeline", {{"backend", backend}, {"graph", graph}, {"metrics", metrics},
                                                          {"collector", collector}, {"options", options}, {"embedder", embedder}})},
       {"update", pipe("_create_memory_update_pipeline", {{"backend", backend}, {"metrics", metrics}, {"collector", collector},
                                                          {"options", options}, {"embedder", embedder}})},
       {"delete", pipe("_create_memory_delete_pipeline",
                       {{"backend", backend}, {"graph", graph}, {"metrics", metrics}, {"collector", collector}})},
       {"archive", pipe("_create_memory_archive_pipeline", {{"backend", backend}, {"metrics", metrics}, {"collector", collector}})},
       {"restore", pipe("_create_memory_restore_pipeline",
                        {{"backend", backend}, {"metrics", metrics}, {"collector", collector}, {"options", options}})},
       {"feedback", pipe("_create_memory_feedback_pipeline", {{"backend", backend}, {"metrics", metrics}, {"collector", collector}})},
       {"consolidate", pipe("_create_memory_consolidate_pipeline", {{"backend", backend}, {"graph", graph}, {"options", options},
                                                                    {"metrics", metrics}, {"collector", collector}})},
       {"navigate", pipe("_create_memory_navigate_pipeline", {{"backend", backend}, {"metrics", metrics}, {"collector", collector}})}},
      "One pipeline per memory operation over six shared inputs.");

  // Placeholders of the outer memory group, distinct from those of the pipelines group. A value
  // passes through both: memory.options of the configuration is bound to this `options`, which is
  // bound to the pipelines' `options`, which a factory then receives.
  py::object mem_collector = Dependency(), mem_options = Dependency();
  py::object mem_backend = Singleton(Late("_create_memory_backend"));
  py::object mem_metrics = Singleton(Late("_create_memory_metrics"));
  // Takes the backend provider that the pipelines and the runtime also take, so all of them work
  // on one backend.
  py::object mem_graph = Singleton(Late("_create_memory_graph"), Kw({{"backend", mem_backend}}));
  py::object mem_embedder = Singleton(Late("_resolve_memory_embedder"));
  // The options are passed to the embedder's resolver by position, unlike the keyword inputs of
  // the other providers here.
  qo::py::Attr(mem_embedder, "add_args")(mem_options);
  py::object mem_pipelines = Nested(pipelines_cls, Kw({{"backend", mem_backend},
                                                       {"graph", mem_graph},
                                                       {"metrics", mem_metrics},
                                                       {"collector", mem_collector},
                                                       {"options", mem_options},
                                                       {"embedder", mem_embedder}}));
  py::dict runtime_inputs = Kw({{"backend", mem_backend}});
  // Each name serves as both the member to read from the pipelines group and the keyword given to
  // the memory runtime's factory, so the two must stay the same. The runtime gets the providers of
  // the group, which makes its "store" pipeline the one found at memory.pipelines.store.
  for (const char* op : {"store", "search", "update", "delete", "archive", "restore", "feedback", "consolidate", "navigate"}) {
    runtime_inputs[op] = qo::py::Attr(mem_pipelines, py::str(op));
  }
  runtime_inputs["metrics"] = mem_metrics;
  runtime_inputs["collector"] = mem_collector;
  // The runtime is not given the graph, the options or the embedder: they reach it only inside the
  // pipelines built with them.
  py::object memory_cls = tree::Group(m, "_Memory",
                                      {{"collector", mem_collector},
                                       {"options", mem_options},
                                       {"registry", Singleton(m.attr("MemoryRegistry"))},
                                       {"metrics", mem_metrics},
                                       {"backend", mem_backend},
                                       {"graph", mem_graph},
                                       {"embedder", mem_embedder},
                                       {"pipelines", mem_pipelines},
                                       {"runtime", Singleton(Late("_create_memory_runtime"), runtime_inputs)}},
                                      "Long-term memory for one container: backend, graph, metrics, embedder, the nine "
                                      "pipelines and the memory runtime.");

  py::object config = di::MakeConfiguration();
  // Gives a provider for the setting and not its value. The value is read when the service that
  // depends on it is built, so the configuration may be filled after the tree is declared.
  auto path = [&config](const char* dotted) { return tree::Member(config, dotted); };
  // Read with m.attr, so this factory is fixed when the module is bound. Replacing the module
  // attribute later has no effect on the provider, unlike for a factory reached through Late.
  py::object observability_collector =
      Singleton(m.attr("_create_observability_collector"), Kw({{"config", path("observability")}}));
  py::object middleware_pipeline = Singleton(
      m.attr("_create_middleware_pipeline"), Kw({{"collector", observability_collector}, {"config", path("observability")}}));
  py::object metrics_or_none = Singleton(m.attr("_create_metrics_collector_or_none"),
                                         Kw({{"collector", observability_collector}, {"config", path("observability")}}));
  py::object event_emitter = Singleton(m.attr("EventEmitter"));
  // The memory group's `collector` is the metrics_collector_or_none product, not the observability
  // collector that product is made from.
  py::object memory = Nested(memory_cls, Kw({{"collector", metrics_or_none}, {"options", path("memory.options")}}));
  py::object tool = Nested(tool_cls, Kw({{"middleware", middleware_pipeline}}));
  py::object agent = Nested(agent_cls, Kw({{"middleware", middleware_pipeline}}));
  // One provider shared by the organization manager, the swarm, the voice runtime and the workflow
  // runtime. The `coordinator` input is added to this same object below, so all of them get the
  // agent runtime that has it.
  py::object agent_runtime = qo::py::Attr(agent, "runtime");
  // Declared without inputs; where the container has `_build_knowledge_runtime`, InitContainerTree
  // puts that builder over it, and the builder gathers them.
  py::object knowledge_runtime = Singleton(Late("_create_knowledge_runtime"));
  py::object prompt_runtime = Singleton(Late("_create_prompt_runtime"));
  py::object organization_manager =
      Singleton(Late("_create_organization_manager"),
                Kw({{"agents", agent_runtime}, {"events", event_emitter}, {"config", path("organization")}}));
  py::object swarm = Nested(swarm_cls, Kw({{"organization", organization_manager},
                                           {"agents", agent_runtime},
                                           {"events", event_emitter},
                                           {"config", path("swarm")}}));
  // The agent runtime gets the swarm coordinator's provider, not the coordinator: the coordinator needs
  // the organization manager, which needs the agent runtime.
  di::AddKwarg(agent_runtime, py::str("coordinator"),
               Singleton(m.attr("_LazyCoordinator"),
                         Kw({{"provider", qo::py::Attr(qo::py::Attr(swarm, "coordinator"), "provider")}})));
  // The member names are the container's public surface, as __getattr__ resolves unknown
  // attributes here, and they are also what overrides are matched against. The two stores are
  // in-memory defaults that a container's own builders replace when it is constructed.
  tree::Group(
      m, "_Providers",
      {{"config", config},
       {"logger", Singleton(m.attr("_create_logger"), Kw({{"config", path("logging")}}))},
       {"event_emitter", event_emitter},
       {"provider", Singleton(m.attr("_provider_default_registry"))},
       {"stt", Singleton(m.attr("_speech_stt_default_registry"))},
       {"tts", Singleton(m.attr("_speech_tts_default_registry"))},
       {"observability_collector", observability_collector},
       {"middleware_pipeline", middleware_pipeline},
       {"metrics_collector_or_none", metrics_or_none},
       {"memory", memory},
       {"doc_graph_store", Singleton(m.attr("InMemoryGraphStore"))},
       {"community_store", Singleton(m.attr("InMemoryCommunityStore"))},
       {"tool", tool},
       {"agent", agent},
       {"voice_runtime", Singleton(Late("_create_voice_runtime"), Kw({{"agents", agent_runtime}, {"events", event_emitter}}))},
       {"knowledge_runtime", knowledge_runtime},
       {"prompt_runtime", prompt_runtime},
       {"evaluation_runtime", Singleton(Late("_create_evaluation_runtime"))},
       {"prediction_runtime", Singleton(Late("_create_prediction_runtime"), Kw({{"options", path("prediction.options")}}))},
       {"organization_manager", organization_manager},
       {"swarm", swarm},
       {"workflow_runtime", Singleton(Late("_create_workflow_runtime"),
                                      Kw({{"agents", agent_runtime},
                                          {"tools", qo::py::Attr(tool, "runtime")},
                                          {"knowledge", knowledge_runtime},
                                          {"memory_store", tree::Member(memory, "pipelines.store")},
                                          {"memory_search", tree::Member(memory, "pipelines.search")},
                                          {"memory", qo::py::Attr(memory, "runtime")},
                                          {"prompts", prompt_runtime},
                                          {"middleware", middleware_pipeline},
                                          {"config", path("workflow")}}))}},
      "The composition root: every service the system builds from configuration, each built once per\n"
      "container on first access.");
}

// Gives the container a provider tree of its own, lays its builders over the declarations, and
// checks the result last. Nothing is built here except the providers themselves.
void InitContainerTree(py::handle self, Container& state) {
  py::object root = tree::ModuleAttr("_Providers")();
  state.providers = root;
  // The container's own builders, where this build has them, replace the tree's declarations.
  auto install = [&](const char* member, const char* builder) {
    // The generic lookup finds the builder on the class or the instance but does not fall back to
    // __getattr__, which would search the provider tree for the name. The result is a bound
    // method, so the tree refers back to its container and the two form a cycle for the collector.
    PyObject* method = PyObject_GenericGetAttr(self.ptr(), py::str(builder).ptr());
    if (method == nullptr) {
      // Only a missing attribute means that there is no such builder and the declaration stays.
      // Any other error, from a descriptor for example, ends the construction.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
      PyErr_Clear();
      return;
    }
    // The method reference is new and is handed over here. None stands for no inputs: the builder
    // reads what it needs from its container when the product is first asked for.
    di::Override(tree::Member(root, member), di::MakeSingleton(py::reinterpret_steal<py::object>(method), py::none()));
  };
  install("doc_graph_store", "_build_doc_graph_store");
  install("community_store", "_build_community_store");
  install("knowledge_runtime", "_build_knowledge_runtime");
  state.memory_backend_resolved = false;
  // A dotted path, as the backend lies inside the memory group. A later use_memory_backend
  // overrides the same provider again and so takes precedence.
  install("memory.backend", "_build_memory_backend");
  // Comes after all bindings and overrides, so that a placeholder still without a provider is
  // reported when the container is made and not at the first use of a service.
  root.attr("check_dependencies")();
}

void BindContainerSurface(py::module_&, py::class_<Container>& cls) {
  // Python calls this only after the normal lookup has failed, so the container's own methods and
  // attributes take precedence over providers of the same name.
  cls.def(
      "__getattr__",
      [](py::handle self, py::str name) -> py::object {
        if (tree::IsRenamed(self, name)) return tree::RenamedProvider(self, name, 1);
        Container* state = ContainerState(self);
        // Without a tree, before construction has finished or after the collector has cleared it,
        // the answer is an ordinary AttributeError, so hasattr and similar probes keep working.
        if (state == nullptr || !state->providers) {
          qo::py::RaiseBuiltin(PyExc_AttributeError, "'Container' object has no attribute " + qo::py::Repr(name));
        }
        // A name the tree does not have raises AttributeError from the group itself.
        return qo::py::Attr(state->providers, name);
      },
      py::arg("name"),
      "A provider of the tree by name (`logger`, `memory`, then `.pipelines.store`, ...); an old flat name\n"
      "(`memory_runtime`, ...) gives the provider at its current path after a DeprecationWarning.");
  // A `stacklevel` of 2 becomes 1, the code that called this method, and 3 becomes 2, its caller.
  // Values of 1 and below also become 1.
  cls.def(
      "_renamed_provider",
      [](py::handle self, py::object name, int stacklevel) {
        // Python counts this method's own frame as level 1; C++ has none.
        return tree::RenamedProvider(self, name, stacklevel > 1 ? stacklevel - 1 : 1);
      },
      py::arg("name"), py::arg("stacklevel"),
      "The provider an old flat name stands for, after a DeprecationWarning attributed `stacklevel`\n"
      "frames up.");
  cls.def(
      "override", [](py::handle self, py::object overriding) { return tree::Override(self, overriding); },
      py::arg("overriding"),
      "Lays a provider group over the tree: its providers override the tree's ones of the same name;\n"
      "old flat names are applied at their current paths (DeprecationWarning); other names match\n"
      "nothing and are reported with a UserWarning.");
  cls.def(
      "override_providers",
      [](py::handle self, py::kwargs overriding_providers) { return tree::OverrideProviders(self, overriding_providers); },
      "Overrides providers by name (a root member or an old flat name) with the given providers or values,\n"
      "in argument order; returns a ProvidersOverridingContext.");
  // Takes keyword arguments only and passes them on unchanged; a positional argument raises
  // TypeError.
  cls.def(
      "wire", [](py::handle self, py::kwargs kwargs) { return tree::Providers(self).attr("wire")(**kwargs); },
      "Wires the tree into modules or packages (see DeclarativeContainer.wire).");
  cls.def(
      "unwire", [](py::handle self) { return tree::Providers(self).attr("unwire")(); },
      "Undoes `wire`.");
  // Bound as a method because InitContainerTree looks it up by this name, so a subclass that
  // redefines it changes what the doc_graph_store provider builds.
  cls.def(
      "_build_doc_graph_store", [](py::handle self) { return tree::BuildDocGraphStore(self); },
      "A SqliteGraphStore at knowledge.options.graph_db_path when it is set, else an InMemoryGraphStore;\n"
      "ConfigValidationError for a knowledge option key that nothing reads.");
  // Also found by name at construction. Renaming it would leave the tree's plain declaration in
  // force, which passes the factory no inputs.
  cls.def(
      "_build_knowledge_runtime", [](py::handle self) { return tree::BuildKnowledgeRuntime(self); },
      "The knowledge runtime from the knowledge options, the VectorStore and EmbeddingProvider services\n"
      "when registered, and the doc_graph_store product; ConfigValidationError, before anything is\n"
      "built, for a knowledge option key that nothing reads.");
  cls.def(
      "use_memory_backend", [](py::handle self, py::object backend) { tree::UseMemoryBackend(self, backend); },
      py::arg("backend"),
      "Installs an already-constructed storage MemoryBackend as memory.backend (the last call wins);\n"
      "TypeError for anything else.");
}

}  // namespace qo::mod::core
