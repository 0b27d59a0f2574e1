"""Prompt components: the contract (base), the registry (registry) and the built-in components (builtin)."""
