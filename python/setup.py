"""Builds the compiled core with the project's CMake (the library is bundled
next to the extension, found through an $ORIGIN run path).

    pip install ./python                 # from the top of the source tree
    pip install --no-build-isolation ./python   # offline, with Debian's setuptools

Set ALG_CMAKE_ARGS for extra CMake arguments.
"""
import glob
import os
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        stage = os.path.abspath(os.path.join(self.build_temp, "stage"))
        args = ["-DCMAKE_BUILD_TYPE=Release", "-DALG_BUILD_TESTS=OFF", "-DALG_BUILD_BENCH=OFF",
                "-DALG_BUILD_CLI=OFF", "-DALG_BUILD_PYTHON=ON", "-DALG_PYTHON_WHEEL=ON",
                f"-DALG_PYTHON_EXECUTABLE={sys.executable}", "-DALG_PYTHON_INSTALL_DIR=python",
                "-DCMAKE_INSTALL_LIBDIR=lib"]
        try:  # pybind11 from pip, when it was installed that way
            import pybind11
            args.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        args += shlex.split(os.environ.get("ALG_CMAKE_ARGS", ""))
        subprocess.check_call(["cmake", "-S", SOURCE, "-B", build, *args])
        subprocess.check_call(["cmake", "--build", build, "--parallel"])
        subprocess.check_call(["cmake", "--install", build, "--prefix", stage])
        target = os.path.abspath(self.get_ext_fullpath(ext.name))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        (core,) = glob.glob(os.path.join(stage, "python", "alg_algorithm", "_core*.so"))
        shutil.copyfile(core, target)
        (library,) = glob.glob(os.path.join(stage, "lib", "libalg_algorithm.so.[0-9]"))
        shutil.copyfile(library, os.path.join(os.path.dirname(target), os.path.basename(library)))


setup(ext_modules=[Extension("alg_algorithm._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
