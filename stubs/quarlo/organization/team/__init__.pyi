"""The organization's in-memory team manager."""
from quarlo.organization.team.in_memory import InMemoryTeamManager as InMemoryTeamManager

__all__ = ['InMemoryTeamManager']
