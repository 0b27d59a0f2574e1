// The two LLM-judge evaluators (faithfulness, context relevance) share one algorithm: build the
// prompt from the context, await one provider call, read the reply with the judge score parser, and
// return at most one score. A missing input, a failed call or an unreadable reply gives an empty
// list (the last two with a warning on the judge module's logger); cancellation passes through.
//
// Concurrency: event-loop thread, GIL held; a judge keeps no state between calls.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::evaluators::judge {
namespace py = pybind11;

struct JudgeSpec {
  const char* name;                // "faithfulness": the evaluator's name and its score's metric name
  bool faithfulness;               // needs a non-empty answer; the question may be empty
  const char* prompt;              // the template, with {question}, {context} and, for faithfulness, {answer}
  const char* reasoning_prefix;    // "LLM-judge faithfulness verdict: "
  const char* failed_warning;      // "%s": the execution id
  const char* unreadable_warning;  // "%s" and "%r": the execution id and the reply excerpt
};

// A judge object's state: the provider it calls.
struct Judge {
  py::object provider;
};

using StateFn = Judge& (*)(py::handle self);

// Adds name, supported_types, _provider and evaluate to the judge class `cls` of module `m`, and
// the module's `_PROMPT` and `logger`.
void BindJudgeMembers(py::module_& m, py::handle cls, const JudgeSpec* spec, StateFn state);

template <int Tag>
struct JudgeType : Judge {};

template <int Tag>
void BindJudge(py::module_& m, const char* cls_name, const char* doc, const JudgeSpec* spec) {
  using J = JudgeType<Tag>;
  py::class_<J> cls(m, cls_name, doc, qo::py::GcMembers<J, &Judge::provider>());
  cls.def(py::init([](py::object provider) {
            J j;
            j.provider = std::move(provider);
            return j;
          }),
          py::arg("provider"));
  qo::py::PythonInit(cls, "provider", "Keeps `provider` (an LLMProvider) for its calls; nothing is checked.");
  BindJudgeMembers(m, cls, spec, [](py::handle self) -> Judge& { return qo::py::Self<J>(self); });
}

}  // namespace qo::mod::runtime::evaluation::evaluators::judge
