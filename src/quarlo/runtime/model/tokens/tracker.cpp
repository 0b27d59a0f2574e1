// quarlo.runtime.model.tokens.tracker: TokenUsageTracker asks the counter registered for a provider,
// or estimates by characters when there is none.
#include "quarlo/runtime/model/tokens/counter.hpp"

#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::tokens::tracker {
namespace py = pybind11;
namespace tokens = ::qo::mod::runtime::model::tokens;

// A tracker's counters by provider name, as given (a fresh dict when none were).
struct Tracker {
  py::object counters;
};

namespace {

using qo::py::Task;

py::object CounterFor(py::handle self, py::handle provider) {
  const py::object& held = qo::py::State<Tracker>(self).counters;
  if (!held) return py::none();
  py::dict counters = held;
  if (!counters.contains(provider)) return py::none();
  return counters[provider];
}

// The text form of a message content: "" when empty, the text itself, or the display text of a
// list of parts.
size_t InputEstimate(py::handle messages) {
  size_t total = 0;
  for (py::handle message : messages) {
    py::object content = message.attr("content");
    if (content.is_none() || !qo::py::Truthy(content)) continue;
    py::object text = PyUnicode_Check(content.ptr()) ? content : py::repr(content);
    total += ::qo::mod::runtime::model::tokens::Chars(text) / 4;
  }
  return total;
}

}  // namespace
}  // namespace qo::mod::runtime::model::tokens::tracker

namespace qo::modules {

void BindRuntimeModelTokensTracker(py::module_& m) {
  using namespace ::qo::mod::runtime::model::tokens::tracker;
  m.doc() = "The token usage tracker.";
  py::object cls = qo::py::MakeStateClass<Tracker, &Tracker::counters>(
      m, "TokenUsageTracker",
      "Counts input and output tokens with the counter registered for a provider, or by "
      "a character estimate when there is none. It keeps no totals.",
      py::make_tuple(qo::py::Imported(qo::py::ImportName::kBuiltinsObject)));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object counters) {
        bool given = !counters.is_none() && qo::py::Truthy(counters);
        qo::py::InitState(self, Tracker{given ? counters : py::object(py::dict())});
      },
      py::arg("counters") = py::none());
  qo::py::DefStateProperty(cls, "_counters", &Tracker::counters, "The token counters by provider name, as given.");
  qo::py::DefAsync(
      cls, "count_input_tokens",
      [](py::object self, py::object messages, py::object model, py::object provider) -> Task<> {
        py::object counter = CounterFor(self, provider);
        if (!counter.is_none()) co_return counter.attr("count_tokens")(messages, model);
        co_return py::int_(InputEstimate(messages));
      },
      "self, messages, model, provider", "Tokens of the input messages for `provider`.");
  qo::py::DefAsync(
      cls, "count_output_tokens",
      [](py::object self, py::object text, py::object model, py::object provider) -> Task<> {
        py::object counter = CounterFor(self, provider);
        if (!counter.is_none()) co_return counter.attr("count_tokens")(text, model);
        co_return py::int_(::qo::mod::runtime::model::tokens::PieceEstimate(text));
      },
      "self, text, model, provider", "Tokens of an output text for `provider`.");
}

}  // namespace qo::modules
