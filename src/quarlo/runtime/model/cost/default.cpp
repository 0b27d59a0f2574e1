// quarlo.runtime.model.cost.default: the built-in price table and DefaultCostCalculator, which
// matches versioned model names to table entries by prefix.

#include <climits>

#include "bridge/bridge.hpp"
#include "bridge/copies.hpp"
#include "bridge/typed_state.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::cost::default_ {
namespace py = pybind11;
namespace {

// Builds a table of prices per 1000 tokens and a calculator class that applies it. A calculator
// merges the built-in table with custom prices once, at construction; an estimate then finds the
// model's price, by exact name or by versioned prefix, and multiplies it by the token counts. The
// cost of a finished call takes the same estimate path. These separators mark where a version
// suffix may begin; the lookup compares a single byte, so each must be one ASCII character.
constexpr const char* kSeparators[] = {"-", ":", "@", "/"};

}  // namespace

// A calculator's price table: the built-in one merged with the custom prices it was given.
struct Calculator {
  py::dict pricing;
};

namespace {

// Tries the exact name first, then the longest text key that begins the name and is followed by a
// separator. With the built-in table, "gpt-4-turbo-x" reaches "gpt-4-turbo" before "gpt-4", while
// "gpt-4o" finds nothing, because "o" is not a separator.
py::object GetPricing(py::object self, py::object model) {
  py::dict table = qo::py::State<Calculator>(self).pricing;
  // Tests for a null handle, not for a dict without entries.
  if (!table) table = py::dict();
  if (table.contains(model)) return table[model];
  if (!PyUnicode_Check(model.ptr())) return py::none();
  std::string name = qo::py::Utf8(model);  // surrogates in their three-byte form: a prefix still matches
  // The list owns references to the prices, so the sort and scan no longer depend on the dict.
  // Keys that are not text cannot be prefixes and are left out.
  std::vector<std::pair<std::string, py::object>> keys;
  for (auto item : table) {
    if (PyUnicode_Check(item.first.ptr())) keys.emplace_back(qo::py::Utf8(item.first), py::reinterpret_borrow<py::object>(item.second));
  }
  // Longest keys first (code points; UTF-8 length orders the same way only for ASCII, so count them).
  auto length = [](const std::string& s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts code points, so the
    // two bytes C3 A9 count as one.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) { return length(a.first) > length(b.first); });
  for (const auto& [key, pricing] : keys) {
    // At least one byte must follow the key, because an equal name was already settled by the
    // exact lookup.
    if (name.size() <= key.size() || name.compare(0, key.size(), key) != 0) continue;
    std::string_view rest = std::string_view(name).substr(key.size());
    for (const char* sep : kSeparators) {
      if (rest.substr(0, 1) == sep) return pricing;
    }
  }
  return py::none();
}

}  // namespace
}  // namespace qo::mod::runtime::model::cost::default_

namespace qo::modules {

void BindRuntimeModelCostDefault(py::module_& m) {
  using namespace ::qo::mod::runtime::model::cost::default_;
  m.doc() = "The built-in price table and the default cost calculator.";
  py::object pricing_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kModelPricing));
  py::object estimate_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCostEstimate));
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCostCalculator));
  py::dict table;
  const std::tuple<const char*, double, double> rows[] = {
      {"gpt-4", 0.03, 0.06},           {"gpt-4-turbo", 0.01, 0.03},         {"gpt-3.5-turbo", 0.0005, 0.0015},
      {"claude-3-opus", 0.015, 0.075}, {"claude-3-sonnet", 0.003, 0.015}, {"claude-3-haiku", 0.00025, 0.00125},
  };
  for (const auto& [name, prompt, completion] : rows) table[name] = pricing_cls(name, py::arg("prompt_rate") = prompt, py::arg("completion_rate") = completion);
  // This is the very dict the constructor below captures: an entry changed in it reaches
  // calculators made afterwards, while rebinding the module attribute does not affect them.
  m.attr("DEFAULT_PRICING") = table;

  py::object cls = qo::py::MakeStateClass<Calculator, &Calculator::pricing>(
      m, "DefaultCostCalculator",
      "Prices calls from the built-in table merged with custom prices; a versioned "
      "name (\"gpt-4-0613\", \"claude-3-opus@2024\") takes the longest matching entry.",
      py::make_tuple(base));
  py::list separators;
  for (const char* s : kSeparators) separators.append(s);
  // A copy for Python readers. The lookup uses the C++ array, so replacing this attribute does not
  // change the matching.
  cls.attr("_VERSION_SEPARATORS") = py::tuple(separators);
  qo::py::DefMethod(
      cls, "__init__",
      [table](py::object self, py::object custom_pricing) {
        // A new dict for each calculator keeps custom prices out of the built-in table. The copy
        // is shallow, so the pricing objects themselves are shared.
        py::dict merged;
        for (auto item : table) merged[item.first] = item.second;
        if (!custom_pricing.is_none() && qo::py::Truthy(custom_pricing)) {
          // Written second, so a custom price replaces the whole built-in entry of the same name.
          for (auto item : py::reinterpret_borrow<py::dict>(custom_pricing)) merged[item.first] = item.second;
        }
        qo::py::InitState(self, Calculator{std::move(merged)});
      },
      py::arg("custom_pricing") = py::none());
  qo::py::DefStateProperty(cls, "_pricing", &Calculator::pricing,
                           "The price table: the built-in prices merged with the custom ones (by model name).");
  qo::py::DefPlainProperty(cls, "provider_name", [](py::handle) { return py::str("default"); }, "Always \"default\".");
  qo::py::DefMethod(cls, "_get_pricing", &GetPricing, py::arg("model"), "The price that applies to `model`, or None.");
  qo::py::DefMethod(
      cls, "estimate_cost",
      [estimate_cls](py::object self, py::object model, py::object input_tokens, py::object output_tokens) {
        // Both counts are read before the price lookup, so an unreadable one fails even for a
        // model without a price. The LLONG_MIN floor lets negative counts through.
        const auto input = static_cast<double>(qo::py::ReadCount(input_tokens, "input_tokens", LLONG_MIN));
        const auto output = static_cast<double>(qo::py::ReadCount(output_tokens, "output_tokens", LLONG_MIN));
        // Called through the Python attribute, so a subclass can override the lookup.
        py::object pricing = self.attr("_get_pricing")(model);
        if (pricing.is_none()) return estimate_cls(0.0, 0.0, 0.0, false);
        // No tokens cost nothing, at any rate (an infinite rate times zero would be NaN).
        auto cost = [](double tokens, py::handle rate, const char* what) {
          return tokens == 0.0 ? 0.0 : tokens / 1000.0 * qo::py::ReadNumber(rate, what, qo::py::kAsReal).value();
        };
        // For gpt-4 with 1500 input and 500 output tokens: 1.5 * 0.03 = 0.045 and 0.5 * 0.06 =
        // 0.03, which makes 0.075 in total.
        double input_cost = cost(input, pricing.attr("prompt_rate"), "ModelPricing.prompt_rate");
        double output_cost = cost(output, pricing.attr("completion_rate"), "ModelPricing.completion_rate");
        return estimate_cls(input_cost + output_cost, input_cost, output_cost, true);
      },
      py::arg("model"), py::arg("input_tokens"), py::arg("output_tokens"), "The estimated cost of a call of that size.");
  qo::py::DefMethod(
      cls, "calculate_actual_cost",
      [](py::object self, py::object model, py::object usage) -> py::object {
        // The usage record keeps what it is given: its counts are read here, under their own names.
        py::object prompt = usage.attr("prompt_tokens"), completion = usage.attr("completion_tokens");
        // Exact ints skip this step, as estimate_cost reads them anyway. Other objects, including
        // bool, which is a subclass of int, are checked here so that an error names the usage
        // field.
        if (!PyLong_CheckExact(prompt.ptr())) qo::py::CheckCount(prompt, "usage.prompt_tokens", LLONG_MIN);
        if (!PyLong_CheckExact(completion.ptr())) qo::py::CheckCount(completion, "usage.completion_tokens", LLONG_MIN);
        // Also goes through the Python attribute, so a subclass that overrides estimate_cost
        // changes actual costs too.
        py::object estimate = self.attr("estimate_cost")(model, prompt, completion);
        return estimate.attr("estimated_cost");
      },
      py::arg("model"), py::arg("usage"), "The cost of a finished call from its token usage (0.0 without a price).");
  qo::py::DefCopies(m, cls, {{"custom_pricing", "_pricing"}});
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
