"""The package as pip users meet it, tested against the installed copy, never
the build folder:

    python3 python/tests/pip_install_check.py SOURCE_DIR

From a copy of the source: `pip install .` into a fresh virtual environment
made with --system-site-packages, `pip wheel .` and that wheel into a second
one, and `pip install --user .` into a user site of its own; in each, the
pytest files pass against the installed package. Every build uses Debian's
setuptools and wheel (--no-build-isolation) and no index. Slow (three builds,
the later ones incremental, and three runs of the suite): ctest's label `long`.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

# What a clone holds that the build does not need: anywhere, and at its top.
LEFT_OUT = shutil.ignore_patterns(".git", "DebugMessage", "*.egg-info", "__pycache__")
LEFT_OUT_AT_TOP = shutil.ignore_patterns("build*")


def copy_source(original, copy):
    def left_out(folder, names):
        top = Path(folder) == original
        return LEFT_OUT(folder, names) | (LEFT_OUT_AT_TOP(folder, names) if top else set())
    shutil.copytree(original, copy, ignore=left_out, symlinks=True)
PIP = ["-m", "pip", "--disable-pip-version-check", "--no-input"]
OFFLINE = ["--no-build-isolation", "--no-index"]


def run(command, **options):
    print("+", " ".join(map(str, command)), flush=True)
    subprocess.run(list(map(str, command)), check=True, **options)


def clean_environment(**extra):
    """No build folder on the path: only the installed package can be imported."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("PYTHONPATH", "CORVAL_BUILD_DIR")}
    environment.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    return {**environment, **extra}


def new_venv(folder):
    run([sys.executable, "-m", "venv", "--system-site-packages", folder])
    return folder / "bin" / "python"


def check_installed(python, source, expected_home, scratch, environment):
    """corval imports from expected_home, and the suite passes against it."""
    found = subprocess.run([python, "-c", "import corval; print(corval.__file__)"],
                           capture_output=True, text=True, cwd=scratch, env=environment,
                           check=True).stdout.strip()
    if not Path(found).resolve().is_relative_to(expected_home.resolve()):
        sys.exit(f"corval was imported from {found}, not from {expected_home}")
    run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", source / "python" / "tests"],
        cwd=scratch, env={**environment, "CORVAL_TEST_DATA": str(source / "tests" / "data")})


def check_wheel(wheel):
    """The wheel holds the module and libJournal, found through $ORIGIN alone."""
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        modules = [name for name in names if name.startswith("corval/_corval.")]
        if "corval/libJournal.so.0" not in names or len(modules) != 1:
            sys.exit(f"{wheel.name} lacks the module or libJournal: {names}")
        module = Path(tempfile.mkdtemp()) / "module.so"
        module.write_bytes(archive.read(modules[0]))
    dynamic = subprocess.run(["readelf", "-d", module], capture_output=True, text=True,
                             check=True).stdout
    runpaths = [line for line in dynamic.splitlines() if "RUNPATH" in line or "RPATH" in line]
    if len(runpaths) != 1 or "[$ORIGIN]" not in runpaths[0]:
        sys.exit(f"the module's run path is not $ORIGIN alone: {runpaths}")


def main():
    original = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory(prefix="corval-pip-") as folder:
        scratch = Path(folder)
        source = scratch / "source"
        copy_source(original, source)
        environment = clean_environment()

        print("== pip install . into a virtual environment ==", flush=True)
        python = new_venv(scratch / "venv")
        run([python, *PIP, "install", *OFFLINE, source], env=environment)
        check_installed(python, source, scratch / "venv", scratch, environment)

        print("== pip wheel ., installed into a second environment ==", flush=True)
        run([python, *PIP, "wheel", *OFFLINE, "--no-deps", "-w", scratch / "wheels", source],
            env=environment)
        wheel, = (scratch / "wheels").glob("corval-*.whl")
        check_wheel(wheel)
        second = new_venv(scratch / "second")
        run([second, *PIP, "install", "--no-index", wheel], env=environment)
        check_installed(second, source, scratch / "second", scratch, environment)

        print("== pip install --user . ==", flush=True)
        user = clean_environment(PYTHONUSERBASE=str(scratch / "user"))
        # Debian marks its interpreter as managed by apt; a user site is the
        # user's own, which is what --break-system-packages allows.
        run([sys.executable, *PIP, "install", "--user", "--break-system-packages", *OFFLINE,
             source], env=user)
        check_installed(sys.executable, source, scratch / "user", scratch, user)
    print("pip install, pip wheel and pip install --user: all passed")


if __name__ == "__main__":
    main()
