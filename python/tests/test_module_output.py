"""What importing corval does to the process: its standard output stays the
caller's, and the package names the version of the library it carries."""
import ctypes
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import corval

ENCODE = ("import corval, numpy as np; "
          "corval.decode(corval.encode(np.zeros((600, 800, 3), np.uint8), 'q', 4)); "
          "corval.write('x.qrvl', np.zeros((300, 200), np.uint8), threads=2); corval.read('x.qrvl')")


def run_python(code, tmp_path, **environment):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60, cwd=tmp_path, env={**os.environ, **environment})


def test_coding_prints_nothing_on_standard_output(tmp_path):
    environment = {name: value for name, value in os.environ.items()
                   if name != "CORVAL_CODEC_LINES"}
    finished = subprocess.run([sys.executable, "-c", ENCODE], capture_output=True, text=True,
                              timeout=60, cwd=tmp_path, env=environment)
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout == "" and finished.stderr == ""


def test_the_codec_lines_come_through_when_asked_for(tmp_path):
    finished = run_python(ENCODE + "; print('mine')", tmp_path, CORVAL_CODEC_LINES="1")
    assert finished.returncode == 0, finished.stderr
    lines = finished.stdout.splitlines()
    assert "Image size: 800 x 150 x 3" in lines and lines[-1] == "mine"


def test_python_and_other_writers_keep_standard_output(tmp_path):
    code = ("import corval, os, sys; print('print'); sys.stdout.flush(); "
            "os.write(1, b'fd\\n')")
    assert run_python(code, tmp_path).stdout == "print\nfd\n"


def project_version():
    root = Path(__file__).resolve().parents[2]
    text = (root / "CMakeLists.txt").read_text()
    return re.search(r"project\(CorvalCodecs\s+VERSION\s+([0-9.]+)", text).group(1)


def test_the_version_is_the_library_s_and_the_tool_s():
    assert corval.__version__ == project_version()
    build = os.environ.get("CORVAL_BUILD_DIR")
    library = next(Path(build).glob("libCorvalCodecs.so*"), None) if build else None
    if library is not None:
        version = ctypes.CDLL(str(library)).corval_version
        version.restype = ctypes.c_char_p
        assert version().decode() == corval.__version__
    tool = os.environ.get("CORVAL_TOOL")
    if tool:
        said = subprocess.run([tool, "--version"], capture_output=True, text=True, timeout=60)
        assert said.stdout.splitlines()[0] == f"corval {corval.__version__}"
    if library is None and not tool:
        pytest.skip("no build folder or tool to compare with")
