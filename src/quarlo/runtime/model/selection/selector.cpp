// quarlo.runtime.model.selection.selector: the ModelSelector interface and the SelectedModel record.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::model::selection::selector {
namespace py = pybind11;

// Defines what a selector must offer and what it hands back. The record carries the chosen model,
// its score and the selector's name as Python objects, and the abstract class declares an
// asynchronous select that produces such a record and a name property that fills its strategy.
struct SelectedModel {
  py::object model, score, strategy;
};

}  // namespace qo::mod::runtime::model::selection::selector

namespace qo::modules {

void BindRuntimeModelSelectionSelector(py::module_& m) {
  using qo::mod::runtime::model::selection::selector::SelectedModel;
  m.doc() = "The model selector interface and the record a selector returns.";
  // Only model has no default; a record built from a model alone gets score 0.0 and strategy
  // "default".
  qo::py::Record<SelectedModel>(m, "SelectedModel", "The model a selector chose, its score and the selector's name.")
      .field("model", &SelectedModel::model)
      .field("score", &SelectedModel::score, py::float_(0.0)).number()
      .field("strategy", &SelectedModel::strategy, py::str("default"));
  py::object cls = qo::py::MakeAbstractClass(
      m, "ModelSelector", "Chooses the model that serves a request among the candidates offered: select and name.");
  qo::py::AbstractAsyncMethod(cls, "select", "self, capability, candidates, request, context=None",
                              "The SelectedModel for `request` among `candidates`; raises NoModelAvailableError when "
                              "none can serve it.");
  qo::py::AbstractProperty(cls, "name", "The selector's name, carried in SelectedModel.strategy.");
  // Comes last, after both abstract members have been declared on the class.
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
