import abc

from quarlo.runtime.reflection.types.models import ImprovementProposal, ReflectionContext, ReflectionIssue

class ImprovementGeneratorInterface(abc.ABC):
    @abc.abstractmethod
    async def generate(self, issues: list[ReflectionIssue], context: ReflectionContext) -> list[ImprovementProposal]: ...
