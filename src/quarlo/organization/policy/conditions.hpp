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

namespace qo::mod::organization {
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

// Applies a parsed condition to `context`. Raises what Python raises for an equality test. An
// ordering operator reads both sides as reals (whole numbers past 2**53 compare approximately); a
// whole number on either side whose magnitude is beyond a real's range cannot be read so, and raises
// an error naming the field: PolicyError naming the rule too when a policy manager evaluates rule
// `rule_id`, the host's OverflowError when no rule is given (the module's own operations).
bool Holds(const Condition& condition, py::handle context, py::handle rule_id = py::handle());

// ParseCondition then Holds, keeping nothing.
bool EvaluateCondition(std::string_view condition, py::handle context, py::handle rule_id = py::handle());

// The paragraph of the PolicyRule docstrings (the organization's and the swarm's) that describes
// what this parser reads and what a rule's action means.
inline constexpr const char* kPolicyRuleConditionDoc =
    "`condition` is one field path, one operator and the rest of the text as the right-hand side, e.g. "
    "`role == admin`, `user.level >= 3`, `tags contains urgent` or `region in [eu, us]`. The operators are exactly "
    "==, !=, >, >=, <, <=, in, not_in and contains (case-sensitive). There is no \"and\", \"or\" or "
    "parenthesis: `a == 1 and b == 2` compares a with the text \"1 and b == 2\" and so never holds for "
    "a == 1. A lone quote or a half bracket is part of the literal (`name == 'ann` compares with the text "
    "'ann). An empty condition always holds. == and != compare typed values: a bare 42 is the whole number 42, "
    "which does not equal the text \"42\" (`user_id == 42` does not hold for {\"user_id\": \"42\"}; "
    "`user_id == '42'` does), and true and false are booleans, equal to 1 and 0. >, >=, < and <= read both sides "
    "as floats, texts such as \"7\" included: whole numbers past 2**53 compare approximately "
    "(`n > 9007199254740992` does not hold for n = 9007199254740993), and one beyond a float's range makes "
    "evaluate raise PolicyError naming the rule and the field. `action`: only the exact lower-case \"deny\" "
    "refuses; every other text (\"Deny\", \"block\", \"\") allows, and when no rule holds the answer is allow. "
    "A rule meant to refuse that is written `a == 1 and b == 2`, or with the action \"Deny\", therefore "
    "allows without a word.";

// expected_in: whether any option is contained in `value`, stopping at the first that cannot be tested.
bool ExpectedIn(const std::vector<py::object>& options, py::handle value);

}  // namespace qo::mod::organization
