"""CorvalCodecs for numpy arrays: sharded, parallel image containers.

An image is a uint8 numpy array of shape (H, W) or (H, W, 3) in OpenCV's BGR
order, as cv2.imread returns it. encode cuts it into bands of rows (shards),
compresses them in parallel with QOI, PNG or BMP and returns a Container, whose
bytes are shared through the buffer protocol without a copy; decode restores
the image from any bytes-like object::

    import cv2, corval
    image = cv2.imread("photo.png")
    container = corval.encode(image, codec="qoi")
    assert (corval.decode(container) == image).all()
    corval.write("photo.qrvl", image)          # the suffix names the codec
    restored = corval.read("photo.qrvl")

Failures raise subclasses of corval.Error named after the library's result
codes (FileOpenError, FileReadError, FileWriteError, EncodeError, DecodeError,
ExtensionMismatch); arguments the library cannot take raise TypeError or
ValueError first. The library releases the GIL while it works, and logs to
DebugMessage/CorvalCodecs.log below the working folder. corval.batch
compresses many files on a Dask cluster; corval.numcodecs holds a numcodecs
codec that stores Zarr chunks of images as containers.
"""

from ._errors import (DecodeError, EncodeError, Error, ExtensionMismatch, FileOpenError,
                      FileReadError, FileWriteError)
from . import _corval
from ._corval import Container, clamp, decode, encode, info, load, read, save, write

__all__ = [
    "Container", "encode", "decode", "load", "save", "read", "write", "info", "clamp",
    "Error", "FileOpenError", "FileReadError", "FileWriteError", "EncodeError", "DecodeError",
    "ExtensionMismatch",
]

Container.__module__ = "corval"


def _container_from_bytes(data):
    """Rebuilds a pickled Container: its pickles name this function."""
    return _corval._container_from_bytes(data)
