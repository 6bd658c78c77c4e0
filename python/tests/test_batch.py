"""corval.batch on a local Dask cluster of two worker processes."""
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

import corval
import corval.batch
from conftest import IMAGE_FILES, read_image, textured

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    # The workers log below their working folder: a temporary one.
    folder = tmp_path_factory.mktemp("workers")
    home = os.getcwd()
    os.chdir(folder)
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as local:
            yield local
    finally:
        os.chdir(home)


@pytest.fixture
def client(cluster):
    with distributed.Client(cluster) as connected:
        yield connected


@pytest.fixture
def images(tmp_path):
    """A folder of good images, an unreadable one and a four-channel one; the
    good ones as cv2 reads them."""
    folder = tmp_path / "images"
    folder.mkdir()
    good = {}
    for path in IMAGE_FILES:
        (folder / path.name).write_bytes(path.read_bytes())
        good[path.stem] = read_image(path)
    good["made"] = textured(130, 170, 3, seed=9)
    cv2.imwrite(str(folder / "made.png"), good["made"])
    (folder / "broken.png").write_text("no image at all")
    cv2.imwrite(str(folder / "alpha.png"), np.full((8, 8, 4), 90, np.uint8))
    (folder / "notes.txt").write_text("not an image suffix: left out")
    return folder, good


STALLED = "the cluster had no running worker"


def ended_worker(reason):
    """Whether an image failed as one running, or waiting, when its worker ended."""
    return "KilledWorker" in reason or STALLED in reason


def check_containers(out_dir, good, suffix=".qrvl"):
    for stem, image in good.items():
        np.testing.assert_array_equal(corval.read(out_dir / f"{stem}{suffix}"), image)


def test_a_folder_compresses_on_the_cluster_and_failures_are_reported(tmp_path, client, images):
    folder, good = images
    summary = corval.batch.compress([folder], tmp_path / "out", "qoi", client=client)
    check_containers(tmp_path / "out", good)
    assert summary.workers == 2
    failed = {os.path.basename(result.source): result.reason for result in summary.failed}
    assert set(failed) == {"broken.png", "alpha.png"}
    assert "cannot be read" in failed["broken.png"] and "4 channels" in failed["alpha.png"]
    assert not (tmp_path / "out" / "broken.qrvl").exists()
    assert not (tmp_path / "out" / "alpha.qrvl").exists()
    encoded = [result for result in summary.results if result.ok]
    assert sum(result.raw_bytes for result in encoded) == sum(i.nbytes for i in good.values())
    assert all(result.container_bytes == os.path.getsize(result.target) for result in encoded)
    assert all(result.encode_seconds > 0 for result in encoded)
    assert "encoded 3 of 5 images" in summary.line() and "2 failed" in summary.line()


def test_an_image_that_ends_its_worker_fails_alone(tmp_path, images):
    folder, good = images
    # More than the worker's whole memory: the nanny ends each worker that tries
    # it. Named to sort last, so the other images are mostly done by then.
    huge = np.random.default_rng(5).integers(0, 256, (8000, 8000, 3), np.uint8)
    cv2.imwrite(str(folder / "zz_huge.bmp"), huge)
    del huge
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=None, memory_limit="400MiB") as small, \
            distributed.Client(small) as client:
        summary = corval.batch.compress([folder], tmp_path / "out", "q", client=client,
                                        stall_timeout=60)
    names = [os.path.basename(result.source) for result in summary.results]
    assert names == sorted(["zz_huge.bmp", "broken.png", "alpha.png", *(f"{s}.png" for s in good)])
    failed = {os.path.basename(result.source): result.reason for result in summary.failed}
    # The scheduler gives up on the image after its worker ended a few times,
    # unless, on a loaded machine, no worker came back in time.
    assert ended_worker(failed.pop("zz_huge.bmp"))
    # An image waiting on a worker that ended, or whose result was lost with
    # it, shares its fate; it is reported so.
    broken, alpha = failed.pop("broken.png"), failed.pop("alpha.png")
    assert "cannot be read" in broken or STALLED in broken
    assert "4 channels" in alpha or STALLED in alpha
    assert all(ended_worker(reason) for reason in failed.values())
    assert not (tmp_path / "out" / "zz_huge.qrvl").exists()
    check_containers(tmp_path / "out", {stem: good[stem] for stem in good
                                        if f"{stem}.png" not in failed})


def test_a_cluster_without_workers_fails_the_images_instead_of_waiting(tmp_path, images):
    folder, good = images
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "made.qrvl").write_bytes(b"kept")
    with distributed.LocalCluster(n_workers=0, processes=True, dashboard_address=None) as empty, \
            distributed.Client(empty) as client:
        summary = corval.batch.compress([folder], tmp_path / "out", "q", client=client,
                                        stall_timeout=3, no_clobber=True)
        # The batch leaves nothing queued on a cluster it does not own.
        assert client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) == 0
    assert [os.path.basename(result.target) for result in summary.skipped] == ["made.qrvl"]
    failed = {os.path.basename(result.source): result.reason for result in summary.failed}
    assert set(failed) == {"broken.png", "alpha.png", *(f"{s}.png" for s in good if s != "made")}
    assert all(reason == "not encoded: the cluster had no running worker for 3 s "
               "(each one ended or stayed paused)" for reason in failed.values())
    assert "encoded 0 of" in summary.line()


@pytest.mark.parametrize("color, flags", [("gray", cv2.IMREAD_GRAYSCALE),
                                          ("color", cv2.IMREAD_COLOR)])
def test_conversions_on_a_cluster_named_by_its_address(tmp_path, cluster, images, color, flags):
    folder, good = images
    summary = corval.batch.compress([folder], tmp_path / "out", "b",
                                    scheduler=cluster.scheduler_address, color=color)
    assert [os.path.basename(r.source) for r in summary.failed] == ["broken.png"]
    converted = {stem: cv2.imread(str(folder / f"{stem}.png"), flags) for stem in good}
    check_containers(tmp_path / "out", converted, ".brvl")


@pytest.mark.parametrize("where", ["its own cluster", "a running scheduler"])
def test_the_command_reports_failed_images_and_goes_on(tmp_path, request, images, where):
    folder, good = images
    if where == "its own cluster":
        cluster_arguments = ["--workers", "2"]
    else:
        cluster_arguments = ["--scheduler", request.getfixturevalue("cluster").scheduler_address]
    command = [sys.executable, "-m", "corval.batch", str(folder), str(folder / "absent.png"),
               "-o", str(tmp_path / "out"), "--codec", "png", *cluster_arguments]
    finished = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert finished.returncode == 2, finished.stderr
    assert f"corval.batch: {folder / 'broken.png'}: " in finished.stderr
    assert f"corval.batch: {folder / 'absent.png'}: no such file" in finished.stderr
    assert "encoded 3 of 6 images" in finished.stdout and "on 2 workers" in finished.stdout
    check_containers(tmp_path / "out", good, ".prvl")


def files_at(*paths):
    for path in paths:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"x")
    return paths


def empty_folder(path):
    path.mkdir()
    return [path]


@pytest.mark.parametrize("make_inputs, words", [
    (lambda d: files_at(d / "a" / "x.png", d / "b" / "x.jpg"), "would both be written to"),
    (lambda d: files_at(d / "out" / "x.qrvl"), "overwritten by its own container"),
    (lambda d: empty_folder(d / "nothing"), "no image files in"),
], ids=["one stem twice", "its own container", "no images"])
def test_batches_that_make_no_sense_are_refused_before_writing(tmp_path, make_inputs, words):
    inputs = make_inputs(tmp_path)
    before = sorted(tmp_path.rglob("*"))
    command = [sys.executable, "-m", "corval.batch", *map(str, inputs), "-o", str(tmp_path / "out")]
    finished = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert finished.returncode == 1 and words in finished.stderr
    assert sorted(tmp_path.rglob("*")) == before


def test_an_unknown_codec_is_a_usage_error():
    with pytest.raises(corval.batch.UsageError, match="jpeg"):
        corval.batch.compress(["a.png"], "out", "jpeg")
