// quarlo.core.container, memory side: option split, component selection, pipeline factories,
// runtime assembly, graph and feedback adapters, the unread-option report and the builders.
#include "quarlo/core/container_memory.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bridge/async.hpp"
#include "bridge/class.hpp"
#include "bridge/names.hpp"
#include "bridge/values.hpp"
#include "quarlo/core/container_tree.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;
using qo::py::Contains;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::IsText;
using qo::py::Task;
using qo::py::Truthy;

namespace {

constexpr const char* kLogger = "quarlo.core.container";
constexpr const char* kDash = " \xe2\x80\x94 ";  // " — "
constexpr const char* kDefaultCrossEncoderModel = "cross-encoder/ms-marco-MiniLM-L-6-v2";

// The option keys the memory pipeline reads itself; the last five are the consolidation keys.
constexpr const char* kPipelineOptionKeys[] = {
    "contradiction_detection", "cross_encoder_model", "embedder", "embedding_api_key", "embedding_model",
    "pii", "planner", "planner_provider", "quota_max_records", "reranker", "reranker_provider",
    "selection_model", "strategy", "summarizer", "trust_thresholds",
    "promotion_min_confidence", "promotion_scope", "promote_sessionless", "promote_aging_after_seconds",
    "extra_promotable_types",
};
constexpr const char* kConsolidationKeys[] = {
    "promotion_min_confidence", "promotion_scope", "promote_sessionless", "promote_aging_after_seconds",
    "extra_promotable_types",
};

// The pipeline's option names (a frozenset), made on first use and kept for the process; the module
// exposes this very object as MEMORY_PIPELINE_OPTIONS.
py::handle PipelineOptions() {
  static py::handle options = [] {
    py::set keys;
    for (const char* key : kPipelineOptionKeys) keys.add(py::str(key));
    PyObject* frozen = PyFrozenSet_New(keys.ptr());
    if (frozen == nullptr) throw py::error_already_set();
    return py::handle(frozen);
  }();
  return options;
}

// The option names already warned about (a set kept for the process): the module exposes this very
// set as _WARNED_UNREAD_OPTIONS, so clearing it there warns again.
py::handle Warned() {
  static py::handle warned = py::set().release();
  return warned;
}

// The options as a dict to read: the very dict when it is one, a copy of any other mapping, an empty
// dict for None.
py::dict Readable(py::handle options) {
  if (PyDict_Check(options.ptr())) return py::reinterpret_borrow<py::dict>(options);
  return qo::py::DictCopy(options);
}

[[noreturn]] void RaiseValue(const std::string& message) { qo::py::RaiseBuiltin(PyExc_ValueError, message); }

// The names of a collection as a new sorted list. Option keys are text; a mapping that also holds
// keys of other types (a YAML file can make them) is listed in the order of their printed forms
// rather than failing on the comparison.
py::list SortedList(py::handle names) {
  py::list sorted = py::reinterpret_steal<py::list>(PySequence_List(names.ptr()));
  if (!sorted) throw py::error_already_set();
  if (PyList_Sort(sorted.ptr()) == 0) return sorted;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  static py::handle repr = qo::py::Imported(qo::py::ImportName::kBuiltinsRepr);
  sorted.attr("sort")(py::arg("key") = repr);
  return sorted;
}

// The printed list of sorted names: ['a', 'b'].
std::string SortedRepr(py::handle names) { return qo::py::Repr(SortedList(names)); }

// callable(*positional, **keywords) through one vectorcall: the keyword names are interned strs
// (qo::py::Name) and no argument tuple or dict is built here. The factories call every constructor
// this way; pybind11's keyword calls cost several times as much per argument.
using Keyword = std::pair<const char*, py::handle>;  // REQUIRES: the name is a literal
py::object CallKw(py::handle callable, std::initializer_list<py::handle> positional,
                  std::initializer_list<Keyword> keywords = {}) {
  constexpr std::size_t kMax = 16;
  PyObject* stack[kMax + 1];
  std::size_t n = 0;
  for (py::handle value : positional) stack[1 + n++] = value.ptr();
  const std::size_t nargs = n;
  py::object names;
  if (keywords.size() != 0) {
    names = py::reinterpret_steal<py::object>(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
    if (!names) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (const auto& [name, value] : keywords) {
      PyObject* key = qo::py::Name(name);
      PyTuple_SET_ITEM(names.ptr(), i++, Py_NewRef(key));
      stack[1 + n++] = value.ptr();
    }
  }
  QO_CHECK(n <= kMax);
  PyObject* made = PyObject_Vectorcall(callable.ptr(), stack + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                       names ? names.ptr() : nullptr);
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

py::object ReadRepo(py::handle backend) { return CallKw(Imported(ImportName::kMemoryReadRepository), {backend}); }
py::object WriteRepo(py::handle backend) { return CallKw(Imported(ImportName::kMemoryWriteRepository), {backend}); }

// ---------------------------------------------------------------------------------------------
// Backend options.

struct ConstructorKwargs {
  py::object accepted;  // frozenset of names
  bool takes = false;   // a **kwargs collector
};

// The initializer's description of `cls`, read through inspect.signature once per initializer.
ConstructorKwargs DescribeConstructor(py::handle cls) {
  static py::handle empty_set = PyFrozenSet_New(nullptr);
  if (cls.is_none()) return {py::reinterpret_borrow<py::object>(empty_set), false};
  py::object init = qo::py::AttrOr(cls, "__init__", py::none());
  if (init.is_none()) return {py::reinterpret_borrow<py::object>(empty_set), false};
  static py::handle cache = py::dict().release();
  PyObject* hit = PyDict_GetItemWithError(cache.ptr(), init.ptr());
  if (hit == nullptr && PyErr_Occurred()) {
    PyErr_Clear();  // an unhashable initializer is described without the cache
  } else if (hit != nullptr) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(hit);
    return {py::reinterpret_borrow<py::object>(pair[0]), Truthy(pair[1])};
  }
  static py::handle signature = qo::py::Imported(qo::py::ImportName::kInspectSignature);
  static py::handle var_positional = qo::py::Imported(qo::py::ImportName::kInspectParameterVARPOSITIONAL);
  static py::handle var_keyword = qo::py::Imported(qo::py::ImportName::kInspectParameterVARKEYWORD);
  py::object parameters;
  try {
    parameters = signature(init).attr("parameters").attr("values")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    return {py::reinterpret_borrow<py::object>(empty_set), false};
  }
  py::set accepted;
  bool takes = false;
  for (py::handle parameter : parameters) {
    py::object kind = parameter.attr("kind");
    py::object name = parameter.attr("name");
    if (kind.is(var_keyword) || qo::py::Equal(kind, var_keyword)) {
      takes = true;
      continue;
    }
    if (kind.is(var_positional) || qo::py::Equal(kind, var_positional) || IsText(name, "self")) continue;
    accepted.add(name);
  }
  py::object frozen = py::reinterpret_steal<py::object>(PyFrozenSet_New(accepted.ptr()));
  if (!frozen) throw py::error_already_set();
  if (PyDict_SetItem(cache.ptr(), init.ptr(), py::make_tuple(frozen, py::bool_(takes)).ptr()) != 0) PyErr_Clear();
  return {frozen, takes};
}

py::object ConstructorKwargsTuple(py::object cls) {
  ConstructorKwargs d = DescribeConstructor(cls);
  return py::make_tuple(d.accepted, py::bool_(d.takes));
}

py::object CreateMemoryBackend() { return CallKw(Imported(ImportName::kInMemoryBackend), {}); }

// ---------------------------------------------------------------------------------------------
// Class paths from configuration. `memory.backend` may name a class by its module path, and the
// configuration is outside input: importing the module it names would run that module's top-level
// code. So a class path is resolved only in a module already loaded (the application imported it)
// or in quarlo itself; for any other module the build is refused before anything is imported.

// Whether the registry holds a class under the name `spec`: a registered name is never read as a path.
bool RegistryHolds(py::handle registry, py::handle spec) {
  if (registry.is_none()) return false;
  try {
    registry.attr("get")(spec);
    return true;
  } catch (py::error_already_set& e) {
    if (!e.matches(Imported(ImportName::kMemoryOperationError))) throw;
    return false;
  }
}

// The module part of a class path whose module is neither loaded nor quarlo's own, or an empty
// string when `spec` may be resolved (a builtin or registered name, no path at all, or a path into
// a loaded module). The split is the backend factory's: "pkg.mod:Class" or "pkg.mod.Class".
std::string UnloadedModuleOf(py::handle spec, py::handle registry) {
  if (!PyUnicode_Check(spec.ptr())) return {};
  std::string text = qo::py::Utf8(spec);
  std::string module;
  if (auto colon = text.find(':'); colon != std::string::npos) {
    module = text.substr(0, colon);
  } else if (auto dot = text.rfind('.'); dot != std::string::npos) {
    module = text.substr(0, dot);
  } else {
    return {};
  }
  if (module.empty() || module == "quarlo" || module.rfind("quarlo.", 0) == 0) return {};
  if (RegistryHolds(registry, spec)) return {};
  static py::handle modules = PySys_GetObject("modules");  // borrowed; sys.modules lives for the process
  py::object key = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(module.data(), static_cast<Py_ssize_t>(module.size()), "surrogatepass"));
  if (!key) throw py::error_already_set();
  int loaded = PyDict_Contains(modules.ptr(), key.ptr());
  if (loaded < 0) throw py::error_already_set();
  return loaded == 1 ? std::string() : module;
}

[[noreturn]] void RefuseUnloadedModule(py::handle spec, const std::string& module) {
  std::string shown = qo::py::Repr(spec);
  py::object module_text = qo::py::FromUtf8(module);
  std::string module_shown = qo::py::Repr(module_text);
  py::dict details;
  details["spec"] = spec;
  details["module"] = module_text;
  qo::py::Raise(Imported(ImportName::kMemoryOperationError),
                py::arg("message") = "Memory backend " + shown + " names a class in the module " + module_shown +
                                     ", which is not loaded. A class path from configuration is resolved only in "
                                     "a module the application has already imported (or in quarlo), so the "
                                     "configuration never makes a module load: import " +
                                     module_shown + " before memory is first used, or register the class with "
                                     "container.memory.registry().register(name, cls) and name it.",
                py::arg("code") = "MEMORY_BACKEND_UNKNOWN", py::arg("details") = details);
}

py::object TryResolveBackendClass(py::object spec, py::object registry) {
  if (!UnloadedModuleOf(spec, registry).empty()) return py::none();
  try {
    return CallKw(Imported(ImportName::kResolveBackendClass), {spec}, {{"registry", registry}});
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    return py::none();
  }
}

py::object BackendOptions(py::object options, py::object cls) {
  if (options.is_none() || py::len(options) == 0) return py::none();
  ConstructorKwargs d = DescribeConstructor(cls);
  bool accepts_all = d.takes || py::len(d.accepted) == 0;
  py::dict wanted;
  py::list unclaimed;
  py::dict items = Readable(options);
  for (auto item : items) {
    if (Contains(d.accepted, item.first)) {
      wanted[item.first] = item.second;
    } else if (Contains(PipelineOptions(), item.first)) {
      continue;
    } else if (accepts_all) {
      wanted[item.first] = item.second;
    } else {
      unclaimed.append(item.first);
    }
  }
  if (py::len(unclaimed) != 0) {
    std::string message = "config.memory.options has " + std::to_string(py::len(unclaimed)) +
                          " key(s) nothing reads: " + SortedRepr(unclaimed) + ". The memory pipeline owns " +
                          SortedRepr(PipelineOptions()) + "; this backend's constructor takes " +
                          SortedRepr(d.accepted) + ". Check for a typo" + kDash +
                          "an unread option would otherwise look like it took effect.";
    qo::py::Raise(Imported(ImportName::kMemoryOperationError), py::arg("message") = message,
                  py::arg("code") = "MEMORY_BACKEND_INVALID_OPTIONS");
  }
  return py::len(wanted) != 0 ? py::object(wanted) : py::object(py::none());
}

// ---------------------------------------------------------------------------------------------
// Unread-option report. No option value, configured or live, is ever written into a warning: a
// misspelt key can hold a secret.

void ReportUnreadOptions(py::object options, py::object backend) {
  if (options.is_none() || py::len(options) == 0) return;
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(backend.ptr())));
  ConstructorKwargs d = DescribeConstructor(cls);
  py::dict items = Readable(options);
  for (auto item : items) {
    py::handle key = item.first;
    if (Contains(PipelineOptions(), key) || Contains(Warned(), key)) continue;
    if (Contains(d.accepted, key)) {
      static PyObject* underscore = qo::py::Name("_");
      static PyObject* missing = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
      py::object attr = py::reinterpret_steal<py::object>(PyUnicode_Concat(underscore, key.ptr()));
      if (!attr) throw py::error_already_set();
      py::object live = qo::py::AttrOr(backend, attr, missing);
      if (live.ptr() == missing || qo::py::Equal(live, item.second)) continue;
      if (PySet_Add(Warned().ptr(), key.ptr()) != 0) throw py::error_already_set();
      qo::py::LogWarning(kLogger,
                         "config.memory.options[%r] cannot apply: the memory backend was passed in as an "
                         "ALREADY-CONSTRUCTED instance, whose own value differs. Construct the backend with it "
                         "\xe2\x80\x94 e.g. %s(%s=...) \xe2\x80\x94 or name the backend in config so the engine "
                         "constructs it. Reported once per process.",
                         key, cls.attr("__name__"), key);
      continue;
    }
    if (PySet_Add(Warned().ptr(), key.ptr()) != 0) throw py::error_already_set();
    py::list pipeline_keys = SortedList(PipelineOptions());
    py::list accepted = SortedList(d.accepted);
    qo::py::LogWarning(kLogger,
                       "config.memory.options[%r] is read by NOTHING \xe2\x80\x94 the memory pipeline knows %s and "
                       "this backend's constructor takes %s. Check for a typo; the key was ignored, not honoured. "
                       "Reported once per process.",
                       key, pipeline_keys, accepted);
  }
}

// ---------------------------------------------------------------------------------------------
// Component selection.

py::object ResolveEmbedder(py::object options) {
  py::dict o = Readable(options);
  py::object choice = qo::py::DictItem(o, "embedder");
  if (!choice || choice.is_none()) return py::none();
  if (IsText(choice, "tfidf")) return CallKw(Imported(ImportName::kTFIDFEmbedding), {});
  if (IsText(choice, "sentence_transformer")) {
    return Imported(ImportName::kSentenceTransformerEmbedding)(
        qo::py::DictItemOr(o, "embedding_model", py::str("all-MiniLM-L6-v2")));
  }
  if (IsText(choice, "openai")) {
    return Imported(ImportName::kOpenAIEmbedding)(
        py::arg("api_key") = qo::py::DictItemOr(o, "embedding_api_key", py::str("")),
        py::arg("model") = qo::py::DictItemOr(o, "embedding_model", py::str("text-embedding-3-small")));
  }
  if (IsText(choice, "gemini")) {
    return Imported(ImportName::kGeminiEmbedding)(
        py::arg("api_key") = qo::py::DictItemOr(o, "embedding_api_key", py::str("")),
        py::arg("model") = qo::py::DictItemOr(o, "embedding_model", py::str("text-embedding-004")));
  }
  RaiseValue("Unknown memory embedder " + qo::py::Repr(choice) + kDash +
             "valid options: 'tfidf', 'sentence_transformer', 'openai', 'gemini'.");
}

py::object ResolveStrategy(py::object options, py::object embedder) {
  py::dict o = Readable(options);
  py::object choice = qo::py::DictItemOr(o, "strategy", py::str("keyword"));
  if (IsText(choice, "keyword")) return CallKw(Imported(ImportName::kKeywordStrategy), {});
  ImportName cls = ImportName::kSemanticStrategy;
  if (IsText(choice, "semantic")) {
    cls = ImportName::kSemanticStrategy;
  } else if (IsText(choice, "hybrid")) {
    cls = ImportName::kHybridStrategy;
  } else if (IsText(choice, "rrf")) {
    cls = ImportName::kRRFStrategy;
  } else {
    RaiseValue("Unknown memory strategy " + qo::py::Repr(choice) + kDash +
               "valid options: 'keyword', 'semantic', 'hybrid', 'rrf'.");
  }
  if (embedder.is_none()) {
    RaiseValue("memory strategy " + qo::py::Repr(choice) + " needs an embedder" + kDash +
               "set config.memory.options['embedder'] to 'tfidf' or 'sentence_transformer'.");
  }
  return CallKw(Imported(cls), {embedder});
}

py::object ResolveReranker(py::object options, py::object embedder) {
  py::dict o = Readable(options);
  py::object choice = qo::py::DictItem(o, "reranker");
  if (!choice || choice.is_none()) return py::none();
  if (IsText(choice, "keyword")) return CallKw(Imported(ImportName::kKeywordReranker), {});
  if (IsText(choice, "cross_encoder")) {
    py::object model = qo::py::DictItem(o, "cross_encoder_model");
    if (!model || model.is_none()) {
      model = py::str(kDefaultCrossEncoderModel);
      qo::py::LogWarning(
          kLogger,
          "config.memory.options['reranker'] = 'cross_encoder' was set without ['cross_encoder_model'], so "
          "reranking uses the default %r. That model is ENGLISH-ONLY. On a non-English corpus it can reorder "
          "correct answers out of the top result while its average score improves, so a rising mean hides new "
          "wrong answers. If your corpus is not English, name a multilingual model in "
          "config.memory.options['cross_encoder_model'] \xe2\x80\x94 'BAAI/bge-reranker-v2-m3' is a substantially "
          "better fit there, at roughly 1.7 GB more resident memory. Reranking is unchanged; this is a report.",
          model);
    }
    return Imported(ImportName::kCrossEncoderReranker)(model);
  }
  if (IsText(choice, "embedding")) {
    if (embedder.is_none()) {
      RaiseValue(std::string("memory reranker 'embedding' needs an embedder") + kDash +
                 "set config.memory.options['embedder'].");
    }
    return CallKw(Imported(ImportName::kEmbeddingReranker), {embedder});
  }
  if (IsText(choice, "llm")) {
    py::object provider = qo::py::DictItem(o, "reranker_provider");
    if (!provider || provider.is_none()) {
      RaiseValue(std::string("memory reranker 'llm' needs a provider") + kDash +
                 "set config.memory.options['reranker_provider'] to an LLMProvider instance.");
    }
    return Imported(ImportName::kLLMReranker)(provider);
  }
  RaiseValue("Unknown memory reranker " + qo::py::Repr(choice) + kDash +
             "valid options: 'keyword', 'cross_encoder', 'embedding', 'llm'.");
}

py::object ResolvePlanner(py::object options) {
  py::dict o = Readable(options);
  py::object choice = qo::py::DictItemOr(o, "planner", py::str("rule"));
  if (IsText(choice, "rule")) return CallKw(Imported(ImportName::kMemoryRulePlanner), {});
  if (IsText(choice, "llm")) {
    py::object provider = qo::py::DictItem(o, "planner_provider");
    if (!provider || provider.is_none()) {
      RaiseValue(std::string("memory planner 'llm' needs a provider") + kDash +
                 "set config.memory.options['planner_provider'] to an LLMProvider instance.");
    }
    return Imported(ImportName::kLLMPlanner)(provider);
  }
  RaiseValue("Unknown memory planner " + qo::py::Repr(choice) + kDash + "valid options: 'rule', 'llm'.");
}

py::object ResolveSummarizer(py::object options) { return qo::py::DictItemOr(Readable(options), "summarizer", py::none()); }

py::object ResolvePiiDetector(py::object options) {
  py::object pii = qo::py::DictItem(Readable(options), "pii");
  if (!pii || !Truthy(pii)) return py::none();
  return CallKw(Imported(ImportName::kPIIDetector), {});
}

// A ValueError "the selection model at <path> is unusable: <reason>", with `cause` (an exception
// object or null) as its cause.
[[noreturn]] void RefuseSelectionModel(const std::string& shown, const std::string& reason, py::handle cause) {
  py::object wrapped = py::reinterpret_steal<py::object>(PyObject_CallOneArg(
      PyExc_ValueError, py::str("the selection model at " + shown + " is unusable: " + reason).ptr()));
  if (!wrapped) throw py::error_already_set();
  if (cause) {
    PyException_SetCause(wrapped.ptr(), py::reinterpret_borrow<py::object>(cause).release().ptr());
    PyException_SetContext(wrapped.ptr(), py::reinterpret_borrow<py::object>(cause).release().ptr());
  }
  qo::py::ThrowException(wrapped);
}

py::object ResolveSelector(py::object options) {
  py::object value = qo::py::DictItem(Readable(options), "selection_model");
  if (!value || !Truthy(value)) return py::none();
  static py::handle path_cls = qo::py::Imported(qo::py::ImportName::kPathlibPath);
  py::object path = path_cls(value);
  std::string shown = qo::py::Str(path);
  if (!Truthy(path.attr("is_file")())) {
    qo::py::RaiseBuiltin(PyExc_FileNotFoundError, "config.memory.options['selection_model'] names " + shown +
                                                      ", which is not a readable file" + kDash +
                                                      "train the model or drop the option.");
  }
  // Bytes, so that json.loads detects the encoding as JSON allows, whatever the locale is.
  py::object raw = path.attr("read_bytes")();
  py::object payload;
  try {
    payload = qo::py::LoadsJson(raw);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;  // JSONDecodeError and UnicodeDecodeError are ValueErrors
    py::object refusal = e.value();
    RefuseSelectionModel(shown, "it is not JSON text (" + qo::py::Str(refusal) + ")", refusal);
  }
  if (!PyDict_Check(payload.ptr())) {
    RefuseSelectionModel(shown, "its top level is of type " + qo::py::TypeName(payload) + ", not a JSON object",
                         py::handle());
  }
  py::object model;
  try {
    model = Imported(ImportName::kLinearDecisionModel).attr("from_mapping")(payload);
  } catch (py::error_already_set& e) {
    // A refused model, or a member of the wrong shape ("feature_names" that is no list, ...).
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    py::object refusal = e.value();
    RefuseSelectionModel(shown, qo::py::Str(refusal), refusal);
  }
  return Imported(ImportName::kSelectionGate)(model);
}

py::object CreateMemoryMetrics() { return CallKw(Imported(ImportName::kMemoryMetrics), {}); }

py::object Instrument(py::object pipeline, py::object metrics, py::object collector) {
  return CallKw(Imported(ImportName::kInstrumentedPipeline), {pipeline},
                {{"metrics", metrics}, {"collector", collector}});
}

// ---------------------------------------------------------------------------------------------
// Graph record source and the backend feedback store.

struct RecordSource {
  py::object backend;
};

Task<py::object> LoadRecords(py::object self, py::object tenant) {
  py::object backend = qo::py::Self<RecordSource>(self).backend;
  py::object fast = qo::py::AttrOr(backend, "relationship_entries", py::none());
  py::object operation = fast.is_none() ? qo::py::Attr(backend, "entries") : fast;
  py::object awaitable = operation(py::arg("tenant") = tenant);
  py::object records = co_await qo::py::Await(std::move(awaitable));
  co_return records;
}

struct BackendFeedbackStore {
  py::object backend;
};

Task<py::object> PutFeedback(py::object self, py::object feedback, py::object tenant) {
  py::object backend = qo::py::Self<BackendFeedbackStore>(self).backend;
  py::object awaitable = qo::py::Attr(backend, "put_feedback")(feedback, py::arg("tenant") = tenant);
  py::object ignored = co_await qo::py::Await(std::move(awaitable));
  co_return py::none();
}

Task<py::object> ListFeedback(py::object self, py::object tenant, py::object result_id, py::object limit) {
  py::object backend = qo::py::Self<BackendFeedbackStore>(self).backend;
  py::object awaitable = qo::py::Attr(backend, "list_feedback")(
      py::arg("tenant") = tenant, py::arg("result_id") = result_id, py::arg("limit") = limit);
  py::object found = co_await qo::py::Await(std::move(awaitable));
  co_return found;
}

py::object CreateMemoryGraph(py::object backend) {
  py::handle graph_cls = Imported(ImportName::kMemoryGraph);
  if (backend.is_none()) return graph_cls();
  py::object source = CallKw(py::type::of<RecordSource>(), {});
  qo::py::Self<RecordSource>(source).backend = backend;
  return CallKw(graph_cls, {}, {{"record_source", source}});
}

// ---------------------------------------------------------------------------------------------
// Pipeline factories.

py::object CreateStorePipeline(py::object backend, py::object graph, py::object metrics, py::object collector,
                               py::object options, py::object embedder) {
  ReportUnreadOptions(options, backend);
  py::dict copy = qo::py::DictCopy(options);
  py::object pii = ResolvePiiDetector(copy);
  py::object quota = qo::py::DictItemOr(copy, "quota_max_records", py::none());
  bool quota_on = Truthy(quota);
  py::object enforcer =
      quota_on ? CallKw(Imported(ImportName::kQuotaEnforcer), {ReadRepo(backend)}) : py::object(py::none());
  bool contradiction = Truthy(qo::py::DictItemOr(copy, "contradiction_detection", py::none()));
  if (embedder.is_none()) embedder = ResolveEmbedder(copy);
  py::object write_repo = WriteRepo(backend);
  py::object intelligence = CallKw(Imported(ImportName::kIntelligenceEngine), {});
  py::object default_max = quota_on ? qo::py::IntOf(quota) : py::object(py::none());
  py::object read_repo = ReadRepo(backend);
  py::object trust = qo::py::DictItemOr(copy, "trust_thresholds", py::none());
  py::object pipeline = CallKw(Imported(ImportName::kStorePipeline), {write_repo, intelligence},
                               {{"pii", pii},
                                {"quota_enforcer", enforcer},
                                {"graph", graph},
                                {"default_max_records", default_max},
                                {"read_repo", read_repo},
                                {"contradiction_detection", py::bool_(contradiction)},
                                {"trust_thresholds", trust},
                                {"embedder", embedder}});
  return Instrument(pipeline, metrics, collector);
}

py::object CreateUpdatePipeline(py::object backend, py::object metrics, py::object collector, py::object options,
                                py::object embedder) {
  if (embedder.is_none()) embedder = ResolveEmbedder(options);
  py::object write_repo = WriteRepo(backend);
  py::object read_repo = ReadRepo(backend);
  py::object intelligence = CallKw(Imported(ImportName::kIntelligenceEngine), {});
  py::object pii = ResolvePiiDetector(options);
  py::object trust = qo::py::DictItemOr(Readable(options), "trust_thresholds", py::none());
  py::object pipeline = CallKw(Imported(ImportName::kUpdatePipeline), {write_repo, read_repo, intelligence},
                               {{"pii", pii}, {"trust_thresholds", trust}, {"embedder", embedder}});
  return Instrument(pipeline, metrics, collector);
}

py::object CreateDeletePipeline(py::object backend, py::object graph, py::object metrics, py::object collector) {
  py::object write_repo = WriteRepo(backend);
  py::object read_repo = ReadRepo(backend);
  return Instrument(CallKw(Imported(ImportName::kDeletePipeline), {write_repo, read_repo}, {{"graph", graph}}), metrics,
                    collector);
}

py::object CreateArchivePipeline(py::object backend, py::object metrics, py::object collector) {
  py::object write_repo = WriteRepo(backend);
  py::object read_repo = ReadRepo(backend);
  return Instrument(CallKw(Imported(ImportName::kArchivePipeline), {write_repo, read_repo}), metrics, collector);
}

py::object CreateRestorePipeline(py::object backend, py::object metrics, py::object collector, py::object options) {
  py::object write_repo = WriteRepo(backend);
  py::object read_repo = ReadRepo(backend);
  py::object trust = qo::py::DictItemOr(Readable(options), "trust_thresholds", py::none());
  return Instrument(
      CallKw(Imported(ImportName::kRestorePipeline), {write_repo, read_repo}, {{"trust_thresholds", trust}}), metrics,
      collector);
}

py::object CreateNavigatePipeline(py::object backend, py::object metrics, py::object collector) {
  return Instrument(CallKw(Imported(ImportName::kNavigatePipeline), {ReadRepo(backend)}), metrics, collector);
}

py::object CreateSearchPipeline(py::object backend, py::object graph, py::object metrics, py::object collector,
                                py::object options, py::object embedder, py::object selector) {
  py::dict copy = qo::py::DictCopy(options);
  if (embedder.is_none()) embedder = ResolveEmbedder(copy);
  py::object strategy = ResolveStrategy(copy, embedder);
  py::object reranker = ResolveReranker(copy, embedder);
  if (selector.is_none()) selector = ResolveSelector(copy);
  py::object read_repo = ReadRepo(backend);
  py::object planner = ResolvePlanner(copy);
  py::object pipeline = CallKw(Imported(ImportName::kSearchPipeline), {read_repo},
                               {{"planner", planner},
                                {"strategy", strategy},
                                {"reranker", reranker},
                                {"graph", graph},
                                {"policy_store", backend},
                                {"selector", selector}});
  return Instrument(pipeline, metrics, collector);
}

py::object CreateFeedbackPipeline(py::object backend, py::object metrics, py::object collector) {
  py::object store = py::none();
  if (Truthy(qo::py::AttrOr(backend, "supports_feedback_persistence", py::bool_(false)))) {
    store = py::type::of<BackendFeedbackStore>()(backend);
  }
  py::object read_repo = ReadRepo(backend);
  py::object write_repo = WriteRepo(backend);
  py::object policy = CallKw(Imported(ImportName::kMemoryAccessPolicy), {});
  py::object pipeline = CallKw(Imported(ImportName::kFeedbackPipeline), {},
                               {{"feedback_store", store},
                                {"read_repo", read_repo},
                                {"write_repo", write_repo},
                                {"access_policy", policy}});
  return Instrument(pipeline, metrics, collector);
}

py::object ParsePromotableTypes(py::object raw) {
  py::handle memory_type = Imported(ImportName::kMemoryType);
  static py::handle by_value = qo::py::Attr(memory_type, "_value2member_map_").release();
  py::set found;
  py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(raw.ptr()));
  if (!iterator) throw py::error_already_set();
  while (PyObject* next = PyIter_Next(iterator.ptr())) {
    py::object element = py::reinterpret_steal<py::object>(next);
    int is_member = PyObject_IsInstance(element.ptr(), memory_type.ptr());
    if (is_member < 0) throw py::error_already_set();
    PyObject* match = is_member == 1 ? element.ptr() : nullptr;
    if (match == nullptr && PyUnicode_Check(element.ptr())) {
      match = PyDict_GetItemWithError(by_value.ptr(), element.ptr());  // exact, case-sensitive
      if (match == nullptr && PyErr_Occurred()) throw py::error_already_set();
    }
    if (match == nullptr) {
      py::list values = SortedList(py::reinterpret_borrow<py::dict>(by_value).attr("keys")());
      RaiseValue("Unknown memory type " + qo::py::Repr(element) +
                 " in config.memory.options['extra_promotable_types']" + kDash + "valid options: " +
                 qo::py::Str(py::str(", ").attr("join")(values)) + ".");
    }
    if (PySet_Add(found.ptr(), match) != 0) throw py::error_already_set();
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  py::object frozen = py::reinterpret_steal<py::object>(PyFrozenSet_New(found.ptr()));
  if (!frozen) throw py::error_already_set();
  return frozen;
}

py::object CreateConsolidatePipeline(py::object backend, py::object graph, py::object metrics, py::object collector,
                                     py::object options) {
  py::dict copy = qo::py::DictCopy(options);
  py::object config = py::none();
  py::dict fields;
  bool any = false;
  for (const char* key : kConsolidationKeys) {
    py::object value = qo::py::DictItem(copy, key);
    if (!value) continue;
    any = true;
    std::string k = key;
    if (k == "promotion_min_confidence") {
      fields[key] = qo::py::FloatOf(value);
    } else if (k == "promotion_scope") {
      fields[key] = py::str(value);
    } else if (k == "promote_sessionless") {
      fields[key] = py::bool_(Truthy(value));
    } else if (k == "promote_aging_after_seconds") {
      fields[key] = value.is_none() ? py::object(py::none()) : qo::py::FloatOf(value);
    } else {
      fields[key] = ParsePromotableTypes(value);
    }
  }
  if (any) config = Imported(ImportName::kConsolidationConfig)(**fields);
  py::object read_repo = ReadRepo(backend);
  py::object write_repo = WriteRepo(backend);
  py::object summarizer = ResolveSummarizer(copy);
  py::object pipeline = CallKw(Imported(ImportName::kConsolidationPipeline), {read_repo, write_repo},
                               {{"config", config}, {"summarizer", summarizer}, {"graph", graph}});
  return Instrument(pipeline, metrics, collector);
}

py::object CreateMemoryRuntime(py::object backend, py::object store, py::object search, py::object update,
                               py::object remove, py::object archive, py::object restore, py::object feedback,
                               py::object consolidate, py::object navigate, py::object metrics,
                               py::object collector) {
  py::object registry = CallKw(Imported(ImportName::kPipelineRegistry), {});
  py::handle operation = Imported(ImportName::kMemoryOperation);
  const std::pair<const char*, py::object*> rows[] = {
      {"STORE", &store},     {"SEARCH", &search},     {"UPDATE", &update},
      {"DELETE", &remove},   {"ARCHIVE", &archive},   {"RESTORE", &restore},
      {"FEEDBACK", &feedback}, {"CONSOLIDATE", &consolidate}, {"NAVIGATE", &navigate},
  };
  py::object register_fn = qo::py::Attr(registry, "register");
  for (const auto& [member, pipeline] : rows) CallKw(register_fn, {qo::py::Attr(operation, member), *pipeline});
  return CallKw(Imported(ImportName::kMemoryRuntime), {registry, ReadRepo(backend)},
                {{"metrics", metrics}, {"collector", collector}});
}

// ---------------------------------------------------------------------------------------------
// The container's builders.

// A configuration section as a dict to read: None and empty give an empty dict.
py::dict Section(py::handle value) {
  if (value.is_none()) return py::dict();
  return Readable(value);
}

py::object DeriveCommunityDbPath(py::object graph_db_path) {
  static py::handle path_cls = qo::py::Imported(qo::py::ImportName::kPathlibPath);
  py::object path = path_cls(graph_db_path);
  py::object name = py::str(qo::py::Str(path.attr("stem")) + "_communities" + qo::py::Str(path.attr("suffix")));
  return py::str(path.attr("with_name")(name));
}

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

py::object BuildCommunityStore(py::object self) {
  py::dict knowledge = Section(self.attr("config").attr("knowledge")());
  py::dict options = Section(qo::py::DictItemOr(knowledge, "options", py::none()));
  py::object path = qo::py::DictItemOr(options, "graph_db_path", py::none());
  if (PyUnicode_Check(path.ptr()) && PyUnicode_GetLength(path.ptr()) > 0) {
    return Imported(ImportName::kSqliteCommunityStore)(DeriveCommunityDbPath(path));
  }
  return Imported(ImportName::kInMemoryCommunityStore)();
}

// ---------------------------------------------------------------------------------------------
// The factories as the provider tree calls them (see RegisterDirectFactory): the inputs bound to
// the parameters by position, then by name, as the Python signature would bind them.

// Binds `args` and `kwargs` to the parameters `names`, of which the first `required` have no
// default (the others default to None). False, with nothing raised, when they do not fit: too
// many positional inputs, a required one missing, or a keyword naming no free parameter.
template <std::size_t N>
bool BindInputs(PyObject* args, PyObject* kwargs, const char* const (&names)[N], std::size_t required,
                py::object (&out)[N]) {
  std::size_t nargs = args != nullptr ? static_cast<std::size_t>(PyTuple_GET_SIZE(args)) : 0;
  if (nargs > N) return false;
  for (std::size_t i = 0; i < nargs; ++i) out[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, i));
  Py_ssize_t found = 0;
  for (std::size_t i = nargs; i < N; ++i) {
    PyObject* value = kwargs != nullptr ? PyDict_GetItemWithError(kwargs, qo::py::Name(names[i])) : nullptr;
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (value != nullptr) {
      out[i] = py::reinterpret_borrow<py::object>(value);
      ++found;
    } else if (i < required) {
      return false;
    } else {
      out[i] = py::none();
    }
  }
  return found == (kwargs != nullptr ? PyDict_GET_SIZE(kwargs) : 0);
}

// The tree's entry for the factory `Fn` with the parameters `Names`, of which the first `Required`
// have no default.
template <const auto& Names, std::size_t Required, auto Fn, std::size_t... I>
py::object CallBound(PyObject* args, PyObject* kwargs, std::index_sequence<I...>) {
  py::object in[sizeof...(I)];
  if (!BindInputs(args, kwargs, Names, Required, in)) return py::object();
  return Fn(in[I]...);
}

template <const auto& Names, std::size_t Required, auto Fn>
py::object Direct(PyObject* args, PyObject* kwargs) {
  return CallBound<Names, Required, Fn>(args, kwargs, std::make_index_sequence<std::size(Names)>());
}

// The two factories without parameters.
template <auto Fn>
py::object DirectNoInputs(PyObject* args, PyObject* kwargs) {
  bool none = (args == nullptr || PyTuple_GET_SIZE(args) == 0) && (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0);
  return none ? Fn() : py::object();
}

constexpr const char* kGraphParams[] = {"backend"};
constexpr const char* kEmbedderParams[] = {"options"};
constexpr const char* kStoreParams[] = {"backend", "graph", "metrics", "collector", "options", "embedder"};
constexpr const char* kSearchParams[] = {"backend", "graph", "metrics", "collector", "options", "embedder", "selector"};
constexpr const char* kUpdateParams[] = {"backend", "metrics", "collector", "options", "embedder"};
constexpr const char* kDeleteParams[] = {"backend", "graph", "metrics", "collector"};
constexpr const char* kPlainParams[] = {"backend", "metrics", "collector"};  // archive, feedback, navigate
constexpr const char* kRestoreParams[] = {"backend", "metrics", "collector", "options"};
constexpr const char* kConsolidateParams[] = {"backend", "graph", "metrics", "collector", "options"};
constexpr const char* kRuntimeParams[] = {"backend", "store",   "search",      "update",   "delete",  "archive",
                                          "restore", "feedback", "consolidate", "navigate", "metrics", "collector"};

}  // namespace
}  // namespace qo::mod::core::container_memory

namespace qo::mod::core {

void BindContainerMemory(py::module_& m, py::handle container_cls) {
  namespace core_container_memory = ::qo::mod::core::container_memory;

  m.attr("MEMORY_PIPELINE_OPTIONS") = core_container_memory::PipelineOptions();
  py::list consolidation;
  for (const char* key : core_container_memory::kConsolidationKeys) consolidation.append(py::str(key));
  m.attr("_CONSOLIDATION_OPTION_KEYS") = py::tuple(consolidation);
  m.attr("_WARNED_UNREAD_OPTIONS") = core_container_memory::Warned();
  m.attr("_DEFAULT_CROSS_ENCODER_MODEL") = core_container_memory::kDefaultCrossEncoderModel;

  py::class_<core_container_memory::RecordSource> source(m, "_RecordSource",
                                     "The memory graph's record source over one backend: an async callable of "
                                     "`tenant` giving that tenant's stored records (relationship_entries when the "
                                     "backend has it, else entries).",
                                     qo::py::GcMembers<core_container_memory::RecordSource, &core_container_memory::RecordSource::backend>());
  source.def(py::init([] { return core_container_memory::RecordSource(); }));
  source.def_property_readonly("_backend", [](const core_container_memory::RecordSource& s) { return s.backend; });
  qo::py::DefAsync(source, "__call__", &core_container_memory::LoadRecords, "self, tenant",
                   "The tenant's records from the backend, unchanged.");

  py::class_<core_container_memory::BackendFeedbackStore> store(
      m, "_BackendFeedbackStore",
      "The feedback store of the feedback pipeline over a backend that keeps "
      "feedback: put and list forward to put_feedback and list_feedback.",
      qo::py::GcMembers<core_container_memory::BackendFeedbackStore, &core_container_memory::BackendFeedbackStore::backend>());
  store.def(py::init([](py::object backend) {
              core_container_memory::BackendFeedbackStore s;
              s.backend = std::move(backend);
              return s;
            }),
            py::arg("backend"));
  store.def_property_readonly("_backend", [](const core_container_memory::BackendFeedbackStore& s) { return s.backend; });
  qo::py::DefAsync(store, "put", &core_container_memory::PutFeedback, "self, feedback, tenant",
                   "Awaits backend.put_feedback(feedback, tenant=tenant); returns None.");
  qo::py::DefAsync(store, "list", &core_container_memory::ListFeedback, "self, tenant, result_id=None, limit=100",
                   "Awaits backend.list_feedback(tenant=, result_id=, limit=): the feedback of every user.");

  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_backend", &core_container_memory::CreateMemoryBackend, "",
                      "A new InMemoryBackend."),
      &core_container_memory::DirectNoInputs<&core_container_memory::CreateMemoryBackend>);
  qo::py::DefFunction(m, "_try_resolve_backend_class", &core_container_memory::TryResolveBackendClass, "spec, registry=None",
                      "The backend class `spec` names (builtin name, registry name or class path), or None when it cannot be "
        "resolved for any reason.");
  qo::py::DefFunction(m, "_constructor_kwargs", &core_container_memory::ConstructorKwargsTuple, "cls",
                      "(accepted, takes): the initializer's parameter names other than self and the two collectors, and whether "
        "it has a **kwargs collector; (frozenset(), False) for None or an initializer without a signature.");
  qo::py::DefFunction(m, "_backend_options", &core_container_memory::BackendOptions, "options, cls=None",
                      "The options for the backend's constructor, or None: declared names pass, pipeline-owned keys stay with "
        "the pipeline, the rest pass to a catch-all or undescribed constructor and are refused otherwise "
        "(MemoryOperationError MEMORY_BACKEND_INVALID_OPTIONS).");
  qo::py::DefFunction(m, "_report_unread_options", &core_container_memory::ReportUnreadOptions, "options, backend",
                      "Warns once per key and process about option keys nothing reads, and about constructor keys that cannot "
        "apply to a ready-made backend. No option value is written into a warning.");
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_resolve_memory_embedder", &core_container_memory::ResolveEmbedder, "options",
                      "The embedder `options['embedder']` names ('tfidf', 'sentence_transformer', 'openai', 'gemini'), or None."),
      &core_container_memory::Direct<core_container_memory::kEmbedderParams, 1, &core_container_memory::ResolveEmbedder>);
  qo::py::DefFunction(m, "_resolve_memory_strategy", &core_container_memory::ResolveStrategy, "options, embedder",
                      "The retrieval strategy `options['strategy']` names (default 'keyword').");
  qo::py::DefFunction(m, "_resolve_memory_reranker", &core_container_memory::ResolveReranker, "options, embedder",
                      "The reranker `options['reranker']` names, or None.");
  qo::py::DefFunction(m, "_resolve_memory_planner", &core_container_memory::ResolvePlanner, "options",
                      "The planner `options['planner']` names (default 'rule').");
  qo::py::DefFunction(m, "_resolve_memory_summarizer", &core_container_memory::ResolveSummarizer, "options",
                      "`options['summarizer']` unchanged, or None.");
  qo::py::DefFunction(m, "_resolve_pii_detector", &core_container_memory::ResolvePiiDetector, "options",
                      "A PIIDetector when `options['pii']` is true, else None.");
  qo::py::DefFunction(m, "_resolve_memory_selector", &core_container_memory::ResolveSelector, "options",
                      "A SelectionGate over the model file `options['selection_model']` names, or None when it is unset.");
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_metrics", &core_container_memory::CreateMemoryMetrics, "",
                      "A new MemoryMetrics."),
      &core_container_memory::DirectNoInputs<&core_container_memory::CreateMemoryMetrics>);
  qo::py::DefFunction(m, "_instrument", &core_container_memory::Instrument, "pipeline, metrics=None, collector=None",
                      "An InstrumentedPipeline around `pipeline`.");
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_graph", &core_container_memory::CreateMemoryGraph, "backend=None",
                      "A MemoryGraph; with a backend, one whose record source reads that backend."),
      &core_container_memory::Direct<core_container_memory::kGraphParams, 0, &core_container_memory::CreateMemoryGraph>);
  qo::py::DefFunction(m, "_parse_promotable_types", &core_container_memory::ParsePromotableTypes, "raw",
                      "The frozenset of MemoryType members named by the values in `raw`.");
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_store_pipeline", &core_container_memory::CreateStorePipeline,
                      "backend, graph, metrics=None, collector=None, options=None, embedder=None",
                      "The instrumented StorePipeline; reports unread options first."),
      &core_container_memory::Direct<core_container_memory::kStoreParams, 2, &core_container_memory::CreateStorePipeline>);
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_search_pipeline", &core_container_memory::CreateSearchPipeline,
                      "backend, graph, metrics=None, collector=None, options=None, embedder=None, selector=None",
                      "The instrumented SearchPipeline."),
      &core_container_memory::Direct<core_container_memory::kSearchParams, 2, &core_container_memory::CreateSearchPipeline>);
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_update_pipeline", &core_container_memory::CreateUpdatePipeline,
                      "backend, metrics=None, collector=None, options=None, embedder=None",
                      "The instrumented UpdatePipeline."),
      &core_container_memory::Direct<core_container_memory::kUpdateParams, 1, &core_container_memory::CreateUpdatePipeline>);
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_delete_pipeline", &core_container_memory::CreateDeletePipeline,
                      "backend, graph=None, metrics=None, collector=None",
                      "The instrumented DeletePipeline."),
      &core_container_memory::Direct<core_container_memory::kDeleteParams, 1, &core_container_memory::CreateDeletePipeline>);
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_archive_pipeline", &core_container_memory::CreateArchivePipeline,
                      "backend, metrics=None, collector=None",
                      "The instrumented ArchivePipeline."),
      &core_container_memory::Direct<core_container_memory::kPlainParams, 1, &core_container_memory::CreateArchivePipeline>);
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_restore_pipeline", &core_container_memory::CreateRestorePipeline,
                      "backend, metrics=None, collector=None, options=None",
                      "The instrumented RestorePipeline."),
      &core_container_memory::Direct<core_container_memory::kRestoreParams, 1, &core_container_memory::CreateRestorePipeline>);
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_feedback_pipeline", &core_container_memory::CreateFeedbackPipeline,
                      "backend, metrics=None, collector=None",
                      "The instrumented FeedbackPipeline."),
      &core_container_memory::Direct<core_container_memory::kPlainParams, 1, &core_container_memory::CreateFeedbackPipeline>);
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_consolidate_pipeline", &core_container_memory::CreateConsolidatePipeline,
                      "backend, graph, metrics=None, collector=None, options=None",
                      "The instrumented ConsolidationPipeline."),
      &core_container_memory::Direct<core_container_memory::kConsolidateParams, 2, &core_container_memory::CreateConsolidatePipeline>);
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_navigate_pipeline", &core_container_memory::CreateNavigatePipeline,
                      "backend, metrics=None, collector=None",
                      "The instrumented NavigatePipeline."),
      &core_container_memory::Direct<core_container_memory::kPlainParams, 1, &core_container_memory::CreateNavigatePipeline>);
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_runtime", &core_container_memory::CreateMemoryRuntime,
                      "backend, store, search, update, delete, archive, restore, feedback, consolidate, navigate, metrics=None, collector=None",
                      "A MemoryRuntime over a new PipelineRegistry holding the nine pipelines."),
      &core_container_memory::Direct<core_container_memory::kRuntimeParams, 10, &core_container_memory::CreateMemoryRuntime>);
  qo::py::DefFunction(m, "_derive_community_db_path", &core_container_memory::DeriveCommunityDbPath, "graph_db_path",
                      "The community store's path beside the graph database: its stem, \"_communities\" and its suffix.");
  py::object cls = py::reinterpret_borrow<py::object>(container_cls);
  py::setattr(cls, "_build_memory_backend",
              py::cpp_function(&core_container_memory::BuildMemoryBackend, py::name("_build_memory_backend"), py::is_method(cls),
                               py::sibling(py::getattr(cls, "_build_memory_backend", py::none())),
                               "Builds the container's memory backend: the configured one, else a "
                               "registered MemoryBackend service when memory.backend is \"MemoryBackend\", else a\n"
                               "new InMemoryBackend (refused when a MemoryBackend service is registered but not named)."));
  py::setattr(cls, "_build_community_store",
              py::cpp_function(&core_container_memory::BuildCommunityStore, py::name("_build_community_store"), py::is_method(cls),
                               py::sibling(py::getattr(cls, "_build_community_store", py::none())),
                               "A SqliteCommunityStore beside knowledge.options['graph_db_path'] when it is set, "
                               "else a new InMemoryCommunityStore."));
}

}  // namespace qo::mod::core
