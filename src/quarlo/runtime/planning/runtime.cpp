// quarlo.runtime.planning.runtime: PlanningRuntime, the facade of goal planning. One plan call runs
// the whole pipeline (analyse, decompose, build the graph, generate, stamp the goal id, validate,
// register when valid) in the awaiting caller's turn, without suspending; durations use the wall
// clock of lib/telemetry/clock.hpp (a test clock may stand in for it).
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/planning/contracts.hpp"
#include "quarlo/runtime/planning/plan.hpp"

namespace qo::mod::runtime::planning::runtime {
namespace py = pybind11;
namespace planning_contracts = qo::mod::runtime::planning::contracts;
namespace {

// The collaborators, each built with its own defaults and held for the runtime's whole life; they
// may be replaced (by tests, or by an application with its own implementations).
struct Runtime {
  // Plain Python objects, called by method name, so a replacement needs the right methods and no
  // particular C++ type. A field added here must also be listed in GcMembers below, or the garbage
  // collector cannot see a reference cycle that runs through it. The initializer in py::init
  // follows this order too.
  py::object goal_analyzer, task_decomposer, plan_generator, plan_validator, plan_optimizer, registry;
};

// Enum members looked up once when the module is bound and shared by `plan` and `replan`, so a
// planning call does no enum lookup of its own.
struct Kinds {
  py::object completed, failed, system, created;
};

// The collaborators may be the application's own code, so the collector stays on while they run;
// the built-in decomposer pauses it only while it builds its own cycle-free records.
py::object Plan(Runtime& rt, const Kinds& kinds, py::handle request) {
  using qo::py::Attr;
  // Read before the request is touched, so the duration covers the whole pipeline.
  const double start = qo::telemetry::NowUnixSeconds();
  py::object goal = Attr(request, "goal");
  py::object constraints = Attr(request, "constraints");
  // An exception from this or a later collaborator leaves Plan at once: no PlanningResult is made,
  // and a failure before the register step leaves the registry untouched. A FAILED result
  // therefore means the validator said no, not that a component broke.
  py::object goal_model = rt.goal_analyzer.attr("analyze")(goal);
  py::object tasks = rt.task_decomposer.attr("decompose")(goal_model);
  py::object graph = rt.task_decomposer.attr("build_dependency_graph")(tasks);
  // Of the graph, just the edges travel on. With the built-in decomposer, three tasks give
  // {task_1: [task_0], task_2: [task_1]}; the first task has no entry because it waits for
  // nothing.
  py::object plan = rt.plan_generator.attr("generate")(tasks, Attr(graph, "edges"), constraints);
  // Written onto the generated plan itself, before validation and registration, so the validator
  // sees the id and list_plans can later match the registered plan by it.
  plan.attr("goal_id") = Attr(goal, "id");
  py::object validation = rt.plan_validator.attr("validate")(plan);
  // Read by Python truth, so a replacement validator may return any truthy or falsy object here.
  const bool valid = qo::py::Truthy(Attr(validation, "is_valid"));
  if (valid) rt.registry.attr("register")(plan);
  // Taken after registration, so that step counts as well. The clock gives seconds: a difference
  // of 0.25 becomes 250.0 ms.
  const double elapsed_ms = (qo::telemetry::NowUnixSeconds() - start) * 1000.0;
  py::float_ zero(0.0);
  // The values are positional and must keep the field order of PlanningMetrics. The five zeros can
  // share one object because Python floats are immutable. The count before the last is 1 for a
  // valid plan and 0 for an invalid one.
  py::object metrics = qo::py::NewInstance(planning_contracts::PlanningMetrics{zero, zero, zero, zero, zero, py::float_(elapsed_ms),
                                                              py::int_(1), py::int_(valid ? 1 : 0), py::int_(0)});
  py::list plans;
  py::dict metadata;
  if (valid) {
    plans.append(plan);
  } else {
    // Why the plan failed, so a FAILED result is never silent.
    metadata["validation_errors"] = Attr(validation, "errors");
  }
  // A valid plan appears twice, in the list and as the single plan; an invalid one gives an empty
  // list and None, so the rejected plan itself is not handed back. The goal is the request's own
  // object, not the model the analyser made from it.
  return qo::py::NewInstance(planning_contracts::PlanningResult{plans, valid ? plan : py::none(), goal,
                                               valid ? kinds.completed : kinds.failed, metrics, metadata});
}

}  // namespace
}  // namespace qo::mod::runtime::planning::runtime

namespace qo::modules {

// Resolves the component classes and enum members first, then lets the constructor and the async
// methods capture them. A failed lookup thus shows up when the module is imported, not at the
// first plan call.
void BindRuntimePlanningRuntime(py::module_& m) {
  namespace RT = qo::mod::runtime::planning::runtime;
  namespace planning_contracts = qo::mod::runtime::planning::contracts;
  using RT::Runtime;
  m.doc() = "PlanningRuntime: plans goals into validated, registered execution plans.";
  using qo::py::ImportName;
  // The six classes are fixed at this point. Rebinding a class name in its module afterwards does
  // not change what a new runtime builds; to swap a component, assign the matching underscore
  // attribute on the instance.
  py::object analyzer_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kGoalAnalyzer));
  py::object decomposer_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTaskDecomposer));
  py::object generator_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(ImportName::kPlanGenerator));
  py::object validator_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(ImportName::kPlanValidator));
  py::object optimizer_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(ImportName::kPlanOptimizer));
  py::object registry_cls =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kInMemoryPlanRegistry));
  py::handle status = qo::py::Imported(ImportName::kPlanningStatus);
  // Shared ownership lets both lambdas hold the same set, which lives as long as either of them
  // does.
  auto kinds = std::make_shared<RT::Kinds>(RT::Kinds{
      status.attr("COMPLETED"), status.attr("FAILED"), qo::py::Imported(ImportName::kPlanningGoalType).attr("SYSTEM"),
      qo::py::Imported(ImportName::kPlanningGoalStatus).attr("CREATED")});

  py::class_<Runtime> cls(
      m, "PlanningRuntime",
      "Plans a request's goal: analyse, decompose, chain the tasks, generate one plan, stamp the goal's\n"
      "id, validate, and register the plan when valid. A valid plan gives a COMPLETED result holding\n"
      "it; an invalid one a FAILED result whose metadata[\"validation_errors\"] says why. plan and\n"
      "replan are awaitable and never suspend; errors of the components reach the caller unchanged.",
      qo::py::GcMembers<Runtime, &Runtime::goal_analyzer, &Runtime::task_decomposer, &Runtime::plan_generator,
                        &Runtime::plan_validator, &Runtime::plan_optimizer, &Runtime::registry>());
  // The six classes are called again for every runtime, with no arguments. Braced initialization
  // runs left to right, and the order must match the fields of Runtime: the members share one
  // type, so a swap would still compile.
  cls.def(py::init([analyzer_cls, decomposer_cls, generator_cls, validator_cls, optimizer_cls, registry_cls] {
    return Runtime{analyzer_cls(), decomposer_cls(), generator_cls(), validator_cls(), optimizer_cls(),
                   registry_cls()};
  }));
  qo::py::PythonInit(cls, "", "A runtime with fresh components and an empty registry.");
  // Plan reads these members at the moment it uses them, so an assignment takes effect the next
  // time the component is needed, without rebuilding the runtime.
  cls.def_readwrite("_goal_analyzer", &Runtime::goal_analyzer);
  cls.def_readwrite("_task_decomposer", &Runtime::task_decomposer);
  cls.def_readwrite("_plan_generator", &Runtime::plan_generator);
  cls.def_readwrite("_plan_validator", &Runtime::plan_validator);
  cls.def_readwrite("_plan_optimizer", &Runtime::plan_optimizer);
  cls.def_readwrite("_registry", &Runtime::registry);
  qo::py::DefAsyncImmediate(
      cls, "plan",
      qo::py::MakeFast("plan",
                       [kinds](py::handle self, py::handle request) {
                         return RT::Plan(qo::py::Self<Runtime>(self), *kinds, request);
                       }),
      "self, request", "Plans the request's goal once; gives a PlanningResult.");
  qo::py::DefAsyncImmediate(
      cls, "replan",
      qo::py::MakeFast("replan",
                       [kinds](py::handle self, py::handle, py::handle) {
                         // The goal is built anew from constants on each call and goes through the
                         // same Plan as any other, so its plan is also validated and, when valid,
                         // registered.
                         py::object goal = qo::py::NewInstance(
                             planning_contracts::Goal{py::str("replan"), py::str("Replanning"), kinds->system, py::int_(100), py::none(),
                                     py::none(), py::none(), kinds->created});
                         py::object request = qo::py::NewInstance(planning_contracts::PlanningRequest{
                             goal, py::none(), py::none(), py::none(), py::int_(1), py::float_(30.0), py::none()});
                         return RT::Plan(qo::py::Self<Runtime>(self), *kinds, request);
                       }),
      "self, plan_id, event",
      "Plans again for the fixed goal \"replan\" (\"Replanning\", SYSTEM); plan_id and event are not consulted.");
  cls.def(
      "get_plan", [](Runtime& self, py::handle plan_id) { return self.registry.attr("get")(plan_id); },
      py::arg("plan_id"), "The registered plan with this id, or None.");
  cls.def(
      "list_plans",
      [](Runtime& self, py::handle goal_id) {
        // The conversion to py::list keeps a list as it is and copies any other iterable into one,
        // so a replacement registry may return a tuple or a generator.
        py::list all = self.registry.attr("search")();
        if (goal_id.is_none()) return all;
        py::list out;
        // Walks a copy because reading goal_id and comparing it can run Python code, which might
        // change the list meanwhile.
        for (py::handle plan : qo::py::ItemsCopy(all)) {
          // Identical objects count as equal without calling __eq__. The result has three
          // outcomes: -1 means a Python error is already set and must be thrown, 0 skips the plan,
          // 1 keeps it. Goal ids a, b, a filtered by a keep the first and third plan, in that
          // order.
          int same = PyObject_RichCompareBool(plan.attr("goal_id").ptr(), goal_id.ptr(), Py_EQ);
          if (same < 0) throw py::error_already_set();
          if (same == 1) out.append(plan);
        }
        return out;
      },
      py::arg("goal_id") = py::none(),
      "A new list of the registered plans, in registration order; only those of goal_id when given.");
  qo::py::DefAsyncImmediate(
      cls, "health_check", qo::py::MakeFast("health_check", [](py::handle) { return py::object(py::bool_(true)); }),
      "self", "Always True.");
  // The class is declared without a Python base, so its tie to the interface is made here, after
  // its methods are in place.
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kPlanningRuntimeInterface), cls);
}

}  // namespace qo::modules
