"""Named organization extensions: the six interfaces and the registry that files them."""
from quarlo.organization.extensions.interfaces import CapabilityMatcherExtension as CapabilityMatcherExtension, ConflictResolverExtension as ConflictResolverExtension, DelegationStrategyExtension as DelegationStrategyExtension, OrganizationPolicyExtension as OrganizationPolicyExtension, RoutingStrategyExtension as RoutingStrategyExtension, TeamStrategyExtension as TeamStrategyExtension
from quarlo.organization.extensions.registry import OrganizationExtensionRegistry as OrganizationExtensionRegistry

__all__ = ['OrganizationExtensionRegistry', 'RoutingStrategyExtension', 'DelegationStrategyExtension', 'CapabilityMatcherExtension', 'OrganizationPolicyExtension', 'TeamStrategyExtension', 'ConflictResolverExtension']
