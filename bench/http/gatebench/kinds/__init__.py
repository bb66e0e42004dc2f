"""The kinds, each beside its words in --help: a module a kind, or a few
closely related ones. Importing this package imports every module in it,
and so registers every kind and crowd (registry)."""

import importlib
import pkgutil

for _module in pkgutil.iter_modules(__path__):
    importlib.import_module(f"{__name__}.{_module.name}")
