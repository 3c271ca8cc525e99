# SPDX-License-Identifier: Apache-2.0
"""cmake --install puts the package in the prefix's site-packages, where it loads the prefix's
libtarvo and never the build tree's."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import tarvo


def test_installed_package_loads_the_prefix_library(tmp_path):
    build = pathlib.Path(tarvo.__file__).resolve().parents[2]
    cmake = shutil.which("cmake")
    if cmake is None or not (build / "CMakeCache.txt").exists():
        pytest.skip(f"no CMake build tree at {build}")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", str(build), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    version = f"python{sys.version_info.major}.{sys.version_info.minor}"
    package = prefix / "lib" / version / "site-packages" / "tarvo"
    names = sorted(p.name for p in package.iterdir())
    assert [n for n in names if not n.startswith("_tarvo.")] == ["__init__.py", "__init__.pyi",
                                                                 "_capi.py", "dataset",
                                                                 "py.typed"]
    source = pathlib.Path(__file__).resolve().parents[1] / "tarvo" / "dataset"
    assert (sorted(p.name for p in (package / "dataset").iterdir()) ==
            sorted(p.name for p in source.iterdir() if p.suffix in (".py", ".pyi")))
    module = next(package.glob("_tarvo.*.so"))
    dynamic = subprocess.run(["readelf", "-d", str(module)], check=True, capture_output=True,
                             text=True).stdout
    assert str(build) not in dynamic
    assert "$ORIGIN/" in dynamic
    if not list((prefix / "lib").glob("libtarvo.so*")):
        pytest.skip("this tree's install rules do not install libtarvo itself")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": str(package.parent)}
    if "LD_PRELOAD" in os.environ:
        env["LD_PRELOAD"] = os.environ["LD_PRELOAD"]
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "")
    code = ("import tarvo; print(tarvo._tarvo.library_path()); "
            "print(tarvo.convert(tarvo.load_mosaic()[0], size=(8, 8)).shape)")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    loaded, shape = done.stdout.split("\n")[:2]
    assert pathlib.Path(loaded).resolve().parent == (prefix / "lib").resolve()
    assert shape == "(3, 8, 8)"
