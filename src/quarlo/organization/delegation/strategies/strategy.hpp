// The five delegation strategies as C++: one state type for the five classes, and the strategy
// bodies written against an Executor, so the delegation engine runs a built-in strategy with its own
// runner directly, and a strategy called from Python runs the executor it was handed.
//
// Concurrency: event loop thread, GIL held. Strategies keep nothing between calls.
#pragma once

#include <memory>

#include "bridge/bridge.hpp"

namespace qo::mod::organization::delegation {
namespace py = pybind11;

enum class StrategyKind { kSingle, kSequential, kParallel, kConditional, kRetry };

struct StrategyState {
  StrategyKind kind = StrategyKind::kSingle;
};

// How a strategy runs one DelegationRequest on its target.
class Executor {
 public:
  virtual ~Executor() = default;
  // The run as a Python awaitable (for running several at once).
  virtual py::object Start(py::object request) = 0;
  // The run, awaited.
  virtual qo::py::Task<py::object> Run(py::object request) = 0;
};

// An executor that calls a Python callable (an async function taking one request).
std::shared_ptr<Executor> PythonExecutor(py::object callable);

// The kind of `obj` when it is exactly one of the five built-in strategy classes.
bool BuiltinKind(py::handle obj, StrategyKind* kind);

// The strategy body of `kind` for `request`, running agents through `executor`.
qo::py::Task<py::object> ExecuteStrategy(StrategyKind kind, py::object request, std::shared_ptr<Executor> executor);

// Binds the built-in strategy class of `kind` into `m` as `name`.
void BindDelegationStrategy(py::module_& m, StrategyKind kind, const char* class_name);

// A new DelegationResult: the request's id, status FAILED and `error`.
py::object FailedResult(py::handle delegation_id, const std::string& error);

// Reading and deriving DelegationRequest records (the built-in record directly, anything else by
// attribute and copy.copy).
py::object RequestMetadata(py::handle request);
py::object RequestId(py::handle request);

// map.get(key, fallback): a dict (or subclass) answers directly, any other mapping through its own
// get method. REQUIRES: key is a literal.
py::object Lookup(py::handle map, const char* key, py::handle fallback);

}  // namespace qo::mod::organization::delegation
