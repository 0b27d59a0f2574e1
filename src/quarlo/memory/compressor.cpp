// quarlo.memory.compressor: fitting a list of memory hits to a token budget (a character estimate
// of each record's content) by truncation, de-duplication, a score-ordered fill that keeps the input
// order, or the default hybrid of the three.
#include <climits>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "lib/prompt/text.hpp"
#include "lib/base/stepped_map.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/memory/values.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/state.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::memory::compressor {

namespace py = pybind11;

::qo::mod::module_globals::ModuleGlobals g_globals;  // _logger, which tests replace

// HybridCompression's three stages, made by its constructor.
struct HybridState {
  // HybridCompress uses only the `compress` attribute of each stage, passing it a list and the
  // budget.
  py::object dedup, priority, truncate;
};

// ContextCompressor's strategy and debug flag, as given.
struct CompressorState {
  // `strategy` is never None once `__init__` has run, since None is replaced by a
  // HybridCompression there. `debug` stays the caller's object, and its truth is tested on each
  // call of Compress.
  py::object strategy, debug;
};

// Length is counted in code points, not UTF-8 bytes, so accented text costs the same as plain text
// of equal length. A text of 11 characters costs 2 tokens and an empty one still costs 1.
// Subclasses of str pass the type check; None or bytes content is a TypeError.
long long EstimateText(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "content must be str, got " + qo::py::TypeName(text));
  }
  return qo::prompt::EstimateTokens(PyUnicode_GET_LENGTH(text.ptr()));
}

// Nothing is cached: each call reads `entry.content` again, so one compression may read the same
// content several times.
long long Cost(py::handle hit) { return EstimateText(py::object(hit.attr(qo::py::Name("entry")).attr(qo::py::Name("content")))); }

// An empty list gives 0. Otherwise the sum is at least the number of hits, because no hit costs
// less than 1.
long long Total(py::handle results) {
  long long t = 0;
  for (py::handle h : results) t += Cost(h);
  return t;
}

// A count of tokens: one past 64 bits fits every result, a negative one none.
long long Budget(py::handle budget) { return qo::py::ReadCount(budget, "budget", LLONG_MIN); }

// Stops at the first hit that does not fit, even if a later, smaller one would. With budget 10 and
// costs 4, 5, 3, 1 it keeps the first two (9 used); the 3 would make 12, and the 1 is never looked
// at. A budget of 0 or less gives an empty list.
py::list Truncate(py::handle results, long long budget) {
  py::list kept;
  long long used = 0;
  for (py::handle h : results) {
    long long c = Cost(h);
    // The comparison is strict, so a hit that uses up the budget exactly is kept.
    if (used + c > budget) break;
    kept.append(h);
    used += c;
  }
  return kept;
}

// The first hit with a given text wins and the order of the kept hits is unchanged. Scores play no
// part: a later duplicate is dropped even if it scored higher.
py::list Deduplicate(py::handle results) {
  py::set seen;
  py::list unique;
  for (py::handle h : results) {
    // Only the ends are stripped: " Foo " and "foo" share a key, while "a  b" and "a b" do not.
    // Contents made of nothing but white space all give the same empty key, so just the first of
    // them stays.
    py::object key = py::object(h.attr(qo::py::Name("entry")).attr(qo::py::Name("content"))).attr(qo::py::Name("lower"))().attr(qo::py::Name("strip"))();
    if (seen.contains(key)) continue;
    qo::py::SetAdd(seen, key);
    unique.append(h);
  }
  return unique;
}

// Chooses by score, then restores input order. With budget 10, scores 0.5, 0.2, 0.9 and costs 4,
// 3, 6, the hits are tried in the order 2, 0, 1: 6 tokens, then 10, then 13, which is too many.
// The result is hits 0 and 2, in that order.
py::list Priority(py::handle results, long long budget) {
  // A list of its own keeps the indices below valid even if reading an attribute runs Python code
  // that changes `results`. It also holds a reference to each hit, so the raw pointers used as map
  // keys stay good.
  py::list input = qo::py::Steal<py::list>(PySequence_List(results.ptr()));
  std::size_t n = py::len(input);
  std::vector<double> scores(n);
  // All scores are read before sorting, so the comparisons work on plain doubles and call no
  // Python code. A score that cannot be read raises before any hit is chosen.
  for (std::size_t i = 0; i < n; ++i) scores[i] = *qo::py::ReadNumber(py::object(input[i].attr(qo::py::Name("score"))), "result score", qo::py::kAsReal);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Negating both sides sorts from high to low. The stable sort leaves equal scores in input
  // order, so the earlier of two equal hits gets the budget first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return -scores[a] < -scores[b]; });
  qo::SteppedMap<PyObject*, std::size_t> position;  // identity -> last input position
  // Later writes replace earlier ones: an object listed at 0 and at 3 has position 3 for both of
  // its entries.
  for (std::size_t i = 0; i < n; ++i) position[input[i].ptr()] = i;
  std::vector<std::size_t> kept;
  long long used = 0;
  for (std::size_t i : order) {
    long long c = Cost(input[i]);
    // Leaving the loop, not skipping the hit, means a lower-scored hit never gets in after a
    // better one was turned away for its size.
    if (used + c > budget) break;
    kept.push_back(i);
    used += c;
  }
  // `kept` is in score order up to here; this puts it back in input order.
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
    return position[input[a].ptr()] < position[input[b].ptr()];
  });
  py::list out;
  for (std::size_t i : kept) out.append(input[i]);
  return out;
}

qo::py::Task<py::object> TruncateCompress(py::object, py::object results, py::object budget) {
  co_return Truncate(results, Budget(budget));
}
// The budget is neither read nor checked, so a value the other strategies refuse passes here.
qo::py::Task<py::object> DeduplicateCompress(py::object, py::object results, py::object) {
  co_return Deduplicate(results);
}
qo::py::Task<py::object> PriorityCompress(py::object, py::object results, py::object budget) {
  co_return Priority(results, Budget(budget));
}

// Duplicates go first so that they take no budget from distinct hits in the priority fill. With
// the built-in stages the fill's output already fits, so truncation then keeps all of it. A bad
// budget is refused by the second stage, as the first does not read it.
qo::py::Task<py::object> HybridCompress(py::object self, py::object results, py::object budget) {
  const HybridState& st = state::Of<HybridState>(self);
  // These copies hold their own references, so the stages stay alive across the awaits whatever
  // happens to the instance's state meanwhile.
  py::object dedup = st.dedup, priority = st.priority, truncate = st.truncate;
  py::object c1 = dedup.attr(qo::py::Name("compress"))(results, budget);
  py::object a = co_await qo::py::Await(std::move(c1));
  py::object c2 = priority.attr(qo::py::Name("compress"))(a, budget);
  py::object b = co_await qo::py::Await(std::move(c2));
  py::object c3 = truncate.attr(qo::py::Name("compress"))(b, budget);
  py::object c = co_await qo::py::Await(std::move(c3));
  co_return c;
}

// A strategy runs only when the estimate exceeds the budget. A list that fits is therefore
// returned with its duplicates still in it.
qo::py::Task<py::object> Compress(py::object self, py::object results, py::object budget) {
  const CompressorState& st = state::Of<CompressorState>(self);
  // An owned copy, because the strategy is used again for the log after the await.
  py::object strategy = st.strategy;
  bool debug = qo::py::Truthy(st.debug);
  const long long cap = Budget(budget);  // read before anything: an empty list refuses a bad budget too
  if (py::len(results) == 0) co_return py::list();
  double start = ::qo::telemetry::MonotonicSeconds();
  long long before = Total(results);
  py::object logger = g_globals.Get("_logger");
  // An exact fit counts as fitting. The caller gets the very object it passed, not a copy, so
  // changing the result changes the input.
  if (before <= cap) {
    if (debug && !logger.is_none()) {
      qo::py::LogDebug(logger, "compressor_no_compression", py::arg("results_in") = py::len(results),
                           py::arg("tokens") = before, py::arg("budget") = budget);
    }
    co_return results;
  }
  py::object call = strategy.attr(qo::py::Name("compress"))(results, budget);
  py::object compressed = co_await qo::py::Await(std::move(call));
  // Runs whether or not debug is on, so a strategy must return an iterable of hits with str
  // content. The total is only logged: a result still over the budget is returned as it is.
  long long after = Total(compressed);
  // Covers the first count, the strategy and the second count. The log rounds it to two decimals:
  // 1.23456 ms becomes 123.456, then 123, then 1.23.
  double ms = ::qo::telemetry::ElapsedMs(start);
  if (debug && !logger.is_none()) {
    py::ssize_t in = py::len(results), out = py::len(compressed);
    qo::py::LogDebug(logger, "compressor_completed", py::arg("results_before") = in, py::arg("results_after") = out,
                         py::arg("results_removed") = in - out, py::arg("tokens_before") = before,
                         py::arg("tokens_after") = after, py::arg("tokens_saved") = before - after,
                         py::arg("budget") = budget,
                         py::arg("strategy") = py::type::handle_of(strategy).attr(qo::py::Name("__name__")),
                         py::arg("latency_ms") = std::round(ms * 100.0) / 100.0);
  }
  co_return compressed;
}

// Leaves the class unfinished: the caller adds `compress` and then calls FinishAbstractClass.
py::object Strategy(py::module_& m, py::handle base, const char* name, const char* doc, py::tuple slots) {
  py::dict ns;
  ns["__slots__"] = slots;
  return qo::py::MakePlainClass(m, name, py::make_tuple(base), ns, doc);
}

void Bind(py::module_& m) {
  m.doc() = "Result compression: fitting memory hits to a token budget.";
  g_globals.Set(m);
  try {
    // If the logger cannot be made, `_logger` becomes None and the module still loads; Compress
    // then writes no events even with debug on. Errors that RethrowUnlessOrdinary passes on still
    // stop the import.
    m.attr(qo::py::Name("_logger")) = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLogger))("memory.compressor");
  } catch (py::error_already_set&) {
    qo::py::RethrowUnlessOrdinary();
    m.attr(qo::py::Name("_logger")) = py::none();
  }
  qo::py::DefEagerFunction(m, "_estimate_tokens", py::cpp_function([](py::object text) { return EstimateText(text); }), "text",
                    "max(1, len(text) // 4): the token estimate of a text.");
  py::object base = qo::py::MakeAbstractClass(
      m, "CompressionStrategy", "A way of cutting a list of hits to a token budget; returns a new list of the same hits.");
  qo::py::AbstractAsyncMethod(base, "compress", "self, results, budget",
                              "The hits of `results` (RetrievalResults) that this strategy keeps under `budget`.");
  qo::py::FinishAbstractClass(base);
  py::object t = Strategy(m, base, "TruncateStrategy", "Keeps the longest leading run of hits that fits the budget.",
                          py::tuple());
  qo::py::DefAsync(t, "compress", &TruncateCompress, "self, results, budget", "The leading run that fits.");
  qo::py::FinishAbstractClass(t);
  py::object d = Strategy(m, base, "DeduplicateStrategy",
                          "Drops hits whose content repeats an earlier one (letter case and surrounding white space "
                          "ignored); does not read the budget.",
                          py::tuple());
  qo::py::DefAsync(d, "compress", &DeduplicateCompress, "self, results, budget", "The hits without later duplicates.");
  qo::py::FinishAbstractClass(d);
  py::object p = Strategy(m, base, "PriorityStrategy",
                          "Fills the budget with the best-scored hits (stopping at the first that does not fit) and "
                          "returns them in their input order.",
                          py::tuple());
  qo::py::DefAsync(p, "compress", &PriorityCompress, "self, results, budget", "The best-scored hits that fit.");
  qo::py::FinishAbstractClass(p);
  py::object h = qo::py::MakeStateClass<HybridState, &HybridState::dedup, &HybridState::priority,
                                        &HybridState::truncate>(
      m, "HybridCompression", "De-duplication, then the priority fill, then truncation, each over the previous output.",
      py::make_tuple(base));
  // The lambda owns references to the three strategy classes, which is why they are made before
  // this one. State is installed only after all three stages exist, so a failing constructor
  // leaves no half-filled state.
  qo::py::DefEagerFunction(h, "__init__", py::cpp_function([d, p, t](py::object self) {
                      HybridState st;
                      st.dedup = d();
                      st.priority = p();
                      st.truncate = t();
                      qo::py::InitState(self, std::move(st));
                    }),
                    "self", nullptr);
  state::Field(h, "_dedup", &HybridState::dedup, "The first stage: a DeduplicateStrategy of its own.");
  state::Field(h, "_priority", &HybridState::priority, "The second stage: a PriorityStrategy of its own.");
  state::Field(h, "_truncate", &HybridState::truncate, "The last stage: a TruncateStrategy of its own.");
  qo::py::DefAsync(h, "compress", &HybridCompress, "self, results, budget", "The three stages applied in turn.");
  qo::py::FinishAbstractClass(h);
  py::object c = qo::py::MakeStateClass<CompressorState, &CompressorState::strategy, &CompressorState::debug>(
      m, "ContextCompressor",
      "Fits search hits to a token budget: a list that fits comes back as it is, otherwise the strategy (default "
      "HybridCompression) cuts it. Writes debug events when built with debug=True.");
  // The type of `strategy` is not checked. An object without `compress` is accepted here and fails
  // only at the first list that is over the budget.
  qo::py::DefEagerFunction(c, "__init__", py::cpp_function([h](py::object self, py::object strategy, py::object debug) {
                      CompressorState st;
                      st.strategy = strategy.is_none() ? h() : strategy;
                      st.debug = std::move(debug);
                      qo::py::InitState(self, std::move(st));
                    }),
                    "self, strategy=None, debug=False", "`strategy`: a CompressionStrategy (None: HybridCompression).");
  state::Field(c, "_strategy", &CompressorState::strategy, "The strategy that cuts a list over the budget.");
  state::Field(c, "_debug", &CompressorState::debug, "Whether debug events are written, as given.");
  qo::py::DefAsync(c, "compress", &Compress, "self, results, budget",
                   "A new empty list for no hits, the list itself when it fits `budget`, else the strategy's list.");
  m.attr(qo::py::Name("__all__")) = py::make_tuple("CompressionStrategy", "TruncateStrategy", "DeduplicateStrategy",
                                     "PriorityStrategy", "HybridCompression", "ContextCompressor");
}

}  // namespace qo::mod::memory::compressor

namespace qo::modules {
void BindMemoryCompressor(pybind11::module_& m) { qo::mod::memory::compressor::Bind(m); }
}  // namespace qo::modules
