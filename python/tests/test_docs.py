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


def test_help_gives_the_definitions():
    """help(alg_algorithm) holds the band edges, the filters, the indices,
    the limits and the threading rule, with the figures the code uses."""
    import pydoc
    import alg_algorithm as alg
    from alg_algorithm import _core
    text = " ".join(pydoc.render_doc(alg, renderer=pydoc.plaintext).split())
    for fact in ("delta 1-4 Hz, theta 4-8 Hz, alpha 8-13 Hz, beta 13-37 Hz, gamma 37-45 Hz",
                 "2-65 Hz band-pass with a 49-51 Hz stop band", "22 Hz high-pass", "201600 uV", "+-100 uV",
                 f"beyond {alg.MAX_MICROVOLTS:.0e} uV".replace("e+0", "e"), "log10(theta 4-8 Hz / 13-22 Hz)",
                 "feeds :func:`mindfulness`", f"at least {_core.release_samples()} samples releases"):
        assert fact in text, fact
