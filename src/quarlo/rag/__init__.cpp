// quarlo.rag: the package binds the grounding rules' public names and serves the deprecated simple
// pipeline's two names lazily, so that its deprecation warning is issued only when an application
// reaches for them.
//
// Concurrency: import time and attribute look-ups on the thread holding the GIL.
#include "bridge/owned_items.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::rag::package {

namespace py = pybind11;

namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // the package, which keeps the names it served

// _LAZY_PIPELINE_ATTRS: the names __getattr__ serves, made on first use and kept.
py::handle LazyNames() {
  return qo::py::Once([] {
    py::set made;
    qo::py::SetAdd(made, py::str("RAGResult"));
    qo::py::SetAdd(made, py::str("DefaultRAGPipeline"));
    return made;
  });
}

py::object GetAttr(py::handle name) {
  int lazy = PySet_Contains(LazyNames().ptr(), name.ptr());
  if (lazy < 0) throw py::error_already_set();
  // The two names of the deprecated pipeline, from the import table (which loads the module, and so
  // issues its deprecation warning, on first use).
  if (lazy == 1 && (qo::py::IsText(name, "DefaultRAGPipeline") || qo::py::IsText(name, "RAGResult"))) {
    bool result = qo::py::IsText(name, "RAGResult");
    py::object value = py::reinterpret_borrow<py::object>(qo::py::Imported(
        result ? qo::py::ImportName::kRagPipelineRAGResult : qo::py::ImportName::kRagPipelineDefaultRAGPipeline));
    g_globals.Put(result ? "RAGResult" : "DefaultRAGPipeline", value);
    return value;
  }
  qo::py::RaiseBuiltin(PyExc_AttributeError, "module " + qo::py::Repr(g_globals.Get("__name__")) + " has no attribute " +
                                                 qo::py::Repr(name));
}

}  // namespace

void Bind(py::module_& m) {
  m.doc() = "Retrieval-augmented generation: the grounding rules, and the deprecated simple pipeline served lazily.\n"
            "The orchestrator and the building blocks are imported from their own modules.";
  qo::py::ImportNames(m, "quarlo.rag.grounding", {"REFUSAL_MARKER", "GroundingPolicy", "GroundingReport"});
  qo::py::SetExports(m, {"DefaultRAGPipeline", "RAGResult", "GroundingPolicy", "GroundingReport", "REFUSAL_MARKER"});
  m.attr("_LAZY_PIPELINE_ATTRS") = LazyNames();
  g_globals.Set(m);
  qo::py::DefFunction(m, "__getattr__", [](py::handle name) { return GetAttr(name); }, "name: str",
                      "Serves DefaultRAGPipeline and RAGResult from quarlo.rag.pipeline on first use.");
}

}  // namespace qo::mod::rag::package

namespace qo::modules {
void BindRag(pybind11::module_& m) { qo::mod::rag::package::Bind(m); }
}  // namespace qo::modules
