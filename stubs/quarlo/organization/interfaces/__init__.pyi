"""The abstract interfaces of the organization's component services."""
from quarlo.organization.interfaces.context import OrganizationContextManager as OrganizationContextManager
from quarlo.organization.interfaces.delegation import DelegationEngine as DelegationEngine
from quarlo.organization.interfaces.policy import OrganizationPolicyManager as OrganizationPolicyManager
from quarlo.organization.interfaces.registry import AgentRegistry as AgentRegistry
from quarlo.organization.interfaces.responsibility import ResponsibilityManager as ResponsibilityManager
from quarlo.organization.interfaces.routing import CapabilityRouter as CapabilityRouter
from quarlo.organization.interfaces.security import OrganizationSecurityManager as OrganizationSecurityManager
from quarlo.organization.interfaces.team import TeamManager as TeamManager

__all__ = ['AgentRegistry', 'CapabilityRouter', 'DelegationEngine', 'OrganizationContextManager', 'OrganizationPolicyManager', 'OrganizationSecurityManager', 'ResponsibilityManager', 'TeamManager']
