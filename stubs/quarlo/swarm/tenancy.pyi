"""The tenancy names of quarlo.runtime.knowledge.tenancy, for the swarm."""
from quarlo.runtime.knowledge.tenancy import DEFAULT_TENANT as DEFAULT_TENANT, resolve_tenant as resolve_tenant, scoped_key as scoped_key

__all__ = ['DEFAULT_TENANT', 'resolve_tenant', 'scoped_key']
