"""Calls in worker processes that multiprocessing forks from a parent whose own
calls ran on a team of threads: the workers' calls on several threads end, and
give what the parent's give."""
import multiprocessing

import cv2
import numpy as np
import pytest

import corval
import corval.batch
from conftest import textured

# Far more than the workers take on a loaded machine: a pool still busy after
# it waits for a team of threads that its processes do not have.
LIMIT_SECONDS = 60

# Noise in the parent, flat images in the workers.
PARENT_IMAGE = np.random.default_rng(0).integers(0, 256, (2000, 3000, 3), dtype=np.uint8)
IMAGE = textured(1024, 1536, 3, seed=3)


def _flat_size(value):
    return len(corval.encode(np.full((2000, 3000, 3), value, np.uint8), threads=4))


def _round_trip(codec):
    """The container and image of a worker's calls on four threads."""
    container = corval.encode(IMAGE, codec, threads=4)
    return bytes(container), corval.decode(container, threads=4)


def _forked_pool():
    return multiprocessing.get_context("fork").Pool(2)


@pytest.fixture
def parent_ran_a_team():
    """The parent's own call on four threads, on the thread that forks."""
    corval.encode(PARENT_IMAGE, threads=4)


@pytest.mark.usefixtures("parent_ran_a_team")
def test_forked_pool_returns_its_sizes():
    with _forked_pool() as pool:
        sizes = pool.map_async(_flat_size, range(4)).get(timeout=LIMIT_SECONDS)
    assert sizes == [_flat_size(value) for value in range(4)]


@pytest.mark.usefixtures("parent_ran_a_team")
@pytest.mark.parametrize("codec", ["q", "p"])
def test_forked_workers_round_trip_as_the_parent(codec):
    with _forked_pool() as pool:
        results = pool.map_async(_round_trip, [codec] * 4).get(timeout=LIMIT_SECONDS)
    container, image = _round_trip(codec)
    for worker_container, worker_image in results:
        assert worker_container == container
        np.testing.assert_array_equal(worker_image, IMAGE)
    np.testing.assert_array_equal(image, IMAGE)


@pytest.mark.usefixtures("parent_ran_a_team")
def test_batch_task_in_a_forked_worker(tmp_path):
    source = tmp_path / "photo.png"
    assert cv2.imwrite(str(source), IMAGE)
    target = tmp_path / "photo.qrvl"
    with _forked_pool() as pool:
        result = pool.apply_async(corval.batch.encode_file, (str(source), str(target))).get(
            timeout=LIMIT_SECONDS)
    assert result.ok, result.reason
    np.testing.assert_array_equal(corval.read(target, threads=4), IMAGE)
