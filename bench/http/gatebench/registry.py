"""The kinds that --only names, each with its words in --help, and the crowds
that --crowd runs in a process of its own."""

from collections import namedtuple

Kind = namedtuple("Kind", "run words")

KINDS = {}
CROWDS = {}


def kind(words):
    """Makes the function a kind, named as it is, with `words` in --help as
    they stand there (its name in the first column)."""
    def register(run):
        KINDS[run.__name__] = Kind(run, words.strip("\n"))
        return run
    return register


def crowd(name):
    """Makes the function the crowd `name`: run(t, c, *figures)."""
    def register(run):
        CROWDS[name] = run
        return run
    return register
