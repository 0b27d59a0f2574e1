"""Single-rule evaluators: each reports whether a policy rule is in force."""
from quarlo.organization.policy.rules.capability import CapabilityRule as CapabilityRule
from quarlo.organization.policy.rules.delegation import DelegationRule as DelegationRule
from quarlo.organization.policy.rules.priority import PriorityRule as PriorityRule
from quarlo.organization.policy.rules.routing import RoutingRule as RoutingRule
from quarlo.organization.policy.rules.security import SecurityRule as SecurityRule
from quarlo.organization.policy.rules.team import TeamRule as TeamRule

__all__ = ['CapabilityRule', 'DelegationRule', 'PriorityRule', 'RoutingRule', 'SecurityRule', 'TeamRule']
