// quarlo.runtime.knowledge.packaging: token estimation (characters divided by four), the budget walk
// that keeps the chunks that still fit, and the default context packager over both.
//
// Concurrency: event loop thread, GIL held; the classes hold only their collaborators.
#include "quarlo/runtime/knowledge/packaging.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::knowledge::packaging {

namespace {

// Puts one token formula and one budget loop behind three Python classes. ApplyBudget does the
// walk, with EstimateTokens or with a Python callable; ManagerApply picks between the two by
// looking at the manager's estimator, and the packager hands its work to a budget manager built
// around the same estimator. The direct C++ routes are taken for the built-in classes alone, so a
// custom estimator or an overridden method is still called through Python.
struct Estimator {};

// The constructor replaces None by a built-in estimator, so the methods use this member without a
// check for None.
struct BudgetManager {
  py::object estimator;
};

// The constructor gives both members the same estimator, so estimate_tokens and package measure
// text alike.
struct Packager {
  py::object estimator;
  py::object budget_mgr;
};

// An exact KnowledgeChunk has its C++ field read directly; other objects, subclasses among them,
// go through a normal attribute lookup and so may compute their content.
py::object ChunkContent(py::handle chunk) {
  if (const auto* c = qo::py::AsExactly<qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk>(chunk)) return c->content;
  return qo::py::Attr(chunk, "content");
}

// Past 64 bits: the ends.
int64_t ToInt64(py::handle value, const char* what) { return qo::py::ReadCount(value, what, LLONG_MIN); }

// Looked up on first use and kept as a borrowed handle that owns no reference. The class has to be
// registered by then, which Bind does before package can be called.
py::handle BudgetManagerType() {
  static py::handle type = py::type::of<BudgetManager>();
  return type;
}

py::tuple ManagerApply(py::handle manager, py::handle chunks, py::handle budget) {
  int64_t limit = ToInt64(budget, "budget");
  py::object estimator = qo::py::Self<BudgetManager>(manager).estimator;
  // The null handle tells ApplyBudget to use EstimateTokens, which saves a Python call per chunk.
  if (IsBuiltinEstimator(estimator)) return ApplyBudget(chunks, limit, py::handle());
  py::object estimate = qo::py::Attr(estimator, "estimate");
  return ApplyBudget(chunks, limit, estimate);
}

}  // namespace

int64_t EstimateTokens(py::handle text) {
  // For a str the length is read without calling into Python; other objects answer through their
  // own len(). A negative length means that a Python error is set, and it is rethrown below.
  Py_ssize_t length = PyUnicode_Check(text.ptr()) ? PyUnicode_GET_LENGTH(text.ptr()) : PyObject_Length(text.ptr());
  if (length < 0) throw py::error_already_set();
  // Eleven characters give 2, as the division rounds down. The floor of 1 gives even an empty text
  // a cost, so empty chunks cannot slip into a used-up budget.
  return std::max<int64_t>(1, static_cast<int64_t>(length) / 4);
}

bool IsBuiltinEstimator(py::handle estimator) { return qo::py::AsUnpatched<Estimator>(estimator) != nullptr; }

// A chunk that does not fit is skipped and the walk goes on. With budget 10 and costs 4, 8, 5, 1
// the first is kept (4), the second would make 12 and is left out, the third makes 9 and the
// fourth 10, so three chunks and 10 come back. With EstimateTokens a budget of 0 or less keeps
// nothing.
py::tuple ApplyBudget(py::handle chunks, int64_t budget, py::handle estimate) {
  py::list kept;
  int64_t used = 0;
  for (py::handle chunk : chunks) {
    py::object content = ChunkContent(chunk);
    int64_t cost = estimate ? ToInt64(estimate(content), "estimate") : EstimateTokens(content);
    if (used + cost <= budget) {
      // The chunk object itself goes into the new list, not a copy; the input sequence is left as
      // it was.
      kept.append(chunk);
      used += cost;
    }
  }
  return py::make_tuple(kept, py::int_(used));
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "Token estimation and budgets: TokenEstimator, TokenBudgetManager and ContextPackagerImpl.";
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kContextPackager));

  py::class_<Estimator> est(m, "TokenEstimator",
                            "The character estimate of tokens: max(1, characters // 4); no tokenizer.");
  est.def(py::init<>());
  est.def(
      "estimate", [](py::handle, py::handle text) { return EstimateTokens(text); }, py::arg("text"),
      "max(1, len(text) // 4): 1 for the empty text, 2 for 8 characters, 1000 for 4000.");

  py::class_<BudgetManager> mgr(m, "TokenBudgetManager",
                                "Keeps, in order, every chunk whose estimated tokens still fit the budget.",
                                qo::py::GcMembers<BudgetManager, &BudgetManager::estimator>());
  mgr.def(py::init([](py::object estimator) {
            // Creates a real TokenEstimator instance, so `_estimator` gives Python an object and
            // IsBuiltinEstimator can recognise it.
            if (estimator.is_none()) estimator = qo::py::NewInstance(Estimator{});
            return BudgetManager{std::move(estimator)};
          }),
          py::arg("estimator") = py::none());
  mgr.def_property_readonly("_estimator", [](BudgetManager& s) { return s.estimator; });
  mgr.def("apply_budget", &ManagerApply, py::arg("chunks"), py::arg("budget"),
          "(kept chunks, tokens used): each chunk's content is estimated once, in order; a chunk is kept when the "
          "tokens used so far plus its estimate are at most `budget`, else skipped (a later smaller one may fit).");

  py::class_<Packager> pack(m, "ContextPackagerImpl",
                            "The default context packager: token estimates and the budget walk, both with one "
                            "estimator.",
                            qo::py::GcMembers<Packager, &Packager::estimator, &Packager::budget_mgr>());
  pack.def(py::init([](py::object estimator) {
             if (estimator.is_none()) estimator = qo::py::NewInstance(Estimator{});
             // Has to come before the next line, which moves estimator away; the manager takes its
             // own reference here.
             py::object manager = qo::py::NewInstance(BudgetManager{estimator});
             return Packager{std::move(estimator), std::move(manager)};
           }),
           py::arg("estimator") = py::none());
  pack.def_property_readonly("name", [](py::handle) { return py::str("default"); }, "Always \"default\".");
  pack.def_property_readonly("_estimator", [](Packager& s) { return s.estimator; });
  pack.def_property_readonly("_budget_mgr", [](Packager& s) { return s.budget_mgr; });
  pack.def(
      "estimate_tokens",
      [](Packager& s, py::handle text) -> py::object {
        // Same result as the Python call would give, without making it. A replaced or patched
        // estimator fails the test and is called by name.
        if (IsBuiltinEstimator(s.estimator)) return py::int_(EstimateTokens(text));
        return qo::py::Attr(s.estimator, "estimate")(text);
      },
      py::arg("text"), "The estimator's estimate of `text`.");
  pack.def(
      "package",
      [](Packager& s, py::handle chunks, py::handle budget) -> py::object {
        qo::py::CheckCount(budget, "budget", LLONG_MIN);  // at the call, whatever manager reads it
        auto* manager_type = reinterpret_cast<PyTypeObject*>(BudgetManagerType().ptr());
        // Both conditions are needed: the exact type rules out subclasses, and the namespace check
        // rules out an apply_budget replaced on the class itself. Otherwise the call goes through
        // attribute lookup, so the replacement is used.
        if (Py_TYPE(s.budget_mgr.ptr()) == manager_type && qo::py::HoldsOwnNamespace(manager_type)) {
          return ManagerApply(s.budget_mgr, chunks, budget);
        }
        return qo::py::Attr(s.budget_mgr, "apply_budget")(chunks, budget);
      },
      py::arg("chunks"), py::arg("budget"), "The budget manager's (kept chunks, tokens used) for `chunks` and `budget`.");
  qo::py::RegisterImplementation(interface, pack);
  m.attr("__all__") = py::list(py::make_tuple("ContextPackagerImpl", "TokenBudgetManager", "TokenEstimator"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::packaging

namespace qo::modules {
void BindRuntimeKnowledgePackaging(pybind11::module_& m) { qo::mod::runtime::knowledge::packaging::Bind(m); }
}  // namespace qo::modules
