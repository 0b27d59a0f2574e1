"""The reflection policy manager: the policies in force and the count of reflections per execution."""
from quarlo.runtime.reflection.policies.manager import InMemoryReflectionPolicyManager as InMemoryReflectionPolicyManager

__all__ = ["InMemoryReflectionPolicyManager"]
