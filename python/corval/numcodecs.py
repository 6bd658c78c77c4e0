"""A numcodecs codec that stores every chunk of image tiles as a container,
compressed on every core, so that Zarr arrays of images can use the library::

    import zarr
    from corval.numcodecs import Corval
    stack = zarr.open("stack.zarr", mode="w", shape=(16, 2448, 3264, 3),
                      chunks=(1, 2448, 3264, 3), dtype="uint8",
                      compressor=Corval(codec="q", threads=-1))

A chunk is uint8 of shape (H, W), (H, W, 1) or (H, W, 3) with any number of
leading dimensions of size 1: a stack chunked one image per chunk gives
(1, H, W, 3). Like every numcodecs codec, decode gives back the bytes that
encode was given, in their memory order, as a flat array that numcodecs and
Zarr shape in the array's own order. A C-ordered chunk is stored as the image
it is; a Fortran-ordered chunk (Zarr's order='F') as its memory read in C
order, which is the transposed image: (H, W) as the W x H gray image, and
(H, W, 3) as its blue, green and red planes, each W x H, one above the other
as a 3W x H gray image. Installed, the package registers the codec with
numcodecs (codec_id "corval") through the numcodecs.codecs entry point;
importing this module registers it too.
"""
import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_ndarray_like, ndarray_copy
from numcodecs.registry import register_codec

import corval
from corval.batch import codec_letter

_SHAPES = "(H, W), (H, W, 1) or (H, W, 3), after leading dimensions of size 1"


def _refuse_objects(array, what):
    # numcodecs' convention: an object array holds pointers, not pixels.
    if array.dtype == object:
        raise TypeError(f"corval cannot {what} object arrays; image chunks are uint8")


def image_of(chunk):
    """The chunk's memory as an image for corval.encode: (H, W) or (H, W, 3)
    for a C-ordered chunk (or a strided view, packed in C order), the gray
    image of its memory for a Fortran-ordered one. TypeError for an object
    array, ValueError for another dtype or shape."""
    array = ensure_ndarray_like(chunk)
    _refuse_objects(array, "encode")
    if array.ndim < 2:
        raise ValueError(f"corval stores image chunks, and an image chunk needs its shape, "
                         f"{_SHAPES}: got {type(chunk).__name__} of {array.nbytes} bytes "
                         f"without one, shape {array.shape}")
    if array.dtype != np.uint8:
        raise ValueError(f"corval stores uint8 chunks, got {array.dtype}")
    shape = array.shape
    pixel_dims = 3 if len(shape) >= 3 and shape[-1] in (1, 3) else 2
    leading = shape[:-pixel_dims]
    if any(size != 1 for size in leading):
        raise ValueError(f"corval stores chunks of shape {_SHAPES}, got {shape}")
    rows, cols = shape[len(leading):len(leading) + 2]
    # Dropping dimensions of size 1 is a view in either order.
    image = array.reshape((rows, cols, 3) if pixel_dims == 3 and shape[-1] == 3 else (rows, cols))
    if image.flags.c_contiguous or not image.flags.f_contiguous:
        return image
    planes = image.T  # the same memory in C order: (W, H) or (3, W, H)
    return planes.reshape(-1, rows)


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
        if out is not None:
            _refuse_objects(ensure_ndarray_like(out), "decode into")
        pixels = corval.decode(buf, self.threads).reshape(-1)
        return ndarray_copy(pixels, out)

    def __repr__(self):
        return f"Corval(codec={self.codec!r}, threads={self.threads})"


register_codec(Corval)
