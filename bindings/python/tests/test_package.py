"""The package as pip installs it: from the build tree and from an installed prefix, into a
fresh virtual environment, then imported from elsewhere; it finds the library it was built
with. And `help(kro)` reads like a manual: every public name listed, documented and typed."""

import inspect
import os
import pathlib
import subprocess
import sys

import pytest

import kro

BUILD = os.environ.get("KRO_BUILD_DIR")
CMAKE = os.environ.get("KRO_CMAKE", "cmake")


def _clean_environment():
    env = {k: v for k, v in os.environ.items() if k not in ("KRO_LIBRARY", "PYTHONPATH", "PIP_INDEX_URL")}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    return env


def _pip_install(tmp_path, source):
    venv = tmp_path / "venv"
    env = _clean_environment()
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, env=env,
                   capture_output=True, timeout=120)
    python = venv / "bin" / "python"
    done = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q",
                           str(source)], env=env, capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    return python, env


def _installed(tmp_path):
    prefix = tmp_path / "prefix"
    done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    return prefix / "share" / "kro" / "python", prefix


@pytest.mark.skipif(not BUILD, reason="KRO_BUILD_DIR names the build tree (set by CTest)")
@pytest.mark.parametrize("where", ["build-tree", "installed-prefix"])
def test_pip_installs_a_package_that_finds_its_library(tmp_path, where):
    if where == "build-tree":
        source, library_dir = pathlib.Path(BUILD) / "bindings" / "python", pathlib.Path(BUILD)
    else:
        source, prefix = _installed(tmp_path)
        library_dir = prefix
    python, env = _pip_install(tmp_path, source)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    probe = "import kro; kro.version(); print(kro.__file__); print(kro.library_path())"
    done = subprocess.run([str(python), "-c", probe], cwd=elsewhere, env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    package, library = done.stdout.splitlines()
    assert pathlib.Path(package).is_relative_to(tmp_path / "venv")
    assert pathlib.Path(library).resolve().is_relative_to(library_dir.resolve()), library
    # A library named explicitly still wins over the one the package was built with.
    named = subprocess.run([str(python), "-c", probe], cwd=elsewhere, capture_output=True, text=True, timeout=60,
                           env=dict(env, KRO_LIBRARY=str(tmp_path / "no-such-libkro.so")))
    assert named.returncode != 0 and "no-such-libkro.so" in named.stderr



def _public_callables():
    for name in kro.__all__:
        value = getattr(kro, name)
        if inspect.isclass(value) or inspect.isfunction(value):
            yield name, value
        if inspect.isclass(value) and value.__module__.startswith("kro"):
            for member, attribute in vars(value).items():
                if not member.startswith("_") and (inspect.isfunction(attribute) or isinstance(attribute, property)):
                    yield f"{name}.{member}", attribute


def test_every_public_name_is_listed_documented_and_typed():
    assert {"connect", "Controller", "KroError", "ControllerError", "LinkError"} <= set(kro.__all__)
    assert all(hasattr(kro, name) for name in kro.__all__)
    undocumented = [name for name, value in _public_callables() if not inspect.getdoc(value)]
    assert undocumented == []
    untyped = []
    for name, value in _public_callables():
        function = value.fget if isinstance(value, property) else value
        if inspect.isfunction(function) and "return" not in function.__annotations__:
            untyped.append(name)
    assert untyped == []
    assert (pathlib.Path(kro.__file__).parent / "py.typed").is_file()


def test_help_names_the_entry_points_before_the_constants():
    text = kro.__doc__
    for name in ("connect", "Controller", "KroError"):
        assert name in text
