"""Images through encode/decode, files, views and the preprocessor."""
import mmap
import os
import pickle
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import corval
from conftest import CODECS, IMAGE_FILES, textured


def test_the_repository_images_are_found():
    assert IMAGE_FILES, "tests/data/*.png is missing: set CORVAL_TEST_DATA"


@pytest.mark.parametrize("codec", CODECS)
@pytest.mark.parametrize("threads", [1, 2, 5])
def test_real_images_round_trip_with_every_codec_and_thread_count(real_image, codec, threads):
    container = corval.encode(real_image, codec, threads=threads)
    assert container.codec == codec
    assert container.shape == real_image.shape
    assert 1 <= container.shards <= max(threads, 1) * real_image.shape[0]
    for decode_threads in (1, 3):  # the shard plan travels in the header
        restored = corval.decode(container, threads=decode_threads)
        assert restored.dtype == np.uint8
        np.testing.assert_array_equal(restored, real_image)


@pytest.mark.parametrize("name, letter", [("qoi", "q"), ("PNG", "p"), ("Bmp", "b"), ("q", "q")])
def test_codecs_are_named_by_letter_or_name(name, letter):
    assert corval.encode(textured(8, 8, 3), name).codec == letter


@pytest.mark.parametrize("to_bytes_like", [
    bytes, bytearray, memoryview, lambda c: np.frombuffer(c, np.uint8), lambda c: c,
], ids=["bytes", "bytearray", "memoryview", "ndarray", "Container"])
def test_decode_takes_any_bytes_like_object(to_bytes_like):
    image = textured(40, 30, 3)
    container = corval.encode(image, "p", threads=2)
    np.testing.assert_array_equal(corval.decode(to_bytes_like(container)), image)


def test_decode_reads_a_memory_mapped_file(tmp_path):
    image = textured(50, 20, 1)
    corval.write(tmp_path / "image.qrvl", image)
    with open(tmp_path / "image.qrvl", "rb") as file, \
            mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        np.testing.assert_array_equal(corval.decode(mapped), image)


def test_container_shares_the_library_buffer_read_only():
    container = corval.encode(textured(64, 48, 3), "q", threads=2)
    first, second = np.frombuffer(container, np.uint8), np.frombuffer(container, np.uint8)
    assert first.ctypes.data == second.ctypes.data  # one buffer, never copied out
    view = memoryview(container)
    assert view.readonly and view.nbytes == len(container) == len(bytes(container))
    with pytest.raises(TypeError):
        view[0] = 0
    assert bytes(view[:5]) == b"cqrvl"


def test_a_view_keeps_the_container_alive():
    image = textured(64, 48, 3)
    view = memoryview(corval.encode(image, "b"))  # the Container itself is gone at once
    junk = [bytes(len(view)) for _ in range(4)]  # reuse of freed memory would show
    np.testing.assert_array_equal(corval.decode(view), image)
    del junk


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_container_pickles_for_transfer_between_processes(protocol):
    container = corval.encode(textured(30, 30, 1), "p")
    copy = pickle.loads(pickle.dumps(container, protocol))
    assert bytes(copy) == bytes(container)
    assert (copy.codec, copy.shape, copy.shards) == (container.codec, container.shape,
                                                     container.shards)


# Each would give a Container without a buffer, whose length and bytes are
# whatever the heap held.
EMPTY_CONTAINERS = {
    "Container()": lambda: corval.Container(),
    "__new__": lambda: corval.Container.__new__(corval.Container),
    "the base class's __new__": lambda: corval.Container.__mro__[1].__new__(corval.Container),
    "a pickle without state": lambda: pickle.loads(b"\x80\x04\x8c\x06corval\x8c\tContainer\x93)\x81."),
    "a protocol 0 pickle": lambda: pickle.loads(
        b"ccopyreg\n_reconstructor\n(ccorval\nContainer\nc__builtin__\nobject\nNtR."),
}


@pytest.mark.parametrize("make", EMPTY_CONTAINERS.values(), ids=EMPTY_CONTAINERS.keys())
def test_a_container_without_bytes_cannot_be_made(make):
    with pytest.raises(TypeError):
        make()


def test_a_pickle_of_no_container_is_refused():
    forged = pickle.dumps(corval.encode(textured(8, 8, 1), "q")).replace(b"cqrvl", b"czrvl")
    with pytest.raises(corval.DecodeError):
        pickle.loads(forged)


def test_decoded_array_owns_the_decoded_memory():
    image = textured(80, 60, 3)
    container = corval.encode(image, "q")
    restored = corval.decode(container)
    del container
    assert not restored.flags.owndata and type(restored.base).__name__ == "PyCapsule"
    assert restored.flags.c_contiguous and restored.flags.writeable
    restored[0, 0] = 255 - restored[0, 0]  # its own memory, not an alias of the input
    assert (image[0, 0] != restored[0, 0]).all()


# Views a user makes of a cv2 image: rows apart by more than a row are taken as
# they are; the rest is copied. Either way the bytes equal those of a copy.
VIEWS = {
    "crop": lambda image: image[7:90, 11:120],
    "rows only": lambda image: image[3:60],
    "one row": lambda image: image[5:6],
    "one column": lambda image: image[:, 4:5],
    "every other row": lambda image: image[::2],
    "every other column": lambda image: image[:, ::2],
    "fortran order": np.asfortranarray,
    "explicit channel axis": lambda image: image[..., :1] if image.ndim == 3 else image[..., None],
    "read-only": lambda image: np.frombuffer(image.tobytes(), np.uint8).reshape(image.shape),
    "broadcast rows": lambda image: np.broadcast_to(image[:1], image.shape),
}


@pytest.mark.parametrize("make_view", VIEWS.values(), ids=VIEWS.keys())
@pytest.mark.parametrize("codec", CODECS)
def test_views_encode_to_the_bytes_of_their_copy(real_image, make_view, codec):
    view = make_view(real_image)
    packed = np.ascontiguousarray(view)
    container = corval.encode(view, codec, threads=2)
    assert bytes(container) == bytes(corval.encode(packed, codec, threads=2))
    restored = corval.decode(container)
    np.testing.assert_array_equal(restored, packed.reshape(restored.shape))


def test_any_uint8_dtype_object_is_taken():
    image = textured(20, 20, 3)
    tagged = image.view(np.dtype(np.uint8, metadata={"unit": "px"}))  # a dtype object of its own
    assert tagged.dtype is not np.dtype(np.uint8)
    assert bytes(corval.encode(tagged)) == bytes(corval.encode(image))


@pytest.mark.parametrize("codec", CODECS)
@pytest.mark.parametrize("as_path", [str, lambda p: p, lambda p: bytes(str(p), "utf-8")],
                         ids=["str", "pathlib", "bytes"])
def test_write_and_read_files(tmp_path, real_image, codec, as_path):
    path = as_path(tmp_path / f"image.{codec}rvl")
    corval.write(path, real_image, threads=2)
    np.testing.assert_array_equal(corval.read(path, threads=1), real_image)
    loaded = corval.load(path)
    assert loaded.codec == codec and loaded.shape == real_image.shape


def test_write_takes_a_codec_that_agrees_with_the_suffix(tmp_path):
    corval.write(tmp_path / "a.prvl", textured(9, 9, 3), codec="png")
    assert corval.load(tmp_path / "a.prvl").codec == "p"


def test_save_and_load_keep_every_byte(tmp_path):
    container = corval.encode(textured(100, 70, 3), "b", threads=2)
    for data in (container, bytes(container)):
        corval.save(tmp_path / "copy.brvl", data)
        assert (tmp_path / "copy.brvl").read_bytes() == bytes(container)
        assert bytes(corval.load(tmp_path / "copy.brvl")) == bytes(container)
    with open(tmp_path / "written.brvl", "wb") as file:  # a file takes the buffer as it is
        assert file.write(container) == len(container)
    assert bytes(corval.load(tmp_path / "written.brvl")) == bytes(container)


@pytest.mark.parametrize("codec", CODECS)
def test_info_describes_the_container(real_image, codec):
    container = corval.encode(real_image, codec, threads=3)
    layout = corval.info(container)
    rows, cols = real_image.shape[:2]
    channels = 1 if real_image.ndim == 2 else 3
    assert (layout["codec"], layout["codec_name"]) == (codec, {"q": "QOI", "p": "PNG",
                                                               "b": "BMP"}[codec])
    assert (layout["cols"], layout["rows"], layout["channels"]) == (cols, rows, channels)
    assert layout["total_bytes"] == len(container) == corval.info(bytes(container))["total_bytes"]
    assert layout["raw_bytes"] == real_image.nbytes
    shards = layout["shards"]
    assert len(shards) == container.shards
    assert layout["header_bytes"] == 25 + 12 * len(shards)
    assert [s["first_row"] for s in shards] == list(np.cumsum([0] + [s["rows"] for s in shards])[:-1])
    assert sum(s["rows"] for s in shards) == rows
    assert layout["header_bytes"] + sum(s["payload_bytes"] for s in shards) == len(container)


def test_bytes_after_the_last_shard_are_ignored_as_decode_does():
    image = textured(20, 30, 1)
    data = bytes(corval.encode(image, "q", threads=2)) + b"tail"
    assert corval.info(data)["trailing_bytes"] == 4
    np.testing.assert_array_equal(corval.decode(data), image)


def clipped(image, low, high):
    return np.clip(image, np.asarray(low, np.int16), np.asarray(high, np.int16)).astype(np.uint8)


@pytest.mark.parametrize("channels, low, high, expected_low, expected_high", [
    (1, 40, 200, 40, 200),
    (3, 40, 200, 40, 200),
    (3, (10, 20, 30), (100, 150, 250), (10, 20, 30), (100, 150, 250)),  # blue, green, red
    (1, [7], [9], 7, 9),
    (3, -5, 300, 0, 255),  # outside the 0..255 scale: 0 and 255
    (1, -2**70, 2**70, 0, 255),
])
def test_clamp_limits_every_channel_in_place(channels, low, high, expected_low, expected_high):
    image = textured(60, 50, channels, seed=3) * 2
    expected = clipped(image, expected_low, expected_high)
    corval.clamp(image, low, high)
    np.testing.assert_array_equal(image, expected)


# Sequences that make each item when asked for it hold no reference to it: the
# bounds must be read while the item is still alive. PYTHONMALLOC=debug fills
# freed memory, so an item read after its release shows.
FRESH_ITEM_BOUNDS = """
import numpy as np, corval
image = np.full((4, 5, 3), 128, np.uint8)
corval.clamp(image, range(100, 103), range(1000, 1003))
assert (image == 128).all(), image
corval.clamp(image, [0, 0, 0], range(2**70, 2**70 + 3))
assert (image == 128).all(), image
try:
    corval.clamp(image, np.array([0, 10, 20]), 240)
except TypeError as error:
    assert "int64" in str(error), error
else:
    raise AssertionError("numpy integers taken as bounds")
"""


def test_clamp_reads_bounds_that_a_sequence_makes_on_demand():
    environment = dict(os.environ, PYTHONMALLOC="debug")
    finished = subprocess.run([sys.executable, "-c", FRESH_ITEM_BOUNDS], env=environment,
                              capture_output=True, text=True, timeout=120)
    assert finished.returncode == 0, finished.stderr[-2000:]


@pytest.mark.parametrize("region", [np.s_[5:40, 8:30], np.s_[:, ::3], np.s_[10:11]],
                         ids=["crop", "column step", "one row"])
def test_clamp_of_a_view_changes_that_region_only(region):
    image = textured(50, 40, 3, seed=4) * 2
    expected = image.copy()
    expected[region] = clipped(expected[region], 30, 90)
    corval.clamp(image[region], 30, 90)
    np.testing.assert_array_equal(image, expected)


def test_python_threads_encode_at_once():
    images = [textured(300, 200 + 10 * i, 3, seed=i) for i in range(8)]
    with ThreadPoolExecutor(max_workers=4) as pool:
        containers = list(pool.map(lambda image: corval.encode(image, "q", threads=2), images))
    for image, container in zip(images, containers):
        np.testing.assert_array_equal(corval.decode(container), image)
