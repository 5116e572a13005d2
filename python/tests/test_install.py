"""`cmake --install` puts a package that Debian's python3 imports from the
install tree alone, finding the installed library through its run path."""
import glob
import os
import subprocess
import sys

import pytest


def test_installed_package_imports(tmp_path):
    build = os.environ.get("ALG_BUILD_DIR")
    if not build:
        pytest.skip("ALG_BUILD_DIR is not set (run through ctest)")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    (init,) = glob.glob(str(prefix / "lib" / "python3*" / "dist-packages" / "alg_algorithm" / "__init__.py"))
    site = os.path.dirname(os.path.dirname(init))
    code = ("import alg_algorithm as alg, numpy as np; print(alg.__file__); "
            "print(alg.smooth(np.arange(6.0)).tolist())")
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    env["PYTHONPATH"] = site
    out = subprocess.run([sys.executable, "-c", code], env=env, check=True, capture_output=True, text=True,
                         cwd=tmp_path).stdout.split("\n")
    assert out[0].startswith(str(prefix))
    assert out[1] == "[0.0, 1.0, 2.0, 3.0, 4.0, 5.0]"


def test_source_folder_import_says_what_to_do():
    """Python started inside the source tree's python/ finds the source
    package, which has no compiled core: a message, not a circular import."""
    source = os.path.join(os.path.dirname(__file__), "..")
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    p = subprocess.run([sys.executable, "-c", "import alg_algorithm"], cwd=source, env=env, capture_output=True,
                       text=True)
    assert p.returncode == 1
    assert "the compiled core (_core) is not in" in p.stderr and "PYTHONPATH" in p.stderr
    assert "circular" not in p.stderr
