"""The contract of an improvement generator."""
import abc

from quarlo.runtime.reflection.types.models import ImprovementProposal, ReflectionContext, ReflectionIssue

class ImprovementGeneratorInterface(abc.ABC):
    """Proposes improvements for the issues of one reflection."""
    @abc.abstractmethod
    async def generate(self, issues: list[ReflectionIssue], context: ReflectionContext) -> list[ImprovementProposal]:
        """The improvement proposals (a list of ImprovementProposal) for `issues`."""
