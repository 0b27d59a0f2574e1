// quarlo.runtime.knowledge.policies.retrieval: the immutable retrieval settings (FusionConfig,
// RerankConfig, RetrievalPolicy) and the default, fast and thorough presets.
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::knowledge::policies::retrieval {

namespace py = pybind11;

namespace {

// Filled by position in Fusion below; a new member needs a value there and a field in Bind.
struct FusionConfig {
  py::object strategy, rrf_k, weights;
};
// Filled by position in Rerank below, in the order switch, reranker name, cut.
struct RerankConfig {
  py::object enabled, strategy, top_k;
};
// Policy lists the sixteen values in exactly this order. The members share one type, so a swap of,
// say, budget and max_chunks would compile and give a wrong policy.
struct RetrievalPolicy {
  py::object default_strategy, fallback_strategies, enable_multi_strategy, similarity_threshold, max_chunks,
      over_retrieval_factor, fusion, rerank, budget, max_chunks_per_source, source_filters, timeout_ms, retry_count,
      circuit_breaker_enabled, cache_enabled, cache_ttl;
};

// Each call makes its own weights dict, empty even for "weighted", so no weights by strategy name
// come with a preset.
py::object Fusion(const char* strategy) {
  return qo::py::NewInstance(FusionConfig{py::str(strategy), py::int_(60), py::dict()});
}
py::object Rerank(bool enabled, const char* strategy) {
  return qo::py::NewInstance(RerankConfig{py::bool_(enabled), py::str(strategy), py::int_(10)});
}
// Returns a new list on every call. Freezing a record stops its fields from being reassigned but
// not a list inside it from being edited, so a shared list would carry one policy's edit into the
// others.
py::list Fallbacks() {
  py::list l;
  l.append("semantic");
  l.append("keyword");
  return l;
}

// The parameters are what sets the presets apart; the other values are the same for all three,
// such as the threshold 0.5, 10 chunks and 5 per source. They repeat the field defaults in Bind,
// and a change has to be made in both places to keep them equal.
py::object Policy(const char* strategy, bool multi, py::object fusion, py::object rerank, int budget, double timeout) {
  return qo::py::NewInstance(RetrievalPolicy{
      py::str(strategy), Fallbacks(), py::bool_(multi), py::float_(0.5), py::int_(10), py::float_(2.0),
      std::move(fusion), std::move(rerank), py::int_(budget), py::int_(5), py::dict(), py::float_(timeout),
      py::int_(2), py::bool_(true), py::bool_(true), py::float_(300.0)});
}

void Bind(py::module_& m) {
  m.doc() = "Retrieval policy records and presets: FusionConfig, RerankConfig, RetrievalPolicy,\n"
            "RETRIEVAL_POLICY_DEFAULT, RETRIEVAL_POLICY_FAST, RETRIEVAL_POLICY_THOROUGH.";
  // The scalar defaults can be shared between records because they cannot be changed in place; the
  // weights dict can, so each record gets a new one.
  qo::py::Record<FusionConfig>(m, "FusionConfig", "How the ranked lists of several strategies are merged (immutable).")
      .field("strategy", &FusionConfig::strategy, py::object(py::str("rrf")),
             "How the lists are merged: \"rrf\" (reciprocal rank fusion, the default) or \"weighted\".")
      .field("rrf_k", &FusionConfig::rrf_k, py::object(py::int_(60)),
             "The constant k of reciprocal rank fusion.")
      .field("weights", &FusionConfig::weights, qo::py::kNewDict,
             "Weights by strategy name for weighted fusion (a new dict for each record).")
      .frozen();
  // The defaults equal what Rerank(true, "rrf") builds, so a RerankConfig made without arguments
  // matches the one inside a default policy.
  qo::py::Record<RerankConfig>(m, "RerankConfig", "Second-stage reranking of the fused candidates (immutable).")
      .field("enabled", &RerankConfig::enabled, py::object(py::bool_(true)),
             "Whether the fused candidates are reranked.")
      .field("strategy", &RerankConfig::strategy, py::object(py::str("rrf")),
             "The registered reranker to use by name (\"rrf\" or \"cross_encoder\").")
      .field("top_k", &RerankConfig::top_k, py::object(py::int_(10)),
             "A reranking cut, carried as given: no search reads it.")
      .frozen();
  // Looks at the cut after construction and throws the result away, leaving the field as given.
  // The reranker name is not checked here, so a misspelt one is accepted at this point.
  qo::mod::time_checks::CheckTimesAfterInit<RerankConfig>(m, "RerankConfig", [](const RerankConfig& r) {
    qo::py::CheckCount(r.top_k, "RerankConfig top_k", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  using P = RetrievalPolicy;
  // Kept in a variable because the check further down is attached to the class object this record
  // creates.
  qo::py::Record<P> policy(m, "RetrievalPolicy",
                           "The whole retrieval policy (immutable; values are not validated, but for NaN times and "
                           "counts, refused with ValueError).");
  // The list, the fusion and the rerank defaults come from factories, so they are built for each
  // new record and not once at import. Passing a ready object as default would make all records
  // share it.
  policy.field("default_strategy", &P::default_strategy, py::object(py::str("hybrid")),
             "The retrieval strategy tried first (\"hybrid\" by default).")
      .field("fallback_strategies", &P::fallback_strategies, qo::py::Factory([] { return Fallbacks(); }),
             "The strategies tried in order when the default one fails (a new [\"semantic\", \"keyword\"] by default).")
      .field("enable_multi_strategy", &P::enable_multi_strategy, py::object(py::bool_(false)),
             "Whether the default and fallback strategies run together and their results are fused.")
      .field("similarity_threshold", &P::similarity_threshold, py::object(py::float_(0.5)),
             "The least similarity a candidate chunk needs.")
      .field("max_chunks", &P::max_chunks, py::object(py::int_(10)),
             "How many chunks a retrieval plan asks for.")
      .field("over_retrieval_factor", &P::over_retrieval_factor, py::object(py::float_(2.0)),
             "Carried as given: no search reads it (every retrieval fetches twice its chunk cap).")
      .field("fusion", &P::fusion, qo::py::Factory([] { return Fusion("rrf"); }),
             "The FusionConfig that merges the strategies' lists.")
      .field("rerank", &P::rerank, qo::py::Factory([] { return Rerank(true, "rrf"); }),
             "The RerankConfig of the second-stage reranking.")
      .field("budget", &P::budget, py::object(py::int_(4000)),
             "The token budget of the retrieved context.")
      .field("max_chunks_per_source", &P::max_chunks_per_source, py::object(py::int_(5)),
             "The most chunks taken from one source.")
      .field("source_filters", &P::source_filters, qo::py::kNewDict,
             "Carried as given: no search reads it (a new dict for each record).")
      .field("timeout_ms", &P::timeout_ms, py::object(py::float_(30000.0)),
             "The time-out of one strategy attempt, in milliseconds.")
      .field("retry_count", &P::retry_count, py::object(py::int_(2)),
             "Carried as given: no search reads it.")
      .field("circuit_breaker_enabled", &P::circuit_breaker_enabled, py::object(py::bool_(true)),
             "Whether each strategy attempt runs behind a circuit breaker.")
      .field("cache_enabled", &P::cache_enabled, py::object(py::bool_(true)),
             "Carried as given: no search reads it.")
      .field("cache_ttl", &P::cache_ttl, py::object(py::float_(300.0)),
             "Carried as given: no search reads it.")
      .frozen();
  // Runs after the record's fields are set, on two times and three counts. The values read are
  // discarded, so an int time-out stays an int. A field is checked just when it has its own line
  // here, so a new time or count needs one.
  qo::mod::time_checks::CheckTimesAfterInit(policy.cls(), "RetrievalPolicy", [](const P& p) {
    qo::py::ReadTime(p.timeout_ms, "RetrievalPolicy timeout_ms", qo::py::kKeptAsGiven);
    qo::py::ReadTime(p.cache_ttl, "RetrievalPolicy cache_ttl", qo::py::kKeptAsGiven);
    qo::py::CheckCount(p.max_chunks, "RetrievalPolicy max_chunks", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(p.max_chunks_per_source, "RetrievalPolicy max_chunks_per_source", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(p.budget, "RetrievalPolicy budget", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // Built after the three classes are registered, since each preset contains an instance of all of
  // them. This one repeats the field defaults, so it holds the same values as a RetrievalPolicy
  // made without arguments.
  m.attr("RETRIEVAL_POLICY_DEFAULT") = Policy("hybrid", false, Fusion("rrf"), Rerank(true, "rrf"), 4000, 30000.0);
  // Trades quality for speed: keyword search first, no reranking, half the default token budget
  // and 5 seconds in place of 30. The fallback list is still the common one, "semantic" then
  // "keyword".
  m.attr("RETRIEVAL_POLICY_FAST") = Policy("keyword", false, Fusion("rrf"), Rerank(false, "rrf"), 2000, 5000.0);
  // Runs the strategies together with weighted fusion and a cross-encoder, so it gets twice the
  // default budget and twice the time-out, 60 seconds.
  m.attr("RETRIEVAL_POLICY_THOROUGH") =
      Policy("hybrid", true, Fusion("weighted"), Rerank(true, "cross_encoder"), 8000, 60000.0);
  m.attr("__all__") = py::list(py::make_tuple("FusionConfig", "RerankConfig", "RetrievalPolicy", "RETRIEVAL_POLICY_DEFAULT",
                                              "RETRIEVAL_POLICY_FAST", "RETRIEVAL_POLICY_THOROUGH"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::policies::retrieval

namespace qo::modules {
void BindRuntimeKnowledgePoliciesRetrieval(pybind11::module_& m) {
  qo::mod::runtime::knowledge::policies::retrieval::Bind(m);
}
}  // namespace qo::modules
