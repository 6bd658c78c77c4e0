"""corval.batch and the corval tool meet the same odd inputs and outputs: the
same outcome, the same words, and no open FIFO to wait on."""
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

import corval
from conftest import IMAGE_FILES, read_image

distributed = pytest.importorskip("distributed")
TOOL = os.environ.get("CORVAL_TOOL")
pytestmark = pytest.mark.skipif(not TOOL, reason="CORVAL_TOOL names no corval tool binary")

PHOTO = IMAGE_FILES[0]
OLD = b"an older container, kept or replaced"


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    """One worker for every batch of the module; it logs below a temporary folder."""
    home = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("workers"))
    try:
        with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster:
            yield cluster.scheduler_address
    finally:
        os.chdir(home)


def fifo(path):
    os.mkfifo(path)
    return path


def multi_page_tiff(path):
    image = read_image(PHOTO)
    assert cv2.imwritemulti(str(path), [image, image[::-1]])
    return path


def photo_with_output(make_output):
    """The photo as input, with out/<its name>.qrvl made first by make_output."""
    def made(folder):
        source = folder / "in" / PHOTO.name
        source.write_bytes(PHOTO.read_bytes())
        make_output(folder / "out" / (PHOTO.stem + ".qrvl"))
        return source
    return made


def old_file(path):
    path.write_bytes(OLD)


# input made in a folder, flags, exit status, expected result: "refused" (no
# output), "kept" (the old output untouched), "encoded" (the photo's container).
CASES = {
    "FIFO": (lambda d: fifo(d / "in" / "waiting.png"), [], 2, "refused"),
    "device": (lambda d: "/dev/null", [], 2, "refused"),
    "folder as output": (photo_with_output(os.mkdir), [], 2, "kept"),
    "FIFO as output": (photo_with_output(os.mkfifo), [], 2, "kept"),
    "multi-page TIFF": (lambda d: multi_page_tiff(d / "in" / "pages.tif"), [], 2, "refused"),
    "existing output": (photo_with_output(old_file), [], 2, "kept"),
    "existing output, --force": (photo_with_output(old_file), ["--force"], 0, "encoded"),
    "existing output, --no-clobber": (photo_with_output(old_file), ["--no-clobber"], 0, "kept"),
}


def run(command, folder, make_input, flags):
    (folder / "in").mkdir(parents=True)
    (folder / "out").mkdir()
    source = str(make_input(folder))
    if command == "tool":
        line = [TOOL, "--log-dir", str(folder / "log"), "encode", source, "-o",
                str(folder / "out"), *flags]
    else:
        line = [sys.executable, "-m", "corval.batch", source, "-o", str(folder / "out"),
                "--scheduler", command, *flags]
    # A worker that opened the FIFO would wait for a writer for ever.
    finished = subprocess.run(line, capture_output=True, text=True, timeout=60, cwd=folder)
    return source, finished


def said(finished, prefix):
    """The failure lines without the command's name, and the skipped lines."""
    failures = sorted(line[len(prefix):] for line in finished.stderr.splitlines()
                      if line.startswith(prefix))
    skipped = [line for line in finished.stdout.splitlines() if line.startswith("skipped ")]
    return failures, skipped


def what_was_written(folder, source):
    output = folder / "out" / (os.path.splitext(os.path.basename(source))[0] + ".qrvl")
    if not output.exists():
        return "refused"
    if not output.is_file() or output.read_bytes() == OLD:
        return "kept"
    np.testing.assert_array_equal(corval.read(output), read_image(PHOTO))
    return "encoded"


@pytest.mark.parametrize("make_input, flags, status, result", CASES.values(), ids=CASES.keys())
def test_the_batch_does_what_the_tool_does(tmp_path, scheduler, make_input, flags, status,
                                           result):
    outcomes = {}
    for command, prefix in [("tool", "corval: "), (scheduler, "corval.batch: ")]:
        folder = tmp_path / ("tool" if command == "tool" else "batch")
        source, finished = run(command, folder, make_input, flags)
        assert finished.returncode == status, (command, finished.stderr)
        assert what_was_written(folder, source) == result
        failures, skipped = said(finished, prefix)
        summary = finished.stdout.splitlines()[-1]
        encoded = "encoded 1 of 1 images" if result == "encoded" else "encoded 0 of 1 images"
        assert summary.startswith(encoded), summary
        # Both name the paths below their own folder; the words must agree.
        outcomes[command == "tool"] = ([line.replace(str(folder), "DIR") for line in failures],
                                       [line.replace(str(folder), "DIR") for line in skipped])
    assert outcomes[True] == outcomes[False]
    assert bool(outcomes[True][0]) == (status == 2)


def test_a_batch_checks_its_output_folder_before_encoding_anything(tmp_path, scheduler):
    (tmp_path / "out").write_bytes(b"a file where the folder should be")
    (tmp_path / "in").mkdir()
    sources = [str(tmp_path / "in" / path.name) for path in IMAGE_FILES]
    for path, source in zip(IMAGE_FILES, sources):
        (tmp_path / "in" / path.name).write_bytes(path.read_bytes())
    out = str(tmp_path / "out")
    tool = subprocess.run([TOOL, "--log-dir", str(tmp_path / "log"), "encode", *sources,
                           "-o", out], capture_output=True, text=True, timeout=120)
    batch = subprocess.run([sys.executable, "-m", "corval.batch", *sources, "-o", out,
                            "--scheduler", scheduler], capture_output=True, text=True,
                           timeout=120)
    for finished in (tool, batch):
        assert finished.returncode == 2 and finished.stdout == ""
        assert out in finished.stderr and len(finished.stderr.splitlines()) == 1
    assert batch.stderr == f"corval.batch: cannot create files in {out}: it is not a folder\n"
    assert sorted(os.listdir(tmp_path)) == ["in", "log", "out"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into read-only folders")
def test_a_read_only_output_folder_is_named_before_encoding(tmp_path, scheduler):
    (tmp_path / "out").mkdir(mode=0o555)
    finished = subprocess.run([sys.executable, "-m", "corval.batch", str(PHOTO), "-o",
                               str(tmp_path / "out"), "--scheduler", scheduler],
                              capture_output=True, text=True, timeout=120)
    assert finished.returncode == 2
    assert finished.stderr == (f"corval.batch: cannot create files in {tmp_path / 'out'}: "
                               "permission denied\n")
