// quarlo.runtime.reflection.interfaces.strategy: the reflection strategy contract and the record a
// strategy returns.
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::reflection::interfaces::strategy {
namespace py = pybind11;

// A plain class, not a record: three writable attributes, no comparison and no text form of its own.
struct ReflectionStrategyResult {
  // Strong references to whatever the caller passed. All three are listed in GcMembers when the
  // class is bound, so a field added here must be added there too for the garbage collector to see
  // cycles through it.
  py::object analysis_results, strategy_name, metadata;
};

}  // namespace qo::mod::runtime::reflection::interfaces::strategy

namespace qo::modules {

void BindRuntimeReflectionInterfacesStrategy(py::module_& m) {
  namespace strategy = qo::mod::runtime::reflection::interfaces::strategy;
  using strategy::ReflectionStrategyResult;
  m.doc() = "The contract of a reflection strategy, and ReflectionStrategyResult, what a strategy returns.";
  // GcMembers takes pointers to the three members, which lets Python's collector follow and break
  // reference cycles that run through a result.
  py::class_<ReflectionStrategyResult> rec(
      m, "ReflectionStrategyResult",
      "What a strategy returns: its analysis results (the list passed, shared), its name, and metadata (the\n"
      "dictionary passed when it holds an entry, otherwise a new empty one).",
      qo::py::GcMembers<ReflectionStrategyResult, &ReflectionStrategyResult::analysis_results,
                        &ReflectionStrategyResult::strategy_name, &ReflectionStrategyResult::metadata>());
  // The arguments are taken by value and moved into the record, so the objects are shared with the
  // caller and their contents are not copied.
  rec.def(py::init([](py::object analysis_results, py::object strategy_name, py::object metadata) {
            ReflectionStrategyResult r;
            r.analysis_results = std::move(analysis_results);
            r.strategy_name = std::move(strategy_name);
            // Truthiness decides, not a test for None: {"runs": 2} is kept and shared, while None
            // and an empty dictionary are both replaced by a new one. A caller who passes an empty
            // dictionary and fills it later will not see those entries here.
            r.metadata = qo::py::Truthy(metadata) ? std::move(metadata) : py::object(py::dict());
            return r;
          }),
          py::arg("analysis_results"), py::arg("strategy_name"), py::arg("metadata") = py::none());
  // Gives the Python-visible signature, which has to stay in step with the py::arg names and the
  // default above.
  qo::py::PythonInit(rec, "analysis_results, strategy_name, metadata=None",
                     "Stores the three values; nothing is checked.");
  // Assigning to an attribute replaces the reference directly and does not repeat the
  // constructor's handling of metadata, so a None assigned later stays None.
  rec.def_readwrite("analysis_results", &ReflectionStrategyResult::analysis_results);
  rec.def_readwrite("strategy_name", &ReflectionStrategyResult::strategy_name);
  rec.def_readwrite("metadata", &ReflectionStrategyResult::metadata);

  // The interface is separate from the result class: the pipeline only reads analysis_results from
  // what execute returns.
  py::object cls = qo::py::MakeAbstractClass(
      m, "ReflectionStrategyInterface",
      "Decides which analyzers run over a reflection context, how often and in what order.");
  qo::py::AbstractProperty(cls, "name", "The strategy's name.");
  qo::py::AbstractProperty(cls, "supported_types", "The ReflectionType members the strategy serves (a list).");
  // The strategy receives the analyzers as an argument and does not own them, so one strategy
  // object can serve different sets.
  qo::py::AbstractAsyncMethod(cls, "execute",
                              "self, context: ReflectionContext, analyzers: list[ReflectionAnalyzerInterface]",
                              "Runs analyzers over `context` and returns a new ReflectionStrategyResult.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
