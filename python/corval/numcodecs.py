"""A numcodecs codec that stores every chunk of image tiles as a container,
compressed on every core, so that Zarr arrays of images can use the library::

    import zarr
    from corval.numcodecs import Corval
    stack = zarr.open("stack.zarr", mode="w", shape=(16, 2448, 3264, 3),
                      chunks=(1, 2448, 3264, 3), dtype="uint8",
                      compressor=Corval(codec="q", threads=-1))

A chunk is uint8 of shape (H, W), (H, W, 1) or (H, W, 3) with any number of
leading dimensions of size 1: a stack chunked one image per chunk gives
(1, H, W, 3). Installed, the package registers the codec with numcodecs
(codec_id "corval") through the numcodecs.codecs entry point; importing this
module registers it too.
"""
import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_ndarray_like, ndarray_copy
from numcodecs.registry import register_codec

import corval
from corval.batch import codec_letter

_SHAPES = "(H, W), (H, W, 1) or (H, W, 3), after leading dimensions of size 1"


def image_of(chunk):
    """The chunk as an image for corval.encode: (H, W) or (H, W, 3); ValueError
    for another dtype or shape."""
    array = ensure_ndarray_like(chunk)
    if array.dtype != np.uint8:
        raise ValueError(f"corval stores uint8 chunks, got {array.dtype}")
    shape = array.shape
    pixel_dims = 3 if len(shape) >= 3 and shape[-1] in (1, 3) else 2
    leading = shape[:-pixel_dims]
    if len(shape) < 2 or any(size != 1 for size in leading):
        raise ValueError(f"corval stores chunks of shape {_SHAPES}, got {shape}")
    rows, cols = shape[len(leading):len(leading) + 2]
    if pixel_dims == 3 and shape[-1] == 3:
        return array.reshape(rows, cols, 3)
    return array.reshape(rows, cols)


class Corval(Codec):
    """Chunks of image tiles as containers. codec: 'qoi' ('q'), 'png' ('p') or
    'bmp' ('b'); threads: as for corval.encode and decode (-1: every core)."""

    codec_id = "corval"

    def __init__(self, codec="q", threads=-1):
        self.codec = codec_letter(codec)
        self.threads = int(threads)

    def encode(self, buf):
        return corval.encode(image_of(buf), self.codec, self.threads)

    def decode(self, buf, out=None):
        return ndarray_copy(corval.decode(buf, self.threads), out)

    def __repr__(self):
        return f"Corval(codec={self.codec!r}, threads={self.threads})"


register_codec(Corval)
