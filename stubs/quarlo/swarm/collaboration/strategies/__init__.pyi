"""The collaboration strategies: how a task is spread over a collaboration's participants."""
from quarlo.swarm.collaboration.strategies.peer_to_peer import PeerToPeerStrategy as PeerToPeerStrategy
from quarlo.swarm.collaboration.strategies.hub_and_spoke import HubAndSpokeStrategy as HubAndSpokeStrategy
from quarlo.swarm.collaboration.strategies.hierarchical import HierarchicalStrategy as HierarchicalStrategy
from quarlo.swarm.collaboration.strategies.federated import FederatedStrategy as FederatedStrategy
from quarlo.swarm.collaboration.strategies.marketplace import MarketplaceStrategy as MarketplaceStrategy
from quarlo.swarm.collaboration.strategies.blackboard import BlackboardStrategy as BlackboardStrategy
from quarlo.swarm.collaboration.strategies.swarm import SwarmStrategy as SwarmStrategy

__all__ = ['PeerToPeerStrategy', 'HubAndSpokeStrategy', 'HierarchicalStrategy', 'FederatedStrategy', 'MarketplaceStrategy', 'BlackboardStrategy', 'SwarmStrategy']
