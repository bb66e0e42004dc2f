"""The parts of bench/http/gate: the shared ones here (the server under test,
its CPU time, raw TLS, the hostile neighbours and the page client, crowds in
processes of their own, the service started here), each kind of client with
its words in --help in kinds/, and the command line in program.py."""

from pathlib import Path

# The command: crowds and the page client run it again in processes of
# their own.
PROGRAM = Path(__file__).resolve().parent.parent / "gate"
# The checkout it belongs to: scripts/run, and the default build.
ROOT = PROGRAM.parents[2]
