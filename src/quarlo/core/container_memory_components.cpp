/*
 * Builds the parts of the memory pipelines that the memory options choose by name, flag or path,
 * and wraps a finished pipeline with metrics. The resolvers look up their option and return a
 * Python object, or None where the part is optional and not asked for; a name that matches no
 * known choice raises a ValueError listing the valid ones. The embedder has to be resolved first,
 * because its result is an argument of the strategy and reranker resolvers. Nothing is cached
 * here, so a second call constructs a second component.
 */
#include "quarlo/core/container_memory_components.hpp"

#include <string>

#include "bridge/names.hpp"
#include "bridge/values.hpp"
#include "quarlo/core/container_memory_common.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::IsText;
using qo::py::Truthy;

// ---------------------------------------------------------------------------------------------
// Component selection.

py::object ResolveEmbedder(py::object options) {
  py::dict o = Readable(options);
  py::object choice = qo::py::DictItem(o, "embedder");
  if (!choice || choice.is_none()) return py::none();
  if (IsText(choice, "tfidf")) return CallKw(Imported(ImportName::kTFIDFEmbedding), {});
  if (IsText(choice, "sentence_transformer")) {
    // The key embedding_model is shared by three embedders, each with its own default. A name left
    // in the options after a change of embedder therefore goes to the new class as it stands.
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

// 'keyword' returns before the embedder is looked at, so it works with None. The other three only
// pick a class and then share one check and one constructor call: 'rrf' with an embedder of None
// selects kRRFStrategy, then raises "memory strategy 'rrf' needs an embedder".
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
    // Raised ahead of the embedder check, so a misspelt strategy is reported as unknown even when
    // no embedder is set either.
    RaiseValue("Unknown memory strategy " + qo::py::Repr(choice) + kDash +
               "valid options: 'keyword', 'semantic', 'hybrid', 'rrf'.");
  }
  if (embedder.is_none()) {
    RaiseValue("memory strategy " + qo::py::Repr(choice) + " needs an embedder" + kDash +
               "set config.memory.options['embedder'] to 'tfidf' or 'sentence_transformer'.");
  }
  return CallKw(Imported(cls), {embedder});
}

// Unlike the strategy, a missing or None choice means no reranker at all. What a choice depends on
// is checked before its class is constructed: 'embedding' needs the embedder argument, 'llm' a
// provider object from the options.
py::object ResolveReranker(py::object options, py::object embedder) {
  py::dict o = Readable(options);
  py::object choice = qo::py::DictItem(o, "reranker");
  if (!choice || choice.is_none()) return py::none();
  if (IsText(choice, "keyword")) return CallKw(Imported(ImportName::kKeywordReranker), {});
  if (IsText(choice, "cross_encoder")) {
    py::object model = qo::py::DictItem(o, "cross_encoder_model");
    if (!model || model.is_none()) {
      // Only this fallback logs the warning; a model named in the options, even the same one, is
      // used without it.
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
    // The option holds the provider object itself, not a name to look up. Only a missing or None
    // value is refused here; anything else goes to the constructor unchanged.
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

// With no planner option the choice becomes 'rule', so this returns a planner or raises, but never
// gives None.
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

// The configured object is handed back without a check of its type; None stands for no summarizer.
py::object ResolveSummarizer(py::object options) { return qo::py::DictItemOr(Readable(options), "summarizer", py::none()); }

// A switch rather than a name: any truthy value turns detection on, and the value itself is not
// passed to the detector.
py::object ResolvePiiDetector(py::object options) {
  py::object pii = qo::py::DictItem(Readable(options), "pii");
  if (!pii || !Truthy(pii)) return py::none();
  return CallKw(Imported(ImportName::kPIIDetector), {});
}

namespace {

// A ValueError "the selection model at <path> is unusable: <reason>", with `cause` (an exception
// object or null) as its cause.
[[noreturn]] void RefuseSelectionModel(const std::string& shown, const std::string& reason, py::handle cause) {
  // Built as an object instead of being raised directly, so that the cause can be attached before
  // it is thrown.
  py::object wrapped = qo::py::Steal(PyObject_CallOneArg(
      PyExc_ValueError, py::str("the selection model at " + shown + " is unusable: " + reason).ptr()));
  if (cause) {
    // Both setters steal a reference, so each call gets a new one of its own; sharing one would
    // release the cause once too often.
    PyException_SetCause(wrapped.ptr(), py::reinterpret_borrow<py::object>(cause).release().ptr());
    PyException_SetContext(wrapped.ptr(), py::reinterpret_borrow<py::object>(cause).release().ptr());
  }
  qo::py::ThrowException(wrapped);
}

}  // namespace

// Goes from path to bytes, JSON, model and gate. A path that is no file raises FileNotFoundError,
// while unusable content raises a ValueError naming the path. An error from reading the bytes lies
// outside both try blocks and passes through unchanged.
py::object ResolveSelector(py::object options) {
  py::object value = qo::py::DictItem(Readable(options), "selection_model");
  if (!value || !Truthy(value)) return py::none();
  py::handle path_cls = qo::py::Imported(qo::py::ImportName::kPathlibPath);
  py::object path = path_cls(value);
  std::string shown = qo::py::Str(path);
  // A directory fails this test just as a missing path does.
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
  // Valid JSON can still have the wrong shape: the text [1, 2] parses to a list and is refused
  // here. No exception was caught, hence the null cause.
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

// Each call gives a new object, so pipelines report to the same metrics only if the caller passes
// one result to each Instrument call.
py::object CreateMemoryMetrics() { return CallKw(Imported(ImportName::kMemoryMetrics), {}); }

py::object Instrument(py::object pipeline, py::object metrics, py::object collector) {
  return CallKw(Imported(ImportName::kInstrumentedPipeline), {pipeline},
                {{"metrics", metrics}, {"collector", collector}});
}

}  // namespace qo::mod::core::container_memory
