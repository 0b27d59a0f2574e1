"""Fixed pools of desktop browser user-agent strings and random picks from them."""

CHROME_UAS: list[str]
FIREFOX_UAS: list[str]
ALL_UAS: list[str]

def get_random_ua() -> str:
    """One of ALL_UAS, chosen uniformly at random."""
def get_random_chrome_ua() -> str:
    """One of CHROME_UAS, chosen uniformly at random."""
