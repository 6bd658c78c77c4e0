"""The library works without the GIL: other Python threads run meanwhile."""
import threading

import pytest

import corval
from conftest import textured


def counter_advance_during(call):
    """How far a counter that another Python thread keeps incrementing moves
    while call runs. That thread gives up the GIL between increments, so with
    the GIL held throughout the call it could move by a step or two at most."""
    count = 0
    stop = threading.Event()

    def count_up():
        nonlocal count
        while not stop.is_set():
            count += 1
            stop.wait(0.0005)

    counter = threading.Thread(target=count_up)
    counter.start()
    try:
        while count < 3:  # the counter is running before the call begins
            stop.wait(0.001)
        before = count
        call()
        return count - before
    finally:
        stop.set()
        counter.join()


@pytest.fixture(scope="module")
def large_image():
    return textured(3000, 4000, 3, seed=5)


@pytest.mark.parametrize("operation", [
    lambda image: corval.encode(image, "p", threads=1),
    lambda image: corval.decode(corval.encode(image, "p", threads=2), threads=1),
], ids=["encode", "decode"])
def test_another_thread_runs_while_the_library_works(large_image, operation):
    assert counter_advance_during(lambda: operation(large_image)) >= 20
