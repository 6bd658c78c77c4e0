"""The exceptions of corval: one class per failing result code of the library."""


class Error(Exception):
    """A library operation failed.

    ``code`` is the library's negative result code, ``reason`` a one-line
    explanation (also the exception's message).
    """

    code = 0

    def __init__(self, reason, code=None):
        super().__init__(reason)
        self.reason = reason
        if code is not None:
            self.code = code


class FileOpenError(Error):
    """A file could not be opened: it does not exist, or cannot be read or created."""
    code = -1


class FileReadError(Error):
    """A file is empty or could not be read in full."""
    code = -2


class FileWriteError(Error):
    """A file could not be written (or there was nothing to write)."""
    code = -3


class EncodeError(Error):
    """An image could not be encoded (an empty image, or a codec failed)."""
    code = -5


class DecodeError(Error):
    """Bytes are no sound container, or a shard's payload is damaged."""
    code = -6


class ExtensionMismatch(Error):
    """A container path's suffix does not name the codec (.qrvl, .prvl, .brvl)."""
    code = -9


_BY_CODE = {cls.code: cls for cls in
            (FileOpenError, FileReadError, FileWriteError, EncodeError, DecodeError,
             ExtensionMismatch)}

for _cls in (Error, *_BY_CODE.values()):
    _cls.__module__ = "corval"


def error_for(code, reason):
    """The exception for a result code of the library (called by the module)."""
    cls = _BY_CODE.get(code)
    return cls(reason) if cls else Error(reason, code)
