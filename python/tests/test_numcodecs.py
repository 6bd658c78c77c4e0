"""The numcodecs codec corval.numcodecs.Corval, alone and under Zarr."""
import importlib.metadata
import subprocess
import sys

import numpy as np
import pytest

import corval
from conftest import IMAGE_FILES, read_image, textured

numcodecs = pytest.importorskip("numcodecs", reason="numcodecs is not installed (python3-numcodecs)")
zarr = pytest.importorskip("zarr", reason="zarr is not installed (python3-zarr)")
from corval.numcodecs import Corval  # noqa: E402  (needs numcodecs)

COFFEE = next(read_image(path) for path in IMAGE_FILES if path.stem.startswith("coffee"))


def photo_stack(count=5, rows=96, cols=120):
    """Crops of a photo at different places, one image a plane."""
    return np.stack([COFFEE[index * 7:index * 7 + rows, index * 16:index * 16 + cols]
                     for index in range(count)])


@pytest.mark.parametrize("codec", ["qoi", "png", "bmp"])
def test_a_zarr_stack_of_photos_round_trips_one_container_a_chunk(tmp_path, codec):
    stack = photo_stack()
    store = zarr.DirectoryStore(str(tmp_path / "stack.zarr"))
    array = zarr.create(shape=stack.shape, chunks=(1, *stack.shape[1:]), dtype="u1",
                        compressor=Corval(codec=codec, threads=2), store=store)
    array[:] = stack
    reopened = zarr.open(str(tmp_path / "stack.zarr"), mode="r")
    assert reopened.compressor == Corval(codec=codec, threads=2)
    np.testing.assert_array_equal(reopened[:], stack)
    np.testing.assert_array_equal(reopened[2:4, 10:50, 7], stack[2:4, 10:50, 7])
    chunks = sorted((tmp_path / "stack.zarr").glob("*.0.0.0"))
    assert len(chunks) == len(stack)
    for plane, chunk in zip(stack, chunks):
        layout = corval.info(chunk.read_bytes())
        assert layout["codec"] == codec[0] and (layout["rows"], layout["cols"]) == plane.shape[:2]


CHUNKS = {
    "gray (H, W)": textured(40, 30, 1),
    "gray (H, W, 1)": textured(40, 30, 1)[:, :, None],
    "colour (H, W, 3)": textured(40, 30, 3),
    "one image of a stack (1, H, W, 3)": textured(40, 30, 3)[None],
    "gray plane of a volume (1, 1, H, W)": textured(40, 30, 1)[None, None],
    "one row (1, W, 3)": textured(1, 30, 3)[0][None],
}


@pytest.mark.parametrize("chunk", CHUNKS.values(), ids=CHUNKS.keys())
def test_image_chunks_of_every_shape_decode_to_their_bytes(chunk):
    codec = Corval()
    encoded = codec.encode(chunk)
    assert bytes(memoryview(encoded)[:5]) == b"cqrvl"
    decoded = codec.decode(encoded)
    assert decoded.tobytes() == chunk.tobytes()
    out = np.zeros_like(chunk)
    assert codec.decode(bytes(encoded), out=out) is out
    np.testing.assert_array_equal(out, chunk)


REFUSED = {
    "float32": (np.zeros((8, 8), np.float32), "uint8"),
    "uint16": (np.zeros((8, 8, 3), np.uint16), "uint8"),
    "two images in a chunk": (np.zeros((2, 8, 8, 3), np.uint8), "(2, 8, 8, 3)"),
    "four channels": (np.zeros((8, 8, 4), np.uint8), "(8, 8, 4)"),
    "one dimension": (np.zeros(64, np.uint8), "(64,)"),
    "bytes": (b"\0" * 64, "(64,)"),
}


@pytest.mark.parametrize("chunk, words", REFUSED.values(), ids=REFUSED.keys())
def test_other_chunks_are_refused_clearly(chunk, words):
    with pytest.raises(ValueError, match="corval stores") as raised:
        Corval().encode(chunk)
    assert words in str(raised.value)


def test_the_configuration_names_the_codec_and_comes_back():
    codec = Corval(codec="PNG", threads=3)
    assert codec.get_config() == {"id": "corval", "codec": "p", "threads": 3}
    assert numcodecs.get_codec(codec.get_config()) == codec
    with pytest.raises(ValueError, match="jpeg"):
        Corval(codec="jpeg")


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
