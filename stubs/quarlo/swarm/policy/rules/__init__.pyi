"""The swarm policy rule classes."""
from quarlo.swarm.policy.rules.collaboration import CollaborationRule as CollaborationRule
from quarlo.swarm.policy.rules.communication import CommunicationRule as CommunicationRule
from quarlo.swarm.policy.rules.delegation import DelegationRule as DelegationRule
from quarlo.swarm.policy.rules.isolation import IsolationRule as IsolationRule
from quarlo.swarm.policy.rules.security import SecurityRule as SecurityRule

__all__ = ['CollaborationRule', 'CommunicationRule', 'DelegationRule', 'IsolationRule', 'SecurityRule']
