"""The delegation strategies: how one delegation request turns into runs on target agents."""
from quarlo.organization.delegation.strategies.single import SingleStrategy as SingleStrategy
from quarlo.organization.delegation.strategies.sequential import SequentialStrategy as SequentialStrategy
from quarlo.organization.delegation.strategies.parallel import ParallelStrategy as ParallelStrategy
from quarlo.organization.delegation.strategies.conditional import ConditionalStrategy as ConditionalStrategy
from quarlo.organization.delegation.strategies.retry import RetryStrategy as RetryStrategy

__all__ = ['SingleStrategy', 'SequentialStrategy', 'ParallelStrategy', 'ConditionalStrategy', 'RetryStrategy']
