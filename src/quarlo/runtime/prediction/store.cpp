// quarlo.runtime.prediction.store: the storage contract of the prediction ledger. PredictionStore
// is structural (any object with its members is a store; neither built-in store derives from it)
// and AbandonGuard is the callable a caller of `abandon` hands the store.
//
// Concurrency: import time only.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Builds the Python side of the store contract while the module is imported. The names from
// contracts come first, because the guard alias is made from two of them; the protocol class comes
// next, because the coroutine bodies are attached to it afterwards. An operation's parameters are
// written twice, with annotations in the protocol's member table and without them in the later
// calls, so a change to one has to be made in both. The bodies hold no storage logic and touch no
// state.
void BindRuntimePredictionStore(py::module_& m) {
  m.doc() = "The prediction store protocol and the abandon guard type.";
  qo::py::ImportNames(m, "quarlo.runtime.prediction.contracts",
                      {"Evidence", "Prediction", "PredictionStatus", "UnreadablePrediction"});
  py::handle callable = qo::py::Imported(qo::py::ImportName::kTypingCallable);
  py::handle sequence = qo::py::Imported(qo::py::ImportName::kCollectionsAbcSequence);
  // Builds what Python writes as Callable[[Prediction, Sequence[Evidence]], None]: the parameter
  // types go in a list, and that list and the result type form the two-item subscript. With None
  // as the result, a guard has no return value to refuse with, which leaves raising as its way to
  // stop an abandonment.
  py::list params;
  params.append(m.attr("Prediction"));
  params.append(sequence[m.attr("Evidence")]);
  m.attr("AbandonGuard") = callable[py::make_tuple(params, py::none())];
  // The two entries with nullptr in the signature's place are plain data members; those with a
  // signature are operations.
  qo::py::MakeProtocol(
      m, "PredictionStore",
      "What the prediction runtime needs of a store. Structural: a store satisfies it by having these members.\n"
      "Every operation taking `tenant` works inside the one namespace resolve_tenant gives for it; each is atomic\n"
      "with respect to the store's other operations.",
      {{"durable", nullptr, false,
        "True when what the store holds outlives the process; the runtime bounds prediction horizons on a store "
        "that is not durable (or lacks the flag)."},
       {"supports_calibration_persistence", nullptr, false, "Whether the store keeps calibration data."},
       {"put", "self, prediction, *, tenant: str | None = None"},
       {"get", "self, id: str, *, tenant: str | None = None"},
       {"list_by_status", "self, status=None, *, limit: int | None = None, tenant: str | None = None"},
       {"abandon", "self, id: str, *, reason: str, guard, tenant: str | None = None"},
       {"list_due", "self, before, *, limit: int | None = None, tenant: str | None = None"},
       {"append_evidence", "self, id: str, evidence, *, tenant: str | None = None"},
       {"list_evidence",
        "self, id: str, *, after_seq: int | None = None, limit: int | None = None, tenant: str | None = None"},
       {"namespaces", "self"}});
  // The operations are coroutines, as every store's are: their bodies do nothing and answer None.
  py::object store = m.attr("PredictionStore");
  // The argument count includes self and the keyword-only parameters. For put that is self,
  // prediction and tenant, so none3; for abandon it is self, id, reason, guard and tenant, so
  // none5. A parameter added to a signature below needs the body with one more argument.
  auto none3 = [](py::object, py::object, py::object) { return py::none(); };
  auto none4 = [](py::object, py::object, py::object, py::object) { return py::none(); };
  auto none5 = [](py::object, py::object, py::object, py::object, py::object) { return py::none(); };
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  DefAsyncImmediate(store, "put", MakeFast("put", none3), "self, prediction, *, tenant=None",
                    "Files the prediction under its id in the tenant's namespace.");
  DefAsyncImmediate(store, "get", MakeFast("get", none3), "self, id, *, tenant=None",
                    "The prediction filed under id, or None.");
  DefAsyncImmediate(store, "list_by_status", MakeFast("list_by_status", none4),
                    "self, status=None, *, limit=None, tenant=None", "Predictions by the stored abandonment mark.");
  DefAsyncImmediate(store, "abandon", MakeFast("abandon", none5), "self, id, *, reason, guard, tenant=None",
                    "Withdraws the prediction under the guard's decision, atomically.");
  DefAsyncImmediate(store, "list_due", MakeFast("list_due", none4), "self, before, *, limit=None, tenant=None",
                    "Open predictions whose horizon has come by `before`.");
  DefAsyncImmediate(store, "append_evidence", MakeFast("append_evidence", none4),
                    "self, id, evidence, *, tenant=None", "Appends evidence; answers its seq.");
  DefAsyncImmediate(store, "list_evidence", MakeFast("list_evidence", none5),
                    "self, id, *, after_seq=None, limit=None, tenant=None", "The prediction's evidence in seq order.");
  // Takes no tenant, since its answer spans the namespaces; hence the one-argument body of its
  // own.
  DefAsyncImmediate(store, "namespaces", MakeFast("namespaces", [](py::object) { return py::none(); }), "self",
                    "The namespaces holding at least one prediction.");
  // The names imported from contracts stay readable on the module but are left out of a star
  // import.
  m.attr("__all__") = py::list(py::make_tuple("AbandonGuard", "PredictionStore"));
}

}  // namespace qo::modules
