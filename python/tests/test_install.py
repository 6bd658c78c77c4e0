"""`cmake --install` puts the package where the interpreter looks for the
prefix given at install time. Runs from a build folder (CORVAL_BUILD_DIR)."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

BUILD = os.environ.get("CORVAL_BUILD_DIR")
pytestmark = pytest.mark.skipif(not BUILD, reason="CORVAL_BUILD_DIR names no build folder")


def install(prefix, environment, destdir=None):
    if destdir:
        environment = {**environment, "DESTDIR": str(destdir)}
    subprocess.run(["cmake", "--install", BUILD, "--component", "python", "--prefix", str(prefix)],
                   check=True, capture_output=True, env=environment, timeout=120)


def without_build_path():
    return {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}


def test_the_user_site_receives_the_package_and_it_imports(tmp_path):
    user_base = tmp_path / "home" / ".local"
    environment = {**without_build_path(), "PYTHONUSERBASE": str(user_base)}
    install(user_base, environment)
    imported = subprocess.run(
        [sys.executable, "-c", "import numpy, corval; print(corval.__file__); "
         "print(corval.decode(corval.encode(numpy.zeros((4, 4), numpy.uint8), 'b')).shape)"],
        capture_output=True, text=True, env=environment, cwd=tmp_path, timeout=60)
    assert imported.returncode == 0, imported.stderr
    where, shape = imported.stdout.splitlines()
    assert Path(where).is_relative_to(user_base) and shape == "(4, 4)"


@pytest.mark.parametrize("prefix", ["/usr", "/usr/local"])
def test_system_prefixes_receive_it_in_a_folder_the_interpreter_searches(tmp_path, prefix):
    install(prefix, without_build_path(), destdir=tmp_path)
    packages = [path for path in tmp_path.rglob("corval") if (path / "__init__.py").exists()]
    assert len(packages) == 1
    folder = "/" + str(packages[0].parent.relative_to(tmp_path))
    assert folder in sys.path
    assert sorted(path.name for path in packages[0].glob("lib*.so*")) == ["libJournal.so.0"]
