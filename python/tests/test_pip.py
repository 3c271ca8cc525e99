# SPDX-License-Identifier: Apache-2.0
"""pip builds and installs the package, libtarvo beside its module, into a fresh virtual
environment, and removes it again. One CMake build of the library, in a temporary folder."""

import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_pip_installs_into_a_venv_and_uninstalls(tmp_path):
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the pip build is a plain release build; the release configuration runs it")
    for module in ("pip", "venv", "setuptools", "wheel"):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"python3-{module} is not installed")
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not installed")
    src = tmp_path / "src"
    shutil.copytree(ROOT, src, ignore=shutil.ignore_patterns("build*", ".git", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "PYTHONPATH")}
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = env.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    built = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                            "--no-index", str(src)], env=env, capture_output=True, text=True)
    assert built.returncode == 0, built.stdout[-4000:] + built.stderr[-4000:]

    code = ("import tarvo, tarvo.dataset; print(tarvo.__version__); "
            "print(tarvo._tarvo.library_path()); "
            "print(tarvo.convert(tarvo.load_mosaic()[0], size=(8, 8)).shape)")
    done = subprocess.run([python, "-c", code], env=env, capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    version, library, shape = done.stdout.split("\n")[:3]
    want = re.search(r"^project\(tarvo VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(),
                     re.M).group(1)
    assert version == want
    assert pathlib.Path(library).resolve().is_relative_to(venv.resolve())
    assert shape == "(3, 8, 8)"

    removed = subprocess.run([python, "-m", "pip", "uninstall", "-y", "tarvo"], env=env,
                             capture_output=True, text=True)
    assert removed.returncode == 0, removed.stderr
    gone = subprocess.run([python, "-c", "import tarvo"], env=env, capture_output=True,
                          text=True, cwd=tmp_path)
    assert gone.returncode != 0 and "No module named 'tarvo'" in gone.stderr
    site = next((venv / "lib").glob("python*/site-packages"))
    assert not [p.name for p in site.iterdir() if p.name.startswith("tarvo")]
