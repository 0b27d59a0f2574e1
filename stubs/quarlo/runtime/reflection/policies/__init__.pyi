from quarlo.runtime.reflection.policies.manager import InMemoryReflectionPolicyManager as InMemoryReflectionPolicyManager

__all__ = ["InMemoryReflectionPolicyManager"]
