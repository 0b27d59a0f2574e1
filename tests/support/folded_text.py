"""A caller's id class whose own == and hash() disagree with str's: the case-insensitive id."""


class Folded(str):
    """A case-insensitive id: Folded("Run1") == "run1", with the hash of its folded text."""

    def __eq__(self, other):
        return isinstance(other, str) and self.casefold() == str(other).casefold()

    def __ne__(self, other):
        return not self == other

    def __hash__(self):
        return hash(self.casefold())
