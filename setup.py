"""Builds the corval package's extension with the project's own CMake: the
library's code, Journal and the module, in Release, installed into the wheel's
folder beside the Python files (the module finds libJournal there through
$ORIGIN). pyproject.toml holds the rest of the package's description."""
import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    """The version that CMakeLists.txt gives the project."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(CorvalCodecs\s+VERSION\s+([0-9.]+)", text).group(1)


def parallel_jobs():
    """CMAKE_BUILD_PARALLEL_LEVEL when set, else one job per CPU this process may use."""
    given = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL")
    if given:
        return given
    return str(len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count())


def pybind11_arguments():
    """Where the pybind11 package of this interpreter keeps its CMake files
    (an isolated build gets it from the index); none when it is not importable,
    and CMake finds Debian's pybind11-dev itself."""
    try:
        import pybind11
    except ImportError:
        return []
    return [f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]


class CMakeExtension(Extension):
    """The module corval._corval, made by CMake rather than by setuptools."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        # The package's folder is <prefix>/corval, with the module inside.
        prefix = Path(self.get_ext_fullpath(ext.name)).resolve().parents[1]
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}", "-DCORVAL_BUILD_PYTHON=ON",
            "-DCORVAL_BUILD_TESTS=OFF", "-DCORVAL_BUILD_TOOLS=OFF",
            "-DCORVAL_BUILD_BENCHMARKS=OFF", "-DCORVAL_INSTALL=OFF",
            "-DCORVAL_PYTHON_INSTALL_DIR=.", *pybind11_arguments()]
        self.announce_and_run(configure)
        self.announce_and_run(["cmake", "--build", str(build), "--target", "corval_python",
                               "--parallel", parallel_jobs()])
        self.announce_and_run(["cmake", "--install", str(build), "--component", "python",
                               "--prefix", str(prefix)])

    def announce_and_run(self, command):
        print(" ".join(command), flush=True)
        subprocess.run(command, check=True)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("corval._corval")],
    cmdclass={"build_ext": BuildWithCMake},
)
