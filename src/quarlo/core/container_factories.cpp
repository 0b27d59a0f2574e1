// quarlo.core.container: the factories the provider tree calls for the knowledge, agent, tool, voice,
// workflow, prompt, evaluation and prediction runtimes, the organization manager, the swarm manager and
// coordinator, and the swarm participant executor with its conversation ids and task rendering.
//
// Every factory reaches its runtime's class through the import table when it is called, so building
// a container imports none of them.
#include <string>
#include <string_view>
#include <utility>

#include "bridge/async.hpp"
#include "bridge/function.hpp"
#include "bridge/names.hpp"
#include "bridge/values.hpp"
#include "bridge/owned_items.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/core/container_options.hpp"
#include "quarlo/core/container_memory_common.hpp"
#include "quarlo/core/container_tree.hpp"

namespace qo::mod::core::factories {
namespace py = pybind11;
namespace checks = ::qo::mod::core::options;
using qo::py::ImportName;
using qo::py::Imported;

namespace {

// Shorthand for the name objects used below as attribute names, dictionary keys and text to
// compare with. Callers here treat the result as borrowed: none of them releases it.
PyObject* Key(const char* literal) { return qo::py::Name(literal); }

// A mapping's value at `key`, None when missing; a None or empty mapping reads as empty.
using qo::py::MappingGet;

// ---- swarm participant execution ----

py::object Escape(py::handle part) {
  // The percent sign has to be replaced first. "a:b%" becomes "a:b%25" and then "a%3Ab%25"; in the
  // other order the "%" that the colon's replacement brings in would be escaped again, giving
  // "%253A". Escaping "%" itself keeps a literal "%3A" in a name ("%253A") apart from a real colon
  // ("%3A").
  py::object once = qo::py::Steal(PyUnicode_Replace(part.ptr(), Key("%"), Key("%25"), -1));
  py::object twice = qo::py::Steal(PyUnicode_Replace(once.ptr(), Key(":"), Key("%3A"), -1));
  if (!twice) throw py::error_already_set();
  return twice;
}

// Refuses instead of converting, so None or a number cannot turn into text and share an id with a
// real string. Instances of str subclasses pass. It has to run before Escape, whose
// PyUnicode_Replace works on str objects.
void RequireText(py::handle value, const char* what) {
  if (!PyUnicode_Check(value.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string("_swarm_conversation_id: ") + what + " must be a str, got " +
                                              Py_TYPE(value.ptr())->tp_name + " " + qo::py::Repr(value));
  }
}

// With no tenant, run "r1" and participant "a:b" the id is "swarm:-:r1:a%3Ab"; with tenant "acme"
// it is "swarm:nacme:r1:a%3Ab". All type checks come first, so no part is escaped until each is
// known to be text.
py::object ConversationId(py::handle tenant, py::handle run_id, py::handle participant) {
  if (!tenant.is_none()) RequireText(tenant, "tenant");
  RequireText(run_id, "run_id");
  RequireText(participant, "participant");
  std::string_view scope_prefix = tenant.is_none() ? "-" : "n";
  py::list parts;
  parts.append(py::str("swarm"));
  if (tenant.is_none()) {
    parts.append(py::str(std::string(scope_prefix)));
  } else {
    // The "n" in front keeps named tenants apart from the bare "-" of no tenant: a tenant called
    // "-" gives "n-" and an empty tenant name gives "n". Without it the tenant "-" would share its
    // conversations with runs that have no tenant.
    py::object scope = qo::py::Steal(PyUnicode_Concat(Key("n"), Escape(tenant).ptr()));
    if (!scope) throw py::error_already_set();
    parts.append(scope);
  }
  parts.append(Escape(run_id));
  parts.append(Escape(participant));
  // There are four parts on both paths, and Escape has removed the colons from the variable ones,
  // so the id holds exactly three colons and different inputs cannot join to the same text.
  py::object joined = qo::py::Steal(PyUnicode_Join(Key(":"), parts.ptr()));
  if (!joined) throw py::error_already_set();
  return joined;
}

// RenderTask passes -1 for the compact form of a whole payload and 2 for the indented context
// block. Because of the str() fallback, a value such as a datetime in the task is written as its
// text.
py::str JsonText(py::handle value, int indent) {
  qo::py::JsonOptions options;
  options.unrepresentable = qo::py::Unrepresentable::kUseStr;
  options.indent = indent;
  std::string text = qo::py::DumpJson(value, options);  // ASCII only: every other character is escaped
  return py::str(text);
}

// This is Python's str(), so an input of 42 reads "42". None would read "None", which is why
// RenderTask sorts None out before it calls this for the input entry.
py::object TextOf(py::handle value) {
  return qo::py::Steal(PyObject_Str(value.ptr()));
}

// {"input": "Plan"} gives "Plan"; {"input": "Plan", "draft": "x"} gives "Plan", the context
// heading and the draft as indented JSON; {"draft": "x"} gives the indented JSON alone; an empty
// mapping gives "{}". The caller's dict is read in place and not altered, while any other mapping
// is first turned into a dict.
py::object RenderTask(py::handle task_input) {
  py::dict payload = PyDict_Check(task_input.ptr()) ? py::reinterpret_borrow<py::dict>(task_input)
                                                     : py::dict(py::reinterpret_borrow<py::object>(task_input));
  // A null result means either a missing key or an error raised while hashing or comparing keys,
  // so the error state has to be looked at before the key is taken as missing.
  PyObject* base = PyDict_GetItemWithError(payload.ptr(), Key("input"));  // borrowed
  if (base == nullptr && PyErr_Occurred()) throw py::error_already_set();
  // An "input" entry whose value is None still counts as the input entry, so it is subtracted here
  // although it supplies no text. {"input": None, "draft": "x"} therefore has one extra and no
  // base, and renders just the draft.
  Py_ssize_t extras_count = PyDict_GET_SIZE(payload.ptr()) - (base != nullptr ? 1 : 0);
  bool has_base = base != nullptr && base != Py_None;
  // With no extras and no usable text the whole payload is written, so {"input": None} comes out
  // as JSON with a null input rather than as an empty prompt.
  if (extras_count == 0) return has_base ? TextOf(base) : py::object(JsonText(payload, -1));
  py::dict extras;
  // Owned pairs: filing a key hashes it, and a key's __hash__ may change the payload.
  for (const auto& [key, value] : qo::py::DictPairs(payload)) {
    // PyUnicode_Compare needs str operands, hence the type check in front of it. Keys of other
    // types are kept as extras, and so is every key when the payload has no "input" entry.
    if (base != nullptr && PyUnicode_Check(key.ptr()) && PyUnicode_Compare(key.ptr(), Key("input")) == 0) continue;
    if (PyDict_SetItem(extras.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
  }
  py::str json = JsonText(extras, 2);
  // The heading is left out when there is no base text, because it only serves to separate the
  // input from the context that follows.
  if (!has_base) return json;
  py::object text = TextOf(base);
  py::object joined = qo::py::Steal(
      PyUnicode_Concat(text.ptr(), py::str("\n\nContext from the collaboration so far:\n").ptr()));
  if (!joined) throw py::error_already_set();
  py::object out = qo::py::Steal(PyUnicode_Concat(joined.ptr(), json.ptr()));
  if (!out) throw py::error_already_set();
  return out;
}

// Removes `key` from `payload`, giving `fallback` when it is absent.
py::object Pop(py::dict& payload, const char* key, py::handle fallback) {
  PyObject* value = PyDict_GetItemWithError(payload.ptr(), Key(key));
  if (value == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(fallback);
  }
  // The lookup returned a borrowed reference, and the dict may hold the last one. Taking a
  // reference of our own before the delete keeps the value alive for the caller.
  py::object kept = py::reinterpret_borrow<py::object>(value);
  if (PyDict_DelItem(payload.ptr(), Key(key)) != 0) throw py::error_already_set();
  return kept;
}

// Turns a delegation result into the plain dict a collaboration works with. "output" and "status"
// are present in every contribution; cost, usage, iterations and error appear only when the result
// has them, so readers must allow for their absence.
py::object Contribution(py::handle result) {
  py::object output = qo::py::Attr(result, Key("output"));
  py::dict out;
  // output[key] of a mapping (a falsy output holds nothing), null when absent.
  const bool readable = PyDict_Check(output.ptr()) || qo::py::Truthy(output);
  auto lookup = [&](const char* key) -> py::object {
    return readable ? qo::py::MappingItem(output, Key(key)) : py::object();
  };
  py::object text = lookup("output");
  // The test is for a null handle, not for a false value: a missing text becomes "", while a text
  // that is present but None or empty is passed on as it is.
  out[Key("output")] = text ? text : py::object(py::str(""));
  py::object status = qo::py::Attr(result, Key("status"));
  // A status with a `value` attribute, such as an enum member, is reduced to that value; a status
  // without one, such as a plain string, is stored unchanged.
  out[Key("status")] = qo::py::AttrOr(status, Key("value"), status);
  for (const char* key : {"cost", "usage", "iterations"}) {
    py::object value = lookup(key);
    // An entry that is present with the value 0 or None is still copied, since only a null handle
    // means absent. The error below follows another rule: it is left out whenever it is
    // false-like.
    if (value) out[Key(key)] = value;
  }
  py::object error = qo::py::AttrOr(result, Key("error"), py::none());
  if (qo::py::Truthy(error)) out[Key("error")] = error;
  return out;
}

// The parameters are taken by value so that the coroutine frame owns its references until the
// delegation has finished; handles borrowed from the caller could be gone by the time the body
// resumes.
qo::py::Task<py::object> RunParticipant(py::object delegation, py::object participant, py::object task_input) {
  // The two Pop calls below remove entries, so they must work on a copy. On the caller's own dict,
  // the first turn would strip the run id and the next participant given that dict would land in a
  // run of its own.
  py::dict payload = PyDict_Check(task_input.ptr())
                         ? qo::py::Steal<py::dict>(PyDict_Copy(task_input.ptr()))
                         : py::dict(task_input);
  if (!payload) throw py::error_already_set();
  // The run id and tenant are taken out before RenderTask sees the payload; left in, they would be
  // printed to the agent as part of the JSON context.
  py::object raw_run = Pop(payload, "_swarm_run_id", py::str(""));
  py::object run_id;
  if (qo::py::Truthy(raw_run)) {
    // A run id that is not a string is converted here, so 7 becomes "7". The tenant gets no such
    // conversion, and ConversationId refuses one that is neither None nor text.
    run_id = TextOf(raw_run);
  } else {
    std::string uuid = qo::telemetry::NewUuid4();
    // Joins the first two groups of the UUID and skips the dash at index 8: "3f2a9c1e-7b4d-..."
    // gives "3f2a9c1e7b4d". A new id is made on each call without a run id, so such turns do not
    // share a conversation.
    run_id = py::str(uuid.substr(0, 8) + uuid.substr(9, 4));
  }
  py::object tenant = Pop(payload, "_swarm_tenant", py::none());
  // This runs before the request is built, so a tenant or participant of the wrong type raises
  // TypeError without any delegation being started.
  py::object conversation = ConversationId(tenant, run_id, participant);
  py::object text = RenderTask(payload);
  py::dict task;
  task[Key("input")] = text;
  py::dict metadata;
  metadata[Key("conversation_id")] = conversation;
  metadata[Key("tenant")] = tenant;
  // The delegation id is new for each turn, whereas the conversation id in the metadata repeats
  // for the same tenant, run and participant. That repetition is what links a participant's
  // successive turns.
  py::object request = Imported(ImportName::kDelegationRequest)(
      py::arg("delegation_id") = py::str(qo::telemetry::NewUuid4()), py::arg("target_agent_id") = participant,
      py::arg("task_input") = task, py::arg("metadata") = metadata);
  py::object result = co_await qo::py::MaybeAwait(qo::py::Attr(delegation, Key("delegate"))(request));
  co_return Contribution(result);
}

py::object ParticipantExecutor(py::object delegation) {
  // The executor's body, made once and bound to the delegation engine by functools.partial.
  py::handle run_participant = qo::py::Once([&] { return qo::py::MakeFast("_run_participant", &RunParticipant); });
  // The partial fills RunParticipant's first parameter, leaving participant and task_input for the
  // caller. The signature text given to the shim below describes those two, so it has to change
  // together with RunParticipant's parameter list.
  py::object bound = qo::py::Imported(qo::py::ImportName::kFunctoolsPartial)(run_participant, std::move(delegation));
  return qo::py::MakeAsyncShim(bound, "executor", "_swarm_participant_executor.<locals>.executor",
                               "quarlo.core.container", "participant: str, task_input: Mapping[str, Any]",
                               "Runs one participant turn as an organization delegation and returns its contribution.");
}

// ---- runtimes ----

py::object CreateToolRuntime(py::object tool_registry, py::object middleware) {
  // The same tool registry object is used twice: wrapped in a provider here, and handed to the
  // runtime directly below.
  py::object providers = Imported(ImportName::kToolProviderRegistry)();
  providers.attr("register")(Imported(ImportName::kRegistryProvider)(tool_registry));
  py::list validators;
  validators.append(Imported(ImportName::kSchemaValidator)());
  return Imported(ImportName::kToolRuntime)(py::arg("provider_registry") = providers,
                                            py::arg("tool_registry") = tool_registry,
                                            py::arg("validators") = validators, py::arg("middleware") = middleware);
}

// ---- knowledge ----

// A KnowledgeRuntime over a fresh storage registry of four in-memory concerns (the given vector store
// in place of the in-memory one), with the switches and collaborators the knowledge options name.
py::object CreateKnowledgeRuntime(py::object vector_store, py::object embedder, py::object options,
                                  py::object graph_store) {
  if (!qo::py::Truthy(options)) options = py::dict();
  // Both checks come before anything is constructed, so a refused option raises before a record
  // manager or store has been made.
  checks::RefuseUnreadKnowledgeOptions(options);
  checks::CheckKnowledgeOptionValues(options, checks::Refusal::kValue);
  py::object policy = MappingGet(options, "retrieval_policy");
  if (!qo::py::Truthy(policy)) policy = py::reinterpret_borrow<py::object>(Imported(ImportName::kKnowledgeRetrievalPolicyDefault));
  py::object record_manager = py::none();
  // The SQLite path is looked at only when `incremental` is true-like. An empty or missing path
  // then selects the in-memory record manager, and without `incremental` the runtime gets None.
  if (qo::py::Truthy(MappingGet(options, "incremental"))) {
    py::object path = MappingGet(options, "incremental_sqlite_path");
    record_manager = qo::py::Truthy(path) ? Imported(ImportName::kKnowledgeSQLiteRecordManager)(path)
                                          : Imported(ImportName::kKnowledgeInMemoryRecordManager)();
  }
  py::object registry = Imported(ImportName::kStorageRegistry)();
  py::object add = registry.attr("register");
  add("metadata", Imported(ImportName::kKnowledgeInMemoryMetadataStore)());
  add("content", Imported(ImportName::kKnowledgeInMemoryContentStore)());
  // Compared with None rather than tested for truth: a store that defines __len__ is false-like
  // while empty and would otherwise be replaced by the in-memory one.
  add("vector", vector_store.is_none() ? Imported(ImportName::kKnowledgeInMemoryVectorStore)() : vector_store);
  add("binary", Imported(ImportName::kKnowledgeInMemoryBinaryStore)());
  return Imported(ImportName::kKnowledgeRuntime)(
      py::arg("storage_registry") = registry, py::arg("embedder") = embedder, py::arg("retrieval_policy") = policy,
      py::arg("enable_cross_encoder") = py::bool_(qo::py::Truthy(MappingGet(options, "enable_cross_encoder"))),
      py::arg("record_manager") = record_manager,
      py::arg("enable_parent_document") = py::bool_(qo::py::Truthy(MappingGet(options, "enable_parent_document"))),
      py::arg("child_chunk_size") = checks::CountBound(MappingGet(options, "child_chunk_size")),
      py::arg("multi_query_provider") = MappingGet(options, "multi_query_provider"),
      py::arg("graph_provider") = MappingGet(options, "graph_provider"), py::arg("graph_store") = graph_store,
      py::arg("cache_provider") = MappingGet(options, "cache_provider"), py::arg("cache_ttl") = MappingGet(options, "cache_ttl"));
}

py::object CreateWorkflowRuntime(py::object agents, py::object tools, py::object knowledge, py::object memory_store,
                                 py::object memory_search, py::object prompts, py::object memory, py::object middleware,
                                 py::object config) {
  // A missing config or checkpoint section reads as None at each step, so the backend is None and
  // the runtime is given None as its checkpoint manager, the same as for "memory" and "".
  py::object checkpoint = MappingGet(config, "checkpoint");
  py::object backend = MappingGet(checkpoint, "backend");
  py::object manager = py::none();
  bool is_text = PyUnicode_Check(backend.ptr());
  if (is_text && PyUnicode_Compare(backend.ptr(), Key("sqlite")) == 0) {
    // The default applies only when the "path" key is absent; a path that is present but None is
    // passed on as None. MappingGet could not tell the two cases apart.
    py::object path = qo::py::Contains(checkpoint, Key("path")) ? py::object(checkpoint[py::handle(Key("path"))])
                                                 : py::object(py::str("workflow_checkpoints.db"));
    manager = Imported(ImportName::kSQLiteCheckpointManager)(py::arg("path") = path);
  } else if (!(backend.is_none() ||
               (is_text && (PyUnicode_GET_LENGTH(backend.ptr()) == 0 || PyUnicode_Compare(backend.ptr(), Key("memory")) == 0)))) {
    // The comparison is exact, so "SQLite" ends here, and so do false-like values that are not
    // text, such as False or 0. A misspelt backend thus fails at construction instead of quietly
    // keeping checkpoints in memory.
    qo::py::RaiseBuiltin(PyExc_ValueError, "Unknown workflow checkpoint backend " + qo::py::Repr(backend) +
                                               " (expected 'sqlite' or 'memory')");
  }
  return Imported(ImportName::kWorkflowRuntime)(
      py::arg("checkpoint_manager") = manager, py::arg("agents") = agents, py::arg("tools") = tools,
      py::arg("knowledge") = knowledge, py::arg("memory_store") = memory_store, py::arg("memory_search") = memory_search,
      py::arg("memory") = memory, py::arg("prompts") = prompts, py::arg("middleware") = middleware);
}

py::object CreatePredictionStore(py::object name, py::object path) {
  // This check has to stay first. The code below treats every name other than None and "memory" as
  // SQLite, and relies on unknown names having been refused here.
  checks::CheckPredictionStore(name, path);
  if (name.is_none() || qo::py::IsText(name, "memory")) return Imported(ImportName::kInMemoryPredictionStore)();
  return Imported(ImportName::kSQLitePredictionStore)(
      py::arg("path") = path.is_none() ? py::object(py::str("predictions.db")) : path);
}

// With no options each lookup gives None: the in-memory store is chosen and `due_default_limit` is
// passed as None. The store comes first, so a bad store name or path raises before the comparators
// are fetched.
py::object CreatePredictionRuntime(py::object options) {
  py::object store = CreatePredictionStore(MappingGet(options, "store"), MappingGet(options, "store_path"));
  py::object comparators = Imported(ImportName::kBuiltinComparators)();
  return Imported(ImportName::kPredictionRuntime)(store, comparators,
                                                  py::arg("due_default_limit") = MappingGet(options, "due_default_limit"));
}

py::object CreateOrganizationManager(py::object agents, py::object events, py::object config) {
  py::object registry = Imported(ImportName::kInMemoryAgentRegistry)();
  py::object router = Imported(ImportName::kInMemoryCapabilityRouter)();
  py::object depth = py::int_(5);
  // The 5 given to get() covers a missing key only: a key that is present with None hands None to
  // the engine. The section must have a get method, which an empty or None config is spared by the
  // truth test.
  if (qo::py::Truthy(config)) depth = config.attr("get")("max_delegation_depth", 5);
  // The engine and the manager below receive the same registry object, so that delegations and the
  // manager work on one set of agents.
  py::object engine = Imported(ImportName::kInMemoryDelegationEngine)(
      py::arg("agent_runtime") = agents, py::arg("registry") = registry, py::arg("events") = events,
      py::arg("max_depth") = depth);
  return Imported(ImportName::kInMemoryOrganizationManager)(
      py::arg("agent_registry") = registry, py::arg("capability_router") = router, py::arg("delegation_engine") = engine,
      py::arg("context_manager") = Imported(ImportName::kInMemoryOrganizationContextManager)(),
      py::arg("policy_manager") = Imported(ImportName::kInMemoryOrganizationPolicyManager)(),
      py::arg("responsibility_manager") = Imported(ImportName::kInMemoryResponsibilityManager)(),
      py::arg("team_manager") = Imported(ImportName::kInMemoryTeamManager)());
}

// Reads an attribute, not a mapping entry, so `config` must be the object CoerceSwarm returned and
// not the raw section.
py::object Field(py::handle config, const char* name) { return qo::py::Attr(config, qo::py::Name(name)); }

// A collaboration engine of its own whose participants run as delegations through the organization.
py::object CollaborationEngine(py::handle organization, py::handle events, py::handle config) {
  // Each call makes a new executor and a new engine. A coordinator and a swarm manager built over
  // one organization therefore have separate collaboration engines, though both obtain their
  // delegation engine from that organization.
  py::object executor = ParticipantExecutor(organization.attr("get_delegation_engine")());
  return Imported(ImportName::kInMemoryCollaborationEngine)(
      py::arg("executor") = executor, py::arg("events") = events,
      py::arg("max_status_entries") = Field(config, "max_status_entries"),
      py::arg("max_namespaces") = Field(config, "max_namespaces"));
}

py::object CreateSwarmCoordinator(py::object organization, py::object events, py::object raw) {
  // Of the coerced section, only the two limits that CollaborationEngine reads, max_status_entries
  // and max_namespaces, are used for a coordinator.
  py::object config = checks::CoerceSwarm(raw);
  return Imported(ImportName::kSwarmCoordinatorImpl)(
      py::arg("collaboration") = CollaborationEngine(organization, events, config));
}

py::object CreateSwarmManager(py::object organization, py::object agents, py::object events, py::object raw) {
  // Works on the raw section and runs before the coercion, so its warnings are issued even when
  // CoerceSwarm then raises.
  Imported(ImportName::kSwarmWarnUnhonoured)(raw);
  py::object config = checks::CoerceSwarm(raw);
  // One limit for the registry, consensus, conflict, session, communication and security parts;
  // CollaborationEngine reads the same field for itself. The policy manager and the task
  // distributor are given no namespace limit.
  py::object ns = Field(config, "max_namespaces");
  py::object registry = Imported(ImportName::kInMemoryAgentOrganizationRegistry)(
      py::arg("max_organizations") = Field(config, "max_organizations"), py::arg("max_namespaces") = ns);
  py::object policy = Imported(ImportName::kInMemorySwarmPolicyManager)();
  py::object consensus = Imported(ImportName::kInMemoryConsensusEngine)(
      py::arg("default") = Field(config, "default_consensus_strategy"),
      py::arg("max_proposals") = Field(config, "max_proposals"), py::arg("max_namespaces") = ns);
  py::object collaboration = CollaborationEngine(organization, events, config);
  py::object distribution = Imported(ImportName::kInMemoryTaskDistributor)(
      py::arg("events") = events, py::arg("registry") = registry,
      py::arg("default") = Field(config, "default_distribution_strategy"));
  // The resolver takes the registry, consensus engine and policy manager made above, so those must
  // exist first. The swarm manager below has to get these same instances, or the two would work on
  // different proposals and policies.
  py::object conflict = Imported(ImportName::kInMemoryConflictResolver)(
      py::arg("registry") = registry, py::arg("consensus") = consensus, py::arg("agent_runtime") = agents,
      py::arg("events") = events, py::arg("policy") = policy, py::arg("max_conflicts") = Field(config, "max_conflicts"),
      py::arg("max_namespaces") = ns);
  py::object session = Imported(ImportName::kInMemorySessionManager)(
      py::arg("max_sessions") = Field(config, "max_sessions"),
      py::arg("session_timeout") = Field(config, "session_timeout"), py::arg("max_namespaces") = ns);
  py::object communication = Imported(ImportName::kInMemoryCommunicationRuntime)(
      py::arg("registry") = registry, py::arg("max_pending_requests") = Field(config, "max_pending_requests"),
      py::arg("max_namespaces") = ns);
  py::object security = Imported(ImportName::kInMemorySecurityManager)(
      py::arg("max_audit_entries") = Field(config, "max_audit_entries"), py::arg("max_namespaces") = ns);
  return Imported(ImportName::kInMemorySwarmManager)(
      py::arg("registry") = registry,
      py::arg("default_collaboration_strategy") = Field(config, "default_collaboration_strategy"),
      py::arg("collaboration") = collaboration, py::arg("distribution") = distribution, py::arg("consensus") = consensus,
      py::arg("conflict") = conflict, py::arg("session") = session, py::arg("communication") = communication,
      py::arg("policy") = policy, py::arg("security") = security, py::arg("events") = events);
}

}  // namespace

void Bind(py::module_& m, py::class_<Container>& /*cls*/) {
  // Keyword-only, because all three values are text: swapped positional arguments would pass the
  // type checks and yield a wrong but well-formed id.
  m.def(
      "_swarm_conversation_id",
      [](py::object tenant, py::object run_id, py::object participant) {
        return ConversationId(tenant, run_id, participant);
      },
      py::kw_only(), py::arg("tenant"), py::arg("run_id"), py::arg("participant"),
      "The conversation id of one participant in one collaboration run: \"swarm\", the tenant scope (\"-\"\n"
      "without a tenant, else \"n\" and the tenant), the run id and the participant, joined by \":\"; \"%\"\n"
      "and \":\" inside the parts are written as \"%25\" and \"%3A\". TypeError for a part that is not a str.");
  m.def(
      "_render_participant_task", [](py::object task_input) { return RenderTask(task_input); }, py::arg("task_input"),
      "The prompt text of a participant's task: the text of its \"input\" entry, followed by the other\n"
      "entries as indented JSON under a context heading (json.dumps's rules, ensure_ascii, str() for\n"
      "values JSON cannot hold); the whole mapping as compact JSON when it has neither.");
  m.def(
      "_swarm_participant_executor", [](py::object delegation) { return ParticipantExecutor(std::move(delegation)); },
      py::arg("delegation"),
      "A coroutine function `executor(participant, task_input)` that runs a participant's turn as one\n"
      "delegation to the agent of that id through `delegation` and returns the contribution mapping.");
  m.def(
      "_create_agent_runtime",
      [](py::object middleware, py::object coordinator) {
        return Imported(ImportName::kAgentRuntime)(py::arg("middleware") = middleware, py::arg("coordinator") = coordinator);
      },
      py::arg("middleware") = py::none(), py::arg("coordinator") = py::none(),
      "An AgentRuntime with the middleware pipeline and the swarm coordinator, nothing else.");
  // The agent runtime goes to the class as its first positional argument and only `events` by
  // name, so the order of the class's parameters matters here.
  m.def(
      "_create_voice_runtime",
      [](py::object agents, py::object events) {
        return Imported(ImportName::kVoiceRuntime)(agents, py::arg("events") = events);
      },
      py::arg("agents"), py::arg("events") = py::none(), "A VoiceRuntime over the agent runtime.");
  m.def("_create_tool_runtime", &CreateToolRuntime, py::arg("tool_registry"), py::arg("middleware") = py::none(),
        "A ToolRuntime whose one provider serves `tool_registry`, with one SchemaValidator and the middleware.");
  m.def("_create_knowledge_runtime", &CreateKnowledgeRuntime, py::arg("vector_store") = py::none(),
        py::arg("embedder") = py::none(), py::arg("options") = py::none(), py::arg("graph_store") = py::none(),
        "A KnowledgeRuntime over a fresh StorageRegistry (\"metadata\", \"content\", \"vector\", \"binary\": in-memory\n"
        "stores, the vector one replaced by `vector_store` when given), the embedder and graph store given,\n"
        "and from `options`: retrieval_policy (RETRIEVAL_POLICY_DEFAULT when false-like), incremental with\n"
        "incremental_sqlite_path (a SQLite or in-memory record manager), enable_cross_encoder and\n"
        "enable_parent_document as booleans, child_chunk_size, multi_query_provider, graph_provider,\n"
        "cache_provider and cache_ttl as given. An option key none of these (nor graph_db_path) is\n"
        "refused with ConfigValidationError naming it and the keys that are read.");
  // The argument names are matched to the C++ parameters by position, and every parameter is a
  // py::object. Swapping two names, say `prompts` and `memory`, would still compile and would pass
  // the wrong runtime without an error.
  m.def("_create_workflow_runtime", &CreateWorkflowRuntime, py::arg("agents"), py::arg("tools"), py::arg("knowledge"),
        py::arg("memory_store"), py::arg("memory_search"), py::arg("prompts"), py::arg("memory") = py::none(),
        py::arg("middleware") = py::none(), py::arg("config") = py::none(),
        "A WorkflowRuntime over the given runtimes; `config[\"checkpoint\"][\"backend\"]` \"sqlite\" keeps\n"
        "checkpoints in SQLite at its \"path\" (default workflow_checkpoints.db), \"memory\", \"\" or none in\n"
        "memory; ValueError for any other backend.");
  m.def(
      "_create_prompt_runtime", []() { return Imported(ImportName::kPromptRuntime)(); }, "A PromptRuntime.");
  m.def(
      "_create_evaluation_runtime", []() { return Imported(ImportName::kEvaluationRuntime)(); },
      "An EvaluationRuntime with its default registries, history, policies and judge.");
  // Neither argument has a default, so Python callers must pass both; None for both selects the
  // in-memory store.
  m.def("_create_prediction_store", &CreatePredictionStore, py::arg("name"), py::arg("path"),
        "The in-memory store (`name` None or \"memory\", no path) or the SQLite store at `path` (default\n"
        "predictions.db); PredictionValidationError for a path with the in-memory store or an unknown name.");
  m.def("_create_prediction_runtime", &CreatePredictionRuntime, py::arg("options") = py::none(),
        "A PredictionRuntime over the store the options select, the built-in comparators and\n"
        "`due_default_limit`.");
  m.def("_create_organization_manager", &CreateOrganizationManager, py::arg("agents"), py::arg("events"),
        py::arg("config") = py::none(),
        "An InMemoryOrganizationManager whose delegation engine runs agents through `agents`, at most\n"
        "`config[\"max_delegation_depth\"]` (default 5) deep.");
  m.def("_create_swarm_manager", &CreateSwarmManager, py::arg("organization"), py::arg("agents"), py::arg("events"),
        py::arg("config") = py::none(),
        "An InMemorySwarmManager from the swarm section (unread keys logged as warnings first): registry,\n"
        "policy, consensus, its own collaboration engine over the organization's delegations, distribution,\n"
        "conflict resolution through `agents`, sessions, communication and security.");
  // `events` may be left out here and is then None, whereas _create_swarm_manager requires it to
  // be passed.
  m.def("_create_swarm_coordinator", &CreateSwarmCoordinator, py::arg("organization"), py::arg("events") = py::none(),
        py::arg("config") = py::none(),
        "A SwarmCoordinatorImpl over a collaboration engine of its own whose participants run as delegations\n"
        "through the organization manager's delegation engine; the swarm section is coerced without warnings.");
}

}  // namespace qo::mod::core::factories
