// quarlo.runtime.prompt.runtime: PromptRuntime, the single entry point of prompt building: collect,
// compose, validate, transform, optimize and bundle, one stage after the other.
//
// Concurrency: event loop thread, GIL held. execute never suspends (no stage does), so executions
// on one runtime never interleave.

#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/prompt/stages.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"

namespace qo::mod::runtime::prompt::runtime {
namespace {

namespace py = pybind11;
namespace text_forms = qo::mod::runtime::prompt::text_forms;
namespace stages = qo::mod::runtime::prompt::stages;

struct Runtime {
  py::object component_registry, composer, validator, transformer_registry, transformer_pipeline, optimizer_engine,
      bundle_builder, context_collector;
};

using qo::py::ImportName;

// The built-in components every runtime registers, in this order.
constexpr ImportName kBuiltins[] = {
    ImportName::kSafetyInstructionComponent, ImportName::kSystemPromptComponent,
    ImportName::kDeveloperPromptComponent,   ImportName::kUserPromptComponent,
    ImportName::kGroundingRulesComponent,    ImportName::kKnowledgeContextComponent,
    ImportName::kMemoryContextComponent,
};

py::object Attr(ImportName name) { return py::reinterpret_borrow<py::object>(qo::py::Imported(name)); }

void RegisterBuiltins(Runtime& r) {
  static PyObject* reg = qo::py::Name("register");
  for (ImportName cls : kBuiltins) qo::py::Attr(r.component_registry, reg)(Attr(cls)());
}

Runtime Make() {
  Runtime r;
  r.component_registry = Attr(ImportName::kPromptComponentRegistry)();
  RegisterBuiltins(r);
  r.composer = Attr(ImportName::kPromptComposer)(r.component_registry);
  py::list validators;
  validators.append(Attr(ImportName::kEmptyPromptValidator)());
  validators.append(Attr(ImportName::kTokenLimitValidator)());
  r.validator = Attr(ImportName::kPromptValidatorEngine)(validators);
  r.transformer_registry = Attr(ImportName::kPromptTransformerRegistry)();
  r.transformer_registry.attr("register")(Attr(ImportName::kNormalizeTransformer)());
  r.transformer_pipeline = Attr(ImportName::kPromptTransformerPipeline)(r.transformer_registry);
  py::list optimizers;
  optimizers.append(Attr(ImportName::kTokenOptimizer)());
  r.optimizer_engine = Attr(ImportName::kPromptOptimizerEngine)(optimizers);
  r.bundle_builder = Attr(ImportName::kBundleBuilder)();
  r.context_collector = Attr(ImportName::kContextCollector)();
  return r;
}

py::object Constraints() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kOptimizationConstraints);
  py::list preserve;
  for (const char* n : {"system_prompt", "user_prompt", "grounding_rules"}) preserve.append(n);
  return py::reinterpret_borrow<py::object>(cls)(py::arg("max_tokens") = 8000, py::arg("model_context_window") = 4000,
                                                  py::arg("priority_components") = py::list(),
                                                  py::arg("preserve_components") = preserve);
}

// Two values out of a stage's pair result; any other shape is an error.
std::pair<py::object, py::object> Pair(py::handle result) {
  py::tuple t = py::reinterpret_borrow<py::object>(result).cast<py::tuple>();
  if (t.size() != 2) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "expected 2 values from a prompt stage, got " + std::to_string(t.size()));
  }
  return {t[0], t[1]};
}

py::object Execute(py::handle self, py::handle runtime_context) {
  static PyObject* capability = qo::py::Name("capability");
  static PyObject* content = qo::py::Name("content");
  static PyObject* prompt = qo::py::Name("prompt");
  static PyObject* warnings = qo::py::Name("warnings");
  static PyObject* passed = qo::py::Name("passed");
  static PyObject* error = qo::py::Name("error");
  static PyObject* applied = qo::py::Name("optimizations_applied");
  Runtime& r = qo::py::Self<Runtime>(self);
  double start = ::qo::telemetry::MonotonicSeconds();
  py::object context = stages::Collect(r.context_collector, runtime_context);
  auto [raw, source_map] = Pair(stages::Compose(r.composer, context, qo::py::AttrOr(context, capability, py::none())));
  py::object validation = stages::Validate(r.validator, qo::py::Attr(raw, content), context);
  auto [text, transformers] = Pair(stages::Transform(r.transformer_pipeline, qo::py::Attr(validation, prompt),
                                                     context, py::none()));
  py::object optimized = stages::Optimize(r.optimizer_engine, text, context, Constraints());
  // The bundle carries the prompt that left the last stage, with its own token figure.
  py::handle raw_cls = qo::py::Imported(qo::py::ImportName::kRawPrompt);
  static PyObject* messages = qo::py::Name("messages");
  static PyObject* segment_count = qo::py::Name("segment_count");
  py::object final_text = qo::py::Attr(optimized, prompt);
  py::object final_raw = py::reinterpret_borrow<py::object>(raw_cls)(
      final_text, qo::py::Attr(raw, messages), qo::py::Attr(raw, segment_count),
      py::int_(text_forms::EstimateTokens(final_text)));
  py::object bundle = stages::Build(final_raw, source_map, context, transformers, qo::py::Attr(optimized, applied));
  bundle.attr("validation_passed") = qo::py::Attr(validation, passed);
  py::list texts;
  for (py::handle w : qo::py::Attr(validation, warnings)) texts.append(qo::py::Attr(w, error));
  bundle.attr("validation_warnings") = texts;
  double ms = ::qo::telemetry::ElapsedMs(start);
  bundle.attr("composition_time_ms") = ms;
  return bundle;
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::runtime

namespace qo::modules {

void BindRuntimePromptRuntime(py::module_& m) {
  namespace rt = qo::mod::runtime::prompt::runtime;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  using R = rt::Runtime;
  m.doc() = "The prompt runtime facade.";
  for (const char* stage : {"quarlo.runtime.prompt.context", "quarlo.runtime.prompt.composer",
                            "quarlo.runtime.prompt.components.builtin", "quarlo.runtime.prompt.validators.engine",
                            "quarlo.runtime.prompt.validators.builtin", "quarlo.runtime.prompt.transformers.pipeline",
                            "quarlo.runtime.prompt.transformers.builtin", "quarlo.runtime.prompt.optimizers.engine",
                            "quarlo.runtime.prompt.optimizers.builtin", "quarlo.runtime.prompt.bundle",
                            "quarlo.runtime.prompt.errors"}) {
    qo::py::LoadModule(stage);
  }
  py::class_<R> cls(m, "PromptRuntime",
                    "Turns a runtime context into a PromptBundle: collect, compose, validate, transform, optimize, "
                    "bundle.",
                    qo::py::GcMembers<R, &R::component_registry, &R::composer, &R::validator, &R::transformer_registry,
                                &R::transformer_pipeline, &R::optimizer_engine, &R::bundle_builder,
                                &R::context_collector>());
  cls.def(py::init([] { return rt::Make(); }));
  py::setattr(cls, "__signature__", qo::py::ClassSignature(""));
  struct Member {
    const char* name;
    py::object R::*field;
  };
  static const Member kMembers[] = {
      {"_component_registry", &R::component_registry}, {"_composer", &R::composer},
      {"_validator", &R::validator},                   {"_transformer_registry", &R::transformer_registry},
      {"_transformer_pipeline", &R::transformer_pipeline}, {"_optimizer_engine", &R::optimizer_engine},
      {"_bundle_builder", &R::bundle_builder},         {"_context_collector", &R::context_collector},
  };
  for (const auto& mem : kMembers) {
    auto field = mem.field;
    qo::py::DefPlainProperty(cls, mem.name, [field](py::handle self) { return qo::py::Self<R>(self).*field; },
                         "A stage object of this runtime.");
  }
  qo::py::DefAsyncImmediate(cls, "execute", qo::py::MakeFast("execute", &rt::Execute), "self, runtime_context: Any",
                            "Builds the PromptBundle of `runtime_context`.");
  auto forward = [&](const char* name, py::object R::*field, const char* method, const char* params, const char* doc) {
    std::string method_name = method;
    qo::py::DefFunction(
        cls, name,
        [field, method_name](py::handle self, py::handle plugin) {
          (qo::py::Self<R>(self).*field).attr(method_name.c_str())(plugin);
          return py::object(py::none());
        },
        params, doc);
  };
  forward("register_component", &R::component_registry, "register", "self, component: PromptComponent",
          "Registers a prompt component (replacing one of the same name, a built-in one included).");
  forward("register_transformer", &R::transformer_registry, "register", "self, transformer: PromptTransformer",
          "Registers a prompt transformer (replacing one of the same name).");
  forward("register_validator", &R::validator, "add_validator", "self, validator: PromptValidator",
          "Appends a prompt validator after the ones present.");
  forward("register_optimizer", &R::optimizer_engine, "add_optimizer", "self, optimizer: PromptOptimizer",
          "Adds a prompt optimizer; the chain is sorted by priority.");
  qo::py::DefFunction(
      cls, "_register_builtins",
      [](py::handle self) {
        rt::RegisterBuiltins(qo::py::Self<R>(self));
        return py::object(py::none());
      },
      "self", "Registers the seven built-in components.");
  m.attr("__all__") = py::list(py::make_tuple("PromptRuntime"));
}

}  // namespace qo::modules
