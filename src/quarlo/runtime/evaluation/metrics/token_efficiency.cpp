// quarlo.runtime.evaluation.metrics.token_efficiency: TokenEfficiencyMetric.
#include "quarlo/runtime/evaluation/metrics/metric_rules.hpp"

namespace qo::mod::runtime::evaluation::metrics::token_efficiency {
namespace py = pybind11;
namespace {

// A context without a token count falls back to 0 and so scores 1.0, like a run that used none.
// The fallback is an int to match a count; LimitScore still returns a float.
py::object Value(py::handle context) {
  return rules::MetadataValue(context, "tokens", py::int_(0));
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::metrics::token_efficiency

namespace qo::modules {

void BindRuntimeEvaluationMetricsTokenEfficiency(py::module_& m) {
  namespace metrics = qo::mod::runtime::evaluation::metrics;
  m.doc() = "TokenEfficiencyMetric: 1.0 for no tokens, falling linearly to 0.0 at the limit.";
  // With this default 25000 tokens score 1.0 - 25000 / 100000 = 0.75.
  m.attr("_DEFAULT_MAX_TOKENS") = py::int_(100000);
  // Tag 2 does more than keep the type distinct: it selects the CheckCount branch in
  // BindLimitedMetric's constructor, while any other tag has its limit checked by ReadTime.
  metrics::rules::BindLimitedMetric<2>(m, "TokenEfficiencyMetric", "1.0 for no tokens, falling linearly to 0.0 at the limit: the context's metadata[\"tokens\"] (0 when absent)\nagainst max_tokens (default 100000).", "token_efficiency", "max_tokens", m.attr("_DEFAULT_MAX_TOKENS"), "_max_tokens",
                                  &metrics::token_efficiency::Value, "1.0 when the token count is <= 0, else max(0.0, 1.0 - tokens / max_tokens). Never suspends.");
}

}  // namespace qo::modules
