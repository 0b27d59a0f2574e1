import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from ledger_fixtures import clock, runtime, store  # noqa: E402,F401  (fixtures)
