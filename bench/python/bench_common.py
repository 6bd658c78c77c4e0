"""What the Python benchmarks share: the build to measure, the machine they
ran on, and a quiet standard output (the QOI codec prints a line per shard)."""
import contextlib
import os
import platform
import sys
import tempfile
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]
# The repository's own small photos, unless CORVAL_CORPUS names a folder of larger ones.
DEFAULT_CORPUS = Path(os.environ.get("CORVAL_CORPUS", REPOSITORY / "tests" / "data"))
IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp", ".pgm", ".ppm", ".webp"}


def use_build(build):
    """Makes the corval package of build importable; returns the build folder."""
    build = Path(build).resolve()
    package = build / "python"
    if not (package / "corval").is_dir():
        sys.exit(f"{package} holds no corval package: build {build} first "
                 "(scripts/main-job builds build/release)")
    sys.path.insert(0, str(package))
    os.environ["PYTHONPATH"] = os.pathsep.join(
        filter(None, [str(package), os.environ.get("PYTHONPATH")]))
    return build


def image_files(paths):
    """The image files that paths name: files as given, folders searched through."""
    files = []
    for path in map(Path, paths):
        if path.is_dir():
            files += sorted(found for found in path.rglob("*")
                            if found.is_file() and found.suffix.lower() in IMAGE_SUFFIXES)
        else:
            files.append(path)
    if not files:
        sys.exit(f"no image files in {', '.join(map(str, paths))}")
    return files


def machine():
    """'AMD EPYC, 15 cores (15 usable)': for the figures' caption."""
    model = platform.processor() or "unknown CPU"
    with contextlib.suppress(OSError):
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    from corval._cpus import usable_cpus
    return f"{model}, {os.cpu_count()} cores ({usable_cpus()} usable), load {os.getloadavg()[0]:.1f}"


@contextlib.contextmanager
def quiet_stdout():
    """File descriptor 1 to /dev/null, so the codec's lines cost what they cost
    in the C++ runs (which go there too); yields a stream to the real output."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "wb") as null:
        os.dup2(null.fileno(), 1)
    try:
        with os.fdopen(os.dup(saved), "w", buffering=1) as real:
            yield real
    finally:
        os.dup2(saved, 1)
        os.close(saved)


@contextlib.contextmanager
def scratch_folder():
    """A temporary working folder: the library's log and the outputs go there."""
    home = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="corval-bench-") as folder:
        os.chdir(folder)
        try:
            yield Path(folder)
        finally:
            os.chdir(home)
