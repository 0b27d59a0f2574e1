// quarlo.core.container, memory side: the bindings of the option split, component selection,
// pipeline factories, runtime assembly, graph and feedback adapters, the unread-option report and
// the builders, and the direct calls the provider tree makes of the factories. Each of those parts
// has a file of its own beside this one (a .cpp with its .hpp):
//   container_memory.cpp          the bindings, and the factories as the provider tree calls them
//   container_memory_options      the option split between pipeline and backend, the class paths a
//                                 configuration may name, the report of unread option keys
//   container_memory_components   component selection (embedder, strategy, reranker, planner,
//                                 summarizer, PII detector, selection gate), metrics, instrumenting
//   container_memory_factories    the default backend, the graph and its record source, the
//                                 feedback store, the nine pipelines, the runtime assembly
//   container_memory_builders     the container's builders of the memory backend and community store
//   container_memory_common       what the parts share: the logger, options as a dict, sorted name
//                                 lists, the constructor calls
#include "quarlo/core/container_memory.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bridge/async.hpp"
#include "bridge/class.hpp"
#include "bridge/names.hpp"
#include "bridge/values.hpp"
#include "quarlo/core/container_memory_builders.hpp"
#include "quarlo/core/container_memory_components.hpp"
#include "quarlo/core/container_memory_factories.hpp"
#include "quarlo/core/container_memory_options.hpp"
#include "quarlo/core/container_tree.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------------------------
// The factories as the provider tree calls them (see RegisterDirectFactory): the inputs bound to
// the parameters by position, then by name, as the Python signature would bind them.

// Binds `args` and `kwargs` to the parameters `names`, of which the first `required` have no
// default (the others default to None). False, with nothing raised, when they do not fit: too
// many positional inputs, a required one missing, or a keyword naming no free parameter.
template <std::size_t N>
bool BindInputs(PyObject* args, PyObject* kwargs, const char* const (&names)[N], std::size_t required,
                py::object (&out)[N]) {
  // A null `args` counts as zero positional inputs, just as a null `kwargs` below counts as an
  // empty dict, so the caller may pass null for either one.
  std::size_t nargs = args != nullptr ? static_cast<std::size_t>(PyTuple_GET_SIZE(args)) : 0;
  // This check also keeps the next loop inside `out`, which has exactly N slots. With the three
  // names of kPlainParams, a fourth positional input ends here.
  if (nargs > N) return false;
  // PyTuple_GET_ITEM lends its reference, so each slot takes one of its own and the input stays
  // alive for as long as `out` holds it.
  for (std::size_t i = 0; i < nargs; ++i) out[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(args, i));
  // Counts the keywords that filled a parameter. Comparing it with the size of `kwargs` at the end
  // finds unknown and duplicate keywords without walking the dict.
  Py_ssize_t found = 0;
  // Starts after the positional inputs, so a parameter already filled by position is never looked
  // up by name. For kStoreParams with (backend, graph) and options=x, it visits metrics,
  // collector, options and embedder; only options is found, the other three become None, and 1 ==
  // 1 accepts the call.
  for (std::size_t i = nargs; i < N; ++i) {
    // PyDict_GetItemWithError returns a borrowed reference, or null both for an absent key and for
    // a failed lookup. Only the error indicator tells the two apart.
    PyObject* value = kwargs != nullptr ? PyDict_GetItemWithError(kwargs, qo::py::Name(names[i])) : nullptr;
    // Without this check a failed lookup would pass for an absent key: the parameter would get
    // None, or the call would be turned down, with a Python exception still pending.
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    // A keyword given as None arrives here as a non-null pointer, so it counts as found and
    // satisfies even a required parameter.
    if (value != nullptr) {
      out[i] = py::reinterpret_borrow<py::object>(value);
      ++found;
    } else if (i < required) {
      // Slots filled so far keep their references; the caller has to discard `out` after a false
      // result rather than read it.
      return false;
    } else {
      // Every slot has to hold a real object once binding succeeds. A slot left alone would be a
      // null py::object, which a factory cannot treat as Python's None.
      out[i] = py::none();
    }
  }
  // Any keyword not consumed makes the counts differ. With backend given both by position and by
  // name, the loop skips its name, so `found` is 0 against a dict of size 1 and the result is
  // false. A misspelt keyword ends the same way.
  return found == (kwargs != nullptr ? PyDict_GET_SIZE(kwargs) : 0);
}

// The tree's entry for the factory `Fn` with the parameters `Names`, of which the first `Required`
// have no default.
template <const auto& Names, std::size_t Required, auto Fn, std::size_t... I>
py::object CallBound(PyObject* args, PyObject* kwargs, std::index_sequence<I...>) {
  // One slot for each name. The length has to equal that of Names, since BindInputs deduces a
  // single N from both arrays. C++ has no arrays of length zero, so a factory without parameters
  // goes through DirectNoInputs instead.
  py::object in[sizeof...(I)];
  // An empty py::object, with no Python error set, means that the inputs did not fit. It differs
  // from a factory's None, which is a non-null object, so a caller must test the pointer before
  // using the result.
  if (!BindInputs(args, kwargs, Names, Required, in)) return py::object();
  // Expands to Fn(in[0], in[1], ...), so names[i] must describe the factory's parameter i. The
  // inputs all have the type py::object, so the compiler does not notice two names listed in the
  // wrong order; the factory would just receive swapped values.
  return Fn(in[I]...);
}

// Names, Required and Fn are template arguments, so each factory gets its own plain function, all
// with the same (args, kwargs) signature and no captured state. That lets a bare function pointer
// be handed to RegisterDirectFactory.
template <const auto& Names, std::size_t Required, auto Fn>
py::object Direct(PyObject* args, PyObject* kwargs) {
  // The index sequence comes from the length of the name array, so adding a parameter means
  // extending the array and the factory, with no count to maintain here. Required still has to be
  // checked by hand.
  return CallBound<Names, Required, Fn>(args, kwargs, std::make_index_sequence<std::size(Names)>());
}

// The two factories without parameters.
template <auto Fn>
py::object DirectNoInputs(PyObject* args, PyObject* kwargs) {
  // Null and empty containers are treated alike. A single input of either kind gives the empty
  // object, the same "does not fit" result as CallBound.
  bool none = (args == nullptr || PyTuple_GET_SIZE(args) == 0) && (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0);
  return none ? Fn() : py::object();
}

// Each array lists its factory's parameters in the order the factory takes them, required ones
// first, since BindInputs knows only the length of that prefix. Names and order must also agree
// with the signature string given to DefFunction below, or the Python call and the direct call
// would bind the same inputs differently.
constexpr const char* kGraphParams[] = {"backend"};
constexpr const char* kEmbedderParams[] = {"options"};
constexpr const char* kStoreParams[] = {"backend", "graph", "metrics", "collector", "options", "embedder"};
// The store pipeline's list with selector added at the end, so the first six positions mean the
// same in both.
constexpr const char* kSearchParams[] = {"backend", "graph", "metrics", "collector", "options", "embedder", "selector"};
constexpr const char* kUpdateParams[] = {"backend", "metrics", "collector", "options", "embedder"};
// Here graph is optional, unlike in the store, search and consolidate lists: the registration
// below requires only the first name.
constexpr const char* kDeleteParams[] = {"backend", "graph", "metrics", "collector"};
// One list serves three registrations, so a parameter added for one of these factories needs a
// separate array, or the other two would receive an extra argument.
constexpr const char* kPlainParams[] = {"backend", "metrics", "collector"};  // archive, feedback, navigate
constexpr const char* kRestoreParams[] = {"backend", "metrics", "collector", "options"};
constexpr const char* kConsolidateParams[] = {"backend", "graph", "metrics", "collector", "options"};
// Twelve names, of which the registration requires ten: the backend and the nine pipelines. Only
// metrics and collector may be left out.
constexpr const char* kRuntimeParams[] = {"backend", "store",   "search",      "update",   "delete",  "archive",
                                          "restore", "feedback", "consolidate", "navigate", "metrics", "collector"};

}  // namespace
}  // namespace qo::mod::core::container_memory

namespace qo::mod::core {

// Fills two targets: the module `m` receives the constants, the two helper classes and the
// functions, while the class `container_cls` receives two builder methods. The class must
// therefore exist before this call.
void BindContainerMemory(py::module_& m, py::handle container_cls) {
  namespace core_container_memory = ::qo::mod::core::container_memory;

  m.attr("MEMORY_PIPELINE_OPTIONS") = core_container_memory::PipelineOptions();
  // Gathered in a list first and frozen into a tuple afterwards, so Python code sees an immutable
  // sequence in the order of kConsolidationKeys.
  py::list consolidation;
  for (const char* key : core_container_memory::kConsolidationKeys) consolidation.append(py::str(key));
  m.attr("_CONSOLIDATION_OPTION_KEYS") = py::tuple(consolidation);
  m.attr("_WARNED_UNREAD_OPTIONS") = core_container_memory::Warned();
  m.attr("_DEFAULT_CROSS_ENCODER_MODEL") = core_container_memory::kDefaultCrossEncoderModel;

  // pybind11 can turn a RecordSource into a Python object only after this registration has run, so
  // it has to come before any call that hands one out.
  py::class_<core_container_memory::RecordSource> source(m, "_RecordSource",
                                     "The memory graph's record source over one backend: an async callable of "
                                     "`tenant` giving that tenant's stored records (relationship_entries when the "
                                     "backend has it, else entries).",
                                     qo::py::GcMembers<core_container_memory::RecordSource, &core_container_memory::RecordSource::backend>());
  // Made from Python, a source starts with None as its backend, and since `_backend` has no setter
  // it stays that way from Python's side. A source over a real backend has to be built in C++.
  source.def(py::init([] { return core_container_memory::RecordSource{py::none()}; }));
  source.def_property_readonly("_backend", [](const core_container_memory::RecordSource& s) { return s.backend; });
  qo::py::DefAsync(source, "__call__", &core_container_memory::LoadRecords, "self, tenant",
                   "The tenant's records from the backend, unchanged.");

  py::class_<core_container_memory::BackendFeedbackStore> store(
      m, "_BackendFeedbackStore",
      "The feedback store of the feedback pipeline over a backend that keeps "
      "feedback: put and list forward to put_feedback and list_feedback.",
      qo::py::GcMembers<core_container_memory::BackendFeedbackStore, &core_container_memory::BackendFeedbackStore::backend>());
  // Unlike the record source, this class takes its backend from Python. Any object is accepted
  // without inspection, so it is up to the caller to pass one that offers put_feedback and
  // list_feedback.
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

  // Each such pair offers one C++ factory by two routes: the Python function that DefFunction
  // creates from the signature string, and the direct entry that takes raw args and kwargs.
  // Functions bound below without RegisterDirectFactory have only the first route.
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
  // Required is 1 because `options` has no default in the signature string. Called with no input,
  // the direct entry returns the empty object instead of assuming None.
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
  // Required is 0, so a direct call without inputs binds `backend` to None, matching the default
  // in the signature string.
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_graph", &core_container_memory::CreateMemoryGraph, "backend=None",
                      "A MemoryGraph; with a backend, one whose record source reads that backend."),
      &core_container_memory::Direct<core_container_memory::kGraphParams, 0, &core_container_memory::CreateMemoryGraph>);
  qo::py::DefFunction(m, "_parse_promotable_types", &core_container_memory::ParsePromotableTypes, "raw",
                      "The frozenset of MemoryType members named by the values in `raw`.");
  // Required is 2 for backend and graph; the four names after them default to None. This number
  // has to change together with the "=None" defaults in the string.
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
  // Required is 1 although graph stands second: the signature string gives it a default, so a
  // direct call with the backend alone passes None as the graph.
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
  // With twelve parameters of one type, order matters most here: the array, the string and
  // CreateMemoryRuntime must list the pipelines in the same sequence.
  RegisterDirectFactory(
    qo::py::DefFunction(m, "_create_memory_runtime", &core_container_memory::CreateMemoryRuntime,
                      "backend, store, search, update, delete, archive, restore, feedback, consolidate, navigate, metrics=None, collector=None",
                      "A MemoryRuntime over a new PipelineRegistry holding the nine pipelines."),
      &core_container_memory::Direct<core_container_memory::kRuntimeParams, 10, &core_container_memory::CreateMemoryRuntime>);
  qo::py::DefFunction(m, "_derive_community_db_path", &core_container_memory::DeriveCommunityDbPath, "graph_db_path",
                      "The community store's path beside the graph database: its stem, \"_communities\" and its suffix.");
  // Takes a reference of its own, so the class stays alive while its two methods are attached.
  py::object cls = py::reinterpret_borrow<py::object>(container_cls);
  // Does by hand what py::class_::def does, since the container arrives as a plain handle.
  // is_method makes the function bind to an instance, which then becomes the first argument, and
  // sibling gives pybind11 any function already under that name. The py::none() default keeps
  // getattr from raising when the class has no such attribute yet.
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
                               "else a new InMemoryCommunityStore; ConfigValidationError for a knowledge "
                               "option key that nothing reads."));
}

}  // namespace qo::mod::core
