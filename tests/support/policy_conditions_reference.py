"""A plain-Python reading of the policy condition language, for differential tests and the benchmark."""

import math

_OPS = ("==", "!=", ">", ">=", "<", "<=", "in", "not_in", "contains")


class ReferenceError_(ValueError):
    pass


def _num(v):
    if isinstance(v, bool):
        return 1.0 if v else 0.0
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, str):
        try:
            return float(v)
        except ValueError:
            return math.nan
    return math.nan


def _eq(a, b):
    return bool(a == b)


COMPARISONS = {
    "==": _eq,
    "!=": lambda a, b: not _eq(a, b),
    ">": lambda a, b: _num(a) > _num(b),
    ">=": lambda a, b: _num(a) >= _num(b),
    "<": lambda a, b: _num(a) < _num(b),
    "<=": lambda a, b: _num(a) <= _num(b),
}


def _literal(token):
    t = token.strip()
    if len(t) >= 2 and t[0] in "\"'" and t[-1] == t[0]:
        return t[1:-1]
    if t.lower() == "true":
        return True
    if t.lower() == "false":
        return False
    try:
        return int(t)
    except ValueError:
        pass
    try:
        return float(t)
    except ValueError:
        pass
    return t


def _literal_list(rhs):
    t = rhs.strip()
    if t.startswith("[") and t.endswith("]") and len(t) >= 2:
        t = t[1:-1]
    return [_literal(p) for p in t.split(",") if p.strip()]


def _field(context, path):
    cur = context
    for key in path.split("."):
        if isinstance(cur, dict) and key in cur:
            cur = cur[key]
        else:
            return None
    return cur


def expected_in(options, value):
    for option in options:
        if isinstance(value, str):
            if not isinstance(option, str):
                return False
            if option in value:
                return True
        elif isinstance(value, (list, tuple)):
            if option in value:
                return True
        elif isinstance(value, dict):
            if option in value:
                return True
        else:
            return False
    return False


def parse(condition):
    text = condition.strip()
    if not text:
        return lambda context: True
    parts = text.split(None, 2)
    if len(parts) < 3:
        raise ReferenceError_(f"malformed policy condition: {text!r}")
    path, op, rhs = parts
    if op in COMPARISONS:
        fn, lit = COMPARISONS[op], _literal(rhs)
        return lambda context: fn(_field(context, path), lit)
    if op in ("in", "not_in", "contains"):
        options = _literal_list(rhs)

        def member(context):
            v = _field(context, path)
            if op == "contains":
                return False if v is None else expected_in(options, v)
            found = any(_eq(v, o) for o in options)
            return found if op == "in" else not found

        return member
    raise ReferenceError_(f"unknown operator {op!r} in condition: {text!r}")


def evaluate_condition(condition, context):
    return parse(condition)(context)


class ReferencePolicyManager:
    """The in-memory policy manager's evaluate, step by step, in plain Python."""

    def __init__(self):
        self._all_rules = {}

    def add_rule(self, rule):
        parse(rule.condition)
        self._all_rules[rule.rule_id] = rule

    def evaluate(self, rule_type, context):
        selected = [r for r in self._all_rules.values() if r.rule_type == rule_type and r.enabled]
        selected.sort(key=lambda r: r.priority)
        for rule in selected:
            if evaluate_condition(rule.condition, dict(context)):
                return rule.action != "deny"
        return True
