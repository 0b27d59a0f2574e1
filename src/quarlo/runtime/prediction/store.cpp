// quarlo.runtime.prediction.store: the storage contract of the prediction ledger. PredictionStore
// is structural (any object with its members is a store; neither built-in store derives from it)
// and AbandonGuard is the callable a caller of `abandon` hands the store.
//
// Concurrency: import time only.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimePredictionStore(py::module_& m) {
  m.doc() = "The prediction store protocol and the abandon guard type.";
  py::module_ contracts = py::module_::import("quarlo.runtime.prediction.contracts");
  for (const char* name : {"Evidence", "Prediction", "PredictionStatus", "UnreadablePrediction"}) {
    m.attr(name) = contracts.attr(name);
  }
  py::handle callable = qo::py::ImportAttr("typing", "Callable");
  py::handle sequence = qo::py::ImportAttr("collections.abc", "Sequence");
  py::list params;
  params.append(contracts.attr("Prediction"));
  params.append(sequence[contracts.attr("Evidence")]);
  m.attr("AbandonGuard") = callable[py::make_tuple(params, py::none())];
  qo::py::MakeProtocol(
      m, "PredictionStore",
      "What the prediction runtime needs of a store. Structural: a store satisfies it by having these members.\n"
      "Every operation taking `tenant` works inside the one namespace resolve_tenant gives for it; each is atomic\n"
      "with respect to the store's other operations.",
      {{"durable"},
       {"supports_calibration_persistence"},
       {"put", "self, prediction, *, tenant: str | None = None"},
       {"get", "self, id: str, *, tenant: str | None = None"},
       {"list_by_status", "self, status=None, *, limit: int | None = None, tenant: str | None = None"},
       {"abandon", "self, id: str, *, reason: str, guard, tenant: str | None = None"},
       {"list_due", "self, before, *, limit: int | None = None, tenant: str | None = None"},
       {"append_evidence", "self, id: str, evidence, *, tenant: str | None = None"},
       {"list_evidence",
        "self, id: str, *, after_seq: int | None = None, limit: int | None = None, tenant: str | None = None"},
       {"namespaces", "self"}});
  m.attr("__all__") = py::list(py::make_tuple("AbandonGuard", "PredictionStore"));
}

}  // namespace qo::modules
