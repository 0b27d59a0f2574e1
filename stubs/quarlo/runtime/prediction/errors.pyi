"""The prediction ledger's exception family: PredictionError and its five sibling subclasses."""
class PredictionError(Exception):
    """Root of the prediction ledger's errors; catching it catches every refusal and failure of the ledger."""
class PredictionValidationError(PredictionError):
    """A value was refused: an argument, a record field, an option or a stored row."""
class PredictionNotFoundError(PredictionError):
    """A prediction id named by a by-id operation is absent from the tenant's namespace."""
class PredictionStoreError(PredictionError):
    """The durable store failed, or a store's answers contradict each other."""
class PredictionComparatorError(PredictionError):
    """A comparator failed with an error from outside the family while deciding a verdict."""
class PredictionDerivationError(PredictionError):
    """Deriving the view of a stored prediction failed with an error from outside the family."""
