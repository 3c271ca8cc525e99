# SPDX-License-Identifier: Apache-2.0
"""Builds the package for pip: CMake configures the project, builds the extension module with
libtarvo, and the package folder is copied into the wheel with the library beside the module
(the module finds it through a RUNPATH of $ORIGIN). The version is the project's, from
CMakeLists.txt, as tarvo.__version__ and the library report it.

TARVO_PIP_BUILD_DIR names the CMake build folder (default: build/pip beside this file);
CMAKE_BUILD_PARALLEL_LEVEL the number of compile jobs."""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def _version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"^project\(tarvo VERSION ([0-9.]+)", f.read(), re.M)
    if m is None:
        raise RuntimeError("no project(tarvo VERSION ...) in CMakeLists.txt")
    return m.group(1)


class CMakeBuild(build_ext):
    """The extension and libtarvo from the project's own CMake build."""

    def run(self):
        build = os.environ.get("TARVO_PIP_BUILD_DIR") or os.path.join(ROOT, "build", "pip")
        # Built with the RUNPATH it is installed with: the library in the package folder.
        config = [
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTARVO_BUILD_TESTS=OFF",
            "-DTARVO_BUILD_BENCH=OFF",
            "-DTARVO_BUILD_TOOLS=ON",
            "-DTARVO_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
            "-DTARVO_PYTHON_INSTALL_DIR:STRING=pkg",
            "-DCMAKE_INSTALL_LIBDIR:STRING=pkg/tarvo",
        ]
        if shutil.which("ninja"):
            config += ["-G", "Ninja"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "-S", ROOT, "-B", build] + config, check=True)
        subprocess.run(["cmake", "--build", build, "--target", "_tarvo", "-j", jobs], check=True)
        package = os.path.join(self.build_lib, "tarvo")
        os.makedirs(package, exist_ok=True)
        for module in glob.glob(os.path.join(build, "python", "tarvo", "_tarvo.*.so")):
            shutil.copy2(module, package)
        # the file the module names (libtarvo.so.N), without the other names of the library
        libs = [p for p in glob.glob(os.path.join(build, "**", "libtarvo.so.*"), recursive=True)
                if re.fullmatch(r"libtarvo\.so\.[0-9]+", os.path.basename(p))]
        if len(libs) != 1:
            raise RuntimeError(f"expected one libtarvo.so.N in {build}, found {libs}")
        shutil.copyfile(os.path.realpath(libs[0]), os.path.join(package, os.path.basename(libs[0])))


os.makedirs(os.path.join(ROOT, "build"), exist_ok=True)
setup(
    version=_version(),
    packages=["tarvo", "tarvo.dataset"],
    package_dir={"": "python"},
    package_data={"tarvo": ["*.pyi", "py.typed"], "tarvo.dataset": ["*.pyi"]},
    ext_modules=[Extension("tarvo._tarvo", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"egg_info": {"egg_base": os.path.relpath(os.path.join(ROOT, "build"), ROOT)}},
    zip_safe=False,
)
