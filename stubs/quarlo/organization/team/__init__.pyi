from quarlo.organization.team.in_memory import InMemoryTeamManager as InMemoryTeamManager

__all__ = ['InMemoryTeamManager']
