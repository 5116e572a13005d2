"""Every public function and class documents itself with a runnable example."""
import dataclasses
import doctest
import importlib
import inspect

import pytest


MODULES = ["alg_algorithm._realtime", "alg_algorithm._sleep", "alg_algorithm._coherence", "alg_algorithm._frames",
           "alg_algorithm._reports", "alg_algorithm.mne", "alg_algorithm.batch", "alg_algorithm._recording",
           "alg_algorithm._session", "alg_algorithm._frame"]


def public_objects():
    for name in MODULES:
        module = importlib.import_module(name)
        for attr in getattr(module, "__all__", []):
            obj = getattr(module, attr)
            if inspect.isfunction(obj) or inspect.isclass(obj):
                yield f"{name}.{attr}", obj
                if inspect.isclass(obj):
                    for m, member in vars(obj).items():
                        if inspect.isfunction(member) and not m.startswith("_"):
                            yield f"{name}.{attr}.{m}", member


@pytest.mark.parametrize("name, obj", list(public_objects()), ids=lambda v: v if isinstance(v, str) else "")
def test_docstring_has_example(name, obj):
    doc = inspect.getdoc(obj) or ""
    assert doc, f"{name} has no docstring"
    if not dataclasses.is_dataclass(obj):  # records document their fields instead
        assert "Examples\n--------" in doc, f"{name}: no Examples section"


@pytest.mark.parametrize("name", MODULES)
def test_examples_run(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    module = importlib.import_module(name)
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE, verbose=False)
    assert result.failed == 0, f"{result.failed} of {result.attempted} examples of {name} failed (output above)"
