"""Prompt optimizers: the contract (base), the engine (engine) and the built-in optimizer (builtin)."""
