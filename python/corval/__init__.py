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

The QOI codec reports every shard it codes ("Image size: ...") on C++'s
std::cout; importing corval sends the process's std::cout nowhere, so that
those lines stay out of notebooks and pipes (Python's own print is not
touched). CORVAL_CODEC_LINES=1 in the environment before the import lets
them through.
"""
import functools
import os

from ._errors import (DecodeError, EncodeError, Error, ExtensionMismatch, FileOpenError,
                      FileReadError, FileWriteError)
from . import _corval, _files
from ._corval import Container, __version__, clamp, decode, encode, info

__all__ = [
    "__version__", "Container", "encode", "decode", "load", "save", "read", "write", "info", "clamp",
    "Error", "FileOpenError", "FileReadError", "FileWriteError", "EncodeError", "DecodeError",
    "ExtensionMismatch",
]

Container.__module__ = "corval"


def _shown(path):
    """A path as the module's messages show it: bytes that are no UTF-8 escaped."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def _what_the_path_is(path, refusal_of):
    """The tool's words for a path that is no regular file (a folder, a FIFO, a
    device), or None: then the library's reason stands."""
    try:
        refusal = refusal_of(path)
    except (TypeError, ValueError):  # no path at all, which the library said already
        return None
    return refusal if refusal is not None and _files.names_what_is_there(refusal) else None


def _saying_what_the_path_is(call, refusal_of):
    """call, whose FileOpenError says what the path is when that is why. The
    path is looked at only after a failure: a call that works costs nothing more."""
    @functools.wraps(call)
    def checked(path, *arguments, **keywords):
        try:
            return call(path, *arguments, **keywords)
        except FileOpenError:
            refusal = _what_the_path_is(path, refusal_of)
            if refusal is None:
                raise
        raise FileOpenError(f"'{_shown(path)}': {refusal.reason}")
    return checked


load = _saying_what_the_path_is(_corval.load, _files.unreadable_input)
read = _saying_what_the_path_is(_corval.read, _files.unreadable_input)
save = _saying_what_the_path_is(_corval.save, _files.unwritable_output)
write = _saying_what_the_path_is(_corval.write, _files.unwritable_output)


def _container_from_bytes(data):
    """Rebuilds a pickled Container: its pickles name this function."""
    return _corval._container_from_bytes(data)
