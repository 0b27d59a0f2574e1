// quarlo.runtime.planning.retrieval.policy: a caller's constraints on the providers of a retrieval
// plan.
#include "quarlo/runtime/planning/retrieval/policy.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::planning::retrieval::policy {
namespace py = pybind11;
namespace {
// Registers a record whose fields all have defaults, so the class can be called with no arguments,
// as the rule planner does when it is given None for a policy. A check of max_providers then runs
// on the finished record.
void Bind(py::module_& m) {
  m.doc() = "The source selection policy: SourceSelectionPolicy.";
  using P = SourceSelectionPolicy;
  qo::py::Record<P>(m, "SourceSelectionPolicy",
                    "Which retrieval providers a plan may use (allowed, blocked, at most max_providers) and how many "
                    "results each returns. provider_weights and min_score are read by no planner.")
      .field("allowed_providers", &P::allowed_providers, qo::py::kNone)
      .field("blocked_providers", &P::blocked_providers, qo::py::kNone)
      .field("provider_weights", &P::provider_weights, qo::py::kNewDict)
      .field("min_score", &P::min_score, py::object(py::float_(0.0)))
      .field("max_providers", &P::max_providers, py::object(py::int_(3)))
      .field("provider_top_k", &P::provider_top_k, qo::py::kNewDict);
  // Negative counts pass because of kNoFloor: in the rule planner, -1 becomes the slice end and
  // drops the last of three candidates, leaving two. The check belongs to construction; the
  // planner reads the count again for values assigned later.
  qo::mod::time_checks::CheckTimesAfterInit<P>(m, "SourceSelectionPolicy", [](const P& p) {
    qo::py::CheckCount(p.max_providers, "SourceSelectionPolicy max_providers", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  m.attr("__all__") = py::list(py::make_tuple("SourceSelectionPolicy"));
}
}  // namespace
}  // namespace qo::mod::runtime::planning::retrieval::policy

namespace qo::modules {
void BindRuntimePlanningRetrievalPolicy(pybind11::module_& m) {
  qo::mod::runtime::planning::retrieval::policy::Bind(m);
}
}  // namespace qo::modules
