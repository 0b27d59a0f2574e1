// The policy condition language as the organization's and the swarm's policy managers use it:
// parsing a condition text into a predicate (or refusing it with PolicyError) and evaluating it
// against a context map. Values keep Python's own semantics: literals are read with int() and
// float(), and compared with Python's equality.
//
// Concurrency: GIL held; predicates are immutable once made.
#pragma once

#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/policy/condition_syntax.hpp"

namespace qo::organization {
namespace py = pybind11;

// A parsed condition.
struct Condition {
  bool always = false;  // the empty condition: holds for every context
  qo::policy::Operator op = qo::policy::Operator::kEq;
  std::vector<py::object> path;     // the keys of the field path
  py::object literal;               // comparison operators
  std::vector<py::object> options;  // membership operators
};

// Parses `condition` (UTF-8); raises PolicyError for a malformed condition or an unknown operator.
Condition ParseCondition(std::string_view condition);

// Applies a parsed condition to `context`. Raises what Python raises for an equality test, and
// OverflowError for a whole number too large for a real under an ordering operator.
bool Holds(const Condition& condition, py::handle context);

// ParseCondition then Holds, keeping nothing.
bool EvaluateCondition(std::string_view condition, py::handle context);

// expected_in: whether any option is contained in `value`, stopping at the first that cannot be tested.
bool ExpectedIn(const std::vector<py::object>& options, py::handle value);

}  // namespace qo::organization
