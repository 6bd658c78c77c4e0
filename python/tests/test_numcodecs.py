"""The numcodecs codec corval.numcodecs.Corval, through numcodecs' own codec
checks and under Zarr, in C and Fortran order."""
import array
import importlib.metadata
import shutil
import subprocess
import sys
from pathlib import Path

import cv2
import numpy as np
import pytest

import corval
from conftest import IMAGE_FILES, read_image, textured

numcodecs = pytest.importorskip("numcodecs", reason="numcodecs is not installed (python3-numcodecs)")
zarr = pytest.importorskip("zarr", reason="zarr is not installed (python3-zarr)")
common = pytest.importorskip("numcodecs.tests.common",
                             reason="numcodecs' own test helpers are not installed")
from numcodecs.compat import ensure_bytes  # noqa: E402  (needs numcodecs)

from corval.numcodecs import Corval  # noqa: E402

FIXTURES = Path(__file__).resolve().parent / "fixture"
COFFEE = next(read_image(path) for path in IMAGE_FILES if path.stem.startswith("coffee"))
ORDERS = ["C", "F"]
CODECS = ["q", "p", "b"]


def photo(rows, cols, gray=False):
    """The coffee photo brought to any size, with a little grain: a photo's
    texture at a size no file in the tree has."""
    image = cv2.resize(COFFEE, (cols, rows), interpolation=cv2.INTER_CUBIC)
    if gray:
        image = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
    grain = np.random.default_rng(rows * cols).integers(0, 4, image.shape, dtype=np.uint8)
    return image | grain


def in_order(chunk, order):
    return np.asfortranarray(chunk) if order == "F" else np.ascontiguousarray(chunk)


CHUNKS = {
    "gray (H, W)": textured(40, 30, 1),
    "gray (H, W, 1)": textured(40, 30, 1)[:, :, None],
    "colour (H, W, 3)": textured(40, 30, 3),
    "colour of odd sizes (H, W, 3)": textured(97, 131, 3, seed=3),
    "one image of a stack (1, H, W, 3)": textured(40, 30, 3)[None],
    "gray plane of a volume (1, 1, H, W)": textured(40, 30, 1)[None, None],
    "one row (1, W, 3)": textured(1, 30, 3)[0][None],
}


def decode_half_of_check_encode_decode(chunk, codec):
    """numcodecs' check_encode_decode from the encoded array on: its encode
    half also encodes bare bytes, which carry no image shape."""
    encoded = ensure_bytes(codec.encode(chunk))
    for given in (encoded, bytearray(encoded), array.array("b", encoded),
                  np.frombuffer(encoded, dtype="u1")):
        common.compare_arrays(chunk, codec.decode(given))
    out = np.empty_like(chunk)
    assert codec.decode(encoded, out=out) is out
    common.compare_arrays(chunk, out)
    out = bytearray(chunk.nbytes)
    codec.decode(encoded, out=out)
    common.compare_arrays(chunk, out)


@pytest.mark.parametrize("codec", CODECS)
@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("chunk", CHUNKS.values(), ids=CHUNKS.keys())
def test_numcodecs_checks_pass_for_every_shape_order_and_codec(chunk, order, codec):
    chunk = in_order(chunk, order)
    corval_codec = Corval(codec=codec, threads=2)
    common.check_encode_decode_array(chunk, corval_codec)
    decode_half_of_check_encode_decode(chunk, corval_codec)
    decoded = corval_codec.decode(corval_codec.encode(chunk))
    assert decoded.tobytes() == chunk.tobytes(order="A")


@pytest.mark.parametrize("codec", CODECS)
def test_a_fortran_chunk_is_stored_as_the_gray_image_of_its_memory(codec):
    chunk = np.asfortranarray(textured(40, 30, 3))
    container = Corval(codec=codec, threads=2).encode(chunk)
    layout = corval.info(container)
    assert (layout["rows"], layout["cols"], layout["channels"]) == (3 * 30, 40, 1)
    planes = corval.decode(container)
    np.testing.assert_array_equal(planes, chunk.transpose(2, 1, 0).reshape(3 * 30, 40))
    gray = np.asfortranarray(textured(40, 30, 1))
    np.testing.assert_array_equal(corval.decode(Corval(codec=codec).encode(gray)), gray.T)


@pytest.mark.parametrize("codec", CODECS)
def test_the_configuration_and_repr_follow_numcodecs(monkeypatch, codec):
    common.check_config(Corval(codec=codec, threads=3))
    # check_repr evaluates the statement among numcodecs' names; a codec of
    # another package joins them as it would for a user's eval.
    monkeypatch.setattr(common, "Corval", Corval, raising=False)
    common.check_repr(f"Corval(codec={codec!r}, threads=3)")
    assert Corval(codec={"q": "QOI", "p": "png", "b": "bmp"}[codec]).get_config() == {
        "id": "corval", "codec": codec, "threads": -1}
    with pytest.raises(ValueError, match="jpeg"):
        Corval(codec="jpeg")


def fixture_arrays():
    """What the stored fixtures hold: small chunks of both orders, colour and gray."""
    colour, gray = textured(12, 17, 3, seed=4), textured(9, 13, 1, seed=5)
    return [colour, np.asfortranarray(colour), gray, np.asfortranarray(gray)]


def test_containers_stored_by_earlier_versions_still_decode():
    stored = FIXTURES / "corval"
    arrays = fixture_arrays()
    codecs = [Corval(codec=codec, threads=2) for codec in CODECS]
    # numcodecs' check writes any fixture that is missing and passes: all must be there.
    for index, expected in enumerate(arrays):
        kept = np.load(stored / f"array.{index:02d}.npy")
        np.testing.assert_array_equal(kept, expected)
        assert kept.flags.f_contiguous == expected.flags.f_contiguous
        for number in range(len(codecs)):
            assert (stored / f"codec.{number:02d}" / f"encoded.{index:02d}.dat").is_file()
    # The check works in fixture/ below the working folder and removes it after.
    shutil.copytree(stored, Path.cwd() / "fixture" / "corval")
    common.check_backwards_compatibility(Corval.codec_id, arrays, codecs)
    # And fixtures that today's code writes, as the check does for a new codec.
    common.check_backwards_compatibility(Corval.codec_id, arrays, codecs, prefix="written now")


def test_object_arrays_raise_type_error():
    common.check_err_encode_object_buffer(Corval())
    encoded = Corval().encode(textured(8, 8, 1))
    with pytest.raises(TypeError, match="object"):
        Corval().decode(encoded, out=np.empty((8, 8), dtype=object))


REFUSED = {
    "float32": (np.zeros((8, 8), np.float32), "uint8"),
    "uint16": (np.zeros((8, 8, 3), np.uint16), "uint8"),
    "two images in a chunk": (np.zeros((2, 8, 8, 3), np.uint8), "(2, 8, 8, 3)"),
    "four channels": (np.zeros((8, 8, 4), np.uint8), "(8, 8, 4)"),
    "one dimension": (np.zeros(64, np.uint8), "needs its shape"),
    "bare bytes": (b"\0" * 64, "needs its shape"),
    "a bytearray": (bytearray(64), "needs its shape"),
}


@pytest.mark.parametrize("chunk, words", REFUSED.values(), ids=REFUSED.keys())
def test_other_chunks_are_refused_clearly(chunk, words):
    with pytest.raises(ValueError, match="corval stores") as raised:
        Corval().encode(chunk)
    assert words in str(raised.value)


def test_a_zarr_stack_of_photos_round_trips_one_container_a_chunk(tmp_path):
    stack = np.stack([COFFEE[index * 7:index * 7 + 96, index * 16:index * 16 + 120]
                      for index in range(5)])
    array_ = zarr.create(shape=stack.shape, chunks=(1, *stack.shape[1:]), dtype="u1",
                         compressor=Corval(codec="p", threads=2),
                         store=zarr.DirectoryStore(str(tmp_path / "stack.zarr")))
    array_[:] = stack
    reopened = zarr.open(str(tmp_path / "stack.zarr"), mode="r")
    assert reopened.compressor == Corval(codec="p", threads=2)
    np.testing.assert_array_equal(reopened[:], stack)
    np.testing.assert_array_equal(reopened[2:4, 10:50, 7], stack[2:4, 10:50, 7])
    chunks = sorted((tmp_path / "stack.zarr").glob("*.0.0.0"))
    assert len(chunks) == len(stack)
    for plane, chunk in zip(stack, chunks):
        layout = corval.info(chunk.read_bytes())
        assert layout["codec"] == "p" and (layout["rows"], layout["cols"]) == plane.shape[:2]


PHOTO_CHUNKS = [(100, 100), (128, 256), (7, 9), (600, 800)]  # the last one holds the whole photo


@pytest.mark.parametrize("codec", CODECS)
@pytest.mark.parametrize("gray", [False, True], ids=["colour", "gray"])
@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("chunks", PHOTO_CHUNKS, ids=lambda c: "x".join(map(str, c)))
def test_zarr_arrays_of_both_orders_round_trip_a_photo(tmp_path, chunks, order, gray, codec):
    if chunks == (7, 9) and codec != "q":
        pytest.skip("6,068 chunks a photo: QOI alone covers so many small edges")
    image = photo(517, 733, gray)
    chunk_shape = chunks if gray else (*chunks, 3)
    where = str(tmp_path / "photo.zarr")
    stored = zarr.open(where, mode="w", shape=image.shape, chunks=chunk_shape, dtype="u1",
                       order=order, compressor=Corval(codec=codec, threads=2))
    stored[:] = image
    reopened = zarr.open(where, mode="r")
    assert reopened.order == order
    np.testing.assert_array_equal(reopened[:], image)
    # Reads that cut chunks, and the last partial chunks of both edges.
    for rows, cols in [(slice(50, 301), slice(99, 650)), (slice(516, 517), slice(None)),
                       (slice(None), slice(732, 733)), (slice(3, 4), slice(5, 6))]:
        np.testing.assert_array_equal(reopened[rows, cols], image[rows, cols])
    # A write into part of the chunks keeps the rest of them.
    patch = photo(41, 57, gray)[::-1]
    stored[200:241, 690:] = patch[:, :43]
    image[200:241, 690:] = patch[:, :43]
    np.testing.assert_array_equal(zarr.open(where, mode="r")[:], image)


def installed_with_metadata():
    try:
        return bool(importlib.metadata.entry_points(group="numcodecs.codecs", name="corval"))
    except importlib.metadata.PackageNotFoundError:
        return False


@pytest.mark.skipif(not installed_with_metadata(),
                    reason="corval is not installed with its metadata (pip install .)")
def test_numcodecs_finds_the_codec_through_its_entry_point():
    finished = subprocess.run(
        [sys.executable, "-c", "import numcodecs, sys; codec = numcodecs.get_codec({'id': "
         "'corval'}); assert 'corval.numcodecs' in sys.modules; print(codec)"],
        capture_output=True, text=True, timeout=60)
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout.strip() == "Corval(codec='q', threads=-1)"
