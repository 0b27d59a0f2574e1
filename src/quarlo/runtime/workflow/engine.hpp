// The workflow engine of quarlo.runtime.workflow.engine for the other workflow modules (the
// runtime, the map and sub-workflow node kinds): its run loop and node execution as C++ coroutines,
// for an engine object that is the exact bound WorkflowEngine; anything else is called as Python.
//
// Concurrency: event loop thread, GIL held. The coroutines suspend only on Python awaitables.
#pragma once

#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::workflow::engine {
namespace py = pybind11;

// True when `obj` is exactly a WorkflowEngine (not a subclass that may override its operations).
bool IsEngine(py::handle obj);

// engine.execute_workflow(definition, context, control, resume_from, resume_visits, on_event).
// REQUIRES: IsEngine(engine).
qo::py::Task<py::object> ExecuteWorkflow(py::object engine, py::object definition, py::object context,
                                         py::object control, py::object resume_from, py::object resume_visits,
                                         py::object on_event);

// engine.execute_node(node, context, on_event). REQUIRES: IsEngine(engine).
qo::py::Task<py::object> ExecuteNode(py::object engine, py::object node, py::object context, py::object on_event);

// Runs the coroutines `runs` together and gives their results in order: each starts at once, in
// order and in a copy of the caller's context, and runs until it first waits (as asyncio's eager
// tasks do); those that wait go on as gathered tasks in that same context. Cancelling the caller
// cancels every run still waiting.
qo::py::Task<std::vector<py::object>> RunAll(std::vector<py::object> runs);

// One unit of workflow work done on the loop thread (a node result taken, a checkpoint made): gives
// the event loop a pass once this thread has run for its slice (about 2 ms) without one, so that a
// cycle of nodes that never suspend lets time-outs, cancellation and other tasks through. One
// slicer per thread serves every run and the runtime's bookkeeping alike.
qo::py::PyAwaiter SlicePass();

// The executor map of an engine: `_node_executors` (any engine object).
py::object Executors(py::handle engine);

}  // namespace qo::mod::runtime::workflow::engine
