"""decode(..., rows=...): a band of rows, equal to the same slice of a full decode."""
import numpy as np
import pytest

import corval
from conftest import CODECS, textured
from test_gil import counter_advance_during, large_image  # noqa: F401 (a fixture)

ROWS = 100


@pytest.fixture(scope="module", params=[(CODECS[i], channels) for i in range(3) for channels in (1, 3)],
                ids=lambda p: f"{p[0]}-{p[1]}ch")
def container_and_image(request):
    codec, channels = request.param
    container = corval.encode(textured(ROWS, 29, channels, seed=3), codec, threads=4)
    return container, corval.decode(container)


@pytest.mark.parametrize("rows", [
    slice(None), slice(0, 1), slice(ROWS - 1, None), slice(24, 28), slice(25, 50), slice(10, 90),
    slice(-10, None), slice(None, -95), slice(-30, -20), slice(90, 500), slice(-500, 3),
    slice(5, 6, 1), slice(None, None, None),
    (0, 1), (24, 28), (-3, None), (None, 7), (None, None),
], ids=repr)
def test_a_band_is_the_same_slice_of_the_full_decode(container_and_image, rows):
    container, whole = container_and_image
    expected = whole[slice(*rows) if isinstance(rows, tuple) else rows]
    for threads in (1, 3):
        band = corval.decode(container, threads=threads, rows=rows)
        assert band.shape == expected.shape
        assert band.flags.owndata or band.base is not None
        np.testing.assert_array_equal(band, expected)


@pytest.mark.parametrize("rows", [slice(5, 5), slice(50, 10), slice(ROWS, None), (-1, 0), (200, 300)],
                         ids=repr)
def test_an_empty_slice_gives_an_empty_band_as_numpy_does(container_and_image, rows):
    container, whole = container_and_image
    expected = whole[slice(*rows) if isinstance(rows, tuple) else rows]
    band = corval.decode(container, rows=rows)
    assert band.shape == expected.shape == (0,) + whole.shape[1:]
    assert band.dtype == np.uint8


@pytest.mark.parametrize("rows, error", [
    (slice(0, 10, 2), ValueError), (slice(None, None, -1), ValueError), (slice(0, 10, 0), ValueError),
    ((1, 2, 3), TypeError), (5, TypeError), ("0:4", TypeError), ((0.5, 3), TypeError),
    (slice("a", 3), TypeError),
], ids=repr)
def test_rows_other_than_a_slice_of_step_one_or_a_pair_are_refused(rows, error):
    container = corval.encode(textured(10, 8, 3), "q")
    with pytest.raises(error):
        corval.decode(container, rows=rows)


def test_a_damaged_shard_fails_only_the_bands_that_read_it():
    image = textured(ROWS, 29, 3, seed=4)
    container = corval.encode(image, "p", threads=4)  # shards of 25 rows
    second = corval.info(container)["shards"][1]
    assert (second["first_row"], second["rows"]) == (25, 25)
    offset = corval.info(container)["header_bytes"] + corval.info(container)["shards"][0]["payload_bytes"]
    damaged = bytearray(container)
    damaged[offset:offset + 4] = b"XXXX"
    with pytest.raises(corval.DecodeError):
        corval.decode(damaged)
    with pytest.raises(corval.DecodeError):
        corval.decode(damaged, rows=slice(20, 30))
    np.testing.assert_array_equal(corval.decode(damaged, rows=slice(50, None)), image[50:])
    np.testing.assert_array_equal(corval.decode(damaged, rows=(0, 25)), image[:25])


def test_a_container_with_no_sound_header_is_refused_even_for_an_empty_band():
    with pytest.raises(corval.DecodeError):
        corval.decode(b"not a container at all", rows=slice(0, 0))


def test_the_container_lists_its_shards_as_info_does():
    container = corval.encode(textured(ROWS, 29, 1), "q", threads=4)
    shards = container.shard_list
    assert shards == corval.info(container)["shards"]
    assert [(s["first_row"], s["rows"]) for s in shards] == [(0, 27), (27, 27), (54, 27), (81, 19)]
    assert sum(s["payload_bytes"] for s in shards) + corval.info(container)["header_bytes"] == len(container)


def test_a_band_read_releases_the_gil(large_image):  # noqa: F811 (the fixture)
    container = corval.encode(large_image, "p", threads=2)
    assert counter_advance_during(lambda: corval.decode(container, threads=1, rows=slice(0, 2000))) >= 20
