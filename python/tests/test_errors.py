"""Every way a call can fail: the library's result codes as corval.Error
subclasses, and arguments refused with TypeError or ValueError first."""
import mmap
import os

import numpy as np
import pytest

import corval
from conftest import textured

IMAGE = textured(40, 30, 3)


@pytest.fixture
def files(tmp_path):
    """Paths of every kind a failing file operation meets."""
    container = corval.encode(IMAGE, "q", threads=2)
    paths = {
        "missing": tmp_path / "missing.qrvl",
        "empty": tmp_path / "empty.qrvl",
        "not a container": tmp_path / "text.qrvl",
        "damaged payload": tmp_path / "damaged.qrvl",
        "folder": tmp_path / "folder.qrvl",
        "in a missing folder": tmp_path / "no" / "such" / "folder" / "x.qrvl",
    }
    paths["empty"].write_bytes(b"")
    paths["not a container"].write_text("hello\n")
    damaged = bytearray(container)
    header = corval.info(container)["header_bytes"]
    damaged[header:header + 20] = bytes(20)  # the first payload's QOI stream header
    paths["damaged payload"].write_bytes(damaged)
    paths["folder"].mkdir()
    paths["FIFO"] = tmp_path / "waiting.qrvl"
    os.mkfifo(paths["FIFO"])
    paths["device"] = "/dev/null"
    return paths


def container_bytes(codec="q", threads=2):
    return bytearray(corval.encode(IMAGE, codec, threads=threads))


def with_letter(letter):
    data = container_bytes()
    data[1:2] = letter
    return bytes(data)


def with_field(offset, value, width=4):
    data = container_bytes()
    data[offset:offset + width] = value.to_bytes(width, "little", signed=width == 4)
    return bytes(data)


def with_geometry(cols=30, rows=40, channels=3):
    data = bytearray(with_field(5, cols))
    data[9:17] = rows.to_bytes(4, "little") + channels.to_bytes(4, "little")
    return bytes(data)


def with_first_size(size):
    return with_field(21, size, width=8)


def with_start_row(shard, row):
    shards = int.from_bytes(container_bytes()[17:21], "little")
    return with_field(21 + 8 * shards + 4 * shard, row)


def with_shard_count(count):
    return with_field(17, count)


def with_payload_damaged():
    data = container_bytes("p")
    header = corval.info(bytes(data))["header_bytes"]
    data[header + 16:header + 24] = bytes(8)  # the IHDR's width and height
    return bytes(data)


# (call, exception, words the reason must hold); calls take the files fixture.
LIBRARY_FAILURES = {
    "load missing": (lambda f: corval.load(f["missing"]), corval.FileOpenError, "missing.qrvl"),
    "read missing": (lambda f: corval.read(f["missing"]), corval.FileOpenError, "does not exist"),
    "load a path that is no UTF-8": (lambda f: corval.load(bytes(f["missing"].parent) +
                                                           b"/\xff.qrvl"),
                                     corval.FileOpenError, "\\xff.qrvl"),
    "load folder": (lambda f: corval.load(f["folder"]), corval.FileOpenError,
                    "folder.qrvl': is a folder"),
    "read folder": (lambda f: corval.read(f["folder"]), corval.FileOpenError,
                    "folder.qrvl': is a folder"),
    "load FIFO": (lambda f: corval.load(f["FIFO"]), corval.FileOpenError,
                  "waiting.qrvl': is not a regular file (a FIFO, socket or device)"),
    "read device": (lambda f: corval.read(f["device"]), corval.FileOpenError,
                    "'/dev/null': is not a regular file (a FIFO, socket or device)"),
    "load empty": (lambda f: corval.load(f["empty"]), corval.FileReadError, "empty"),
    "read empty": (lambda f: corval.read(f["empty"]), corval.FileReadError, "empty"),
    "save nothing": (lambda f: corval.save(f["missing"], b""), corval.FileWriteError,
                     "nothing to write"),
    "save in missing folder": (lambda f: corval.save(f["in a missing folder"], b"x"),
                               corval.FileOpenError, "cannot be created"),
    "save over a folder": (lambda f: corval.save(f["folder"], b"x"), corval.FileOpenError,
                           "folder.qrvl': is a folder"),
    "write over a folder": (lambda f: corval.write(f["folder"], IMAGE), corval.FileOpenError,
                            "folder.qrvl': is a folder"),
    "write in missing folder": (lambda f: corval.write(f["in a missing folder"], IMAGE),
                                corval.FileOpenError, "cannot be created"),
    "encode empty": (lambda f: corval.encode(np.zeros((0, 5, 3), np.uint8)), corval.EncodeError,
                     "empty image"),
    "write empty": (lambda f: corval.write(f["missing"], np.zeros((4, 0), np.uint8)),
                    corval.EncodeError, "empty image"),
    "decode nothing": (lambda f: corval.decode(b""), corval.DecodeError, "not a container"),
    "decode text": (lambda f: corval.decode(b"hello world, no container"), corval.DecodeError,
                    "not a container"),
    "decode truncated": (lambda f: corval.decode(container_bytes()[:30]), corval.DecodeError,
                         "end inside the container's header"),
    "decode unknown codec": (lambda f: corval.decode(with_letter(b"z")), corval.DecodeError,
                             "no known codec"),
    "decode zero shards": (lambda f: corval.decode(with_shard_count(0)), corval.DecodeError,
                           "shard count"),
    "decode 1001 shards": (lambda f: corval.decode(with_shard_count(1001)), corval.DecodeError,
                           "shard count"),
    "decode damaged payload": (lambda f: corval.decode(with_payload_damaged()), corval.DecodeError,
                               "payload"),
    "read damaged payload": (lambda f: corval.read(f["damaged payload"]), corval.DecodeError,
                             "damaged.qrvl"),
    "read not a container": (lambda f: corval.read(f["not a container"]), corval.DecodeError,
                             "not a container"),
    "load not a container": (lambda f: corval.load(f["not a container"]), corval.DecodeError,
                             "text.qrvl"),
    "info start row past the image": (lambda f: corval.info(with_start_row(1, 41)),
                                      corval.DecodeError, "start rows"),
    "decode a shard of no rows": (lambda f: corval.decode(with_start_row(1, 0)),
                                  corval.DecodeError, "payload"),
    "decode payloads past the end": (lambda f: corval.decode(with_first_size(1 << 40)),
                                     corval.DecodeError, "past the end"),
    "decode impossible image": (lambda f: corval.decode(with_geometry(channels=4)),
                                corval.DecodeError, "impossible"),
    "unpickle a damaged container": (
        lambda f: corval._container_from_bytes(b"junk"),
        corval.DecodeError, "not a container"),
    "write without a codec suffix": (lambda f: corval.write(f["missing"].with_suffix(".png"),
                                                            IMAGE),
                                     corval.ExtensionMismatch, ".qrvl, .prvl or .brvl"),
    "write suffix against codec": (lambda f: corval.write(f["missing"], IMAGE, codec="png"),
                                   corval.ExtensionMismatch, "PNG containers end in .prvl"),
    "write upper-case suffix": (lambda f: corval.write(f["missing"].with_suffix(".QRVL"), IMAGE),
                                corval.ExtensionMismatch, "suffix"),
}

CODES = {corval.FileOpenError: -1, corval.FileReadError: -2, corval.FileWriteError: -3,
         corval.EncodeError: -5, corval.DecodeError: -6, corval.ExtensionMismatch: -9}


@pytest.mark.parametrize("call, error, words", LIBRARY_FAILURES.values(),
                         ids=LIBRARY_FAILURES.keys())
def test_library_failures_raise_the_error_of_their_code(files, call, error, words):
    with pytest.raises(error) as raised:
        call(files)
    assert isinstance(raised.value, corval.Error)
    assert raised.value.code == CODES[error]
    reason = str(raised.value)
    assert reason == raised.value.reason and "\n" not in reason and words in reason


def test_failed_operations_leave_no_file_behind(files):
    for call, _, _ in LIBRARY_FAILURES.values():
        try:
            call(files)
        except corval.Error:
            pass
    assert not files["missing"].exists()
    assert not files["in a missing folder"].parent.exists()


NOT_AN_IMAGE = {
    "list": ([[1, 2], [3, 4]], TypeError, "numpy.ndarray"),
    "float32": (IMAGE.astype(np.float32), TypeError, "float32"),
    "uint16": (IMAGE.astype(np.uint16), TypeError, "uint16"),
    "bool": (IMAGE > 3, TypeError, "bool"),
    "four channels": (np.zeros((4, 4, 4), np.uint8), ValueError, "COLOR_BGRA2BGR"),
    "two channels": (np.zeros((4, 4, 2), np.uint8), ValueError, "(4, 4, 2)"),
    "one axis": (np.zeros(16, np.uint8), ValueError, "(16,)"),
    "four axes": (np.zeros((2, 4, 4, 3), np.uint8), ValueError, "(H, W, 3)"),
    "flipped rows": (IMAGE[::-1], ValueError, "negative strides"),
    "mirrored columns": (IMAGE[:, ::-1], ValueError, "negative strides"),
    "RGB from BGR by a reversed channel axis": (IMAGE[..., ::-1], ValueError, "ascontiguousarray"),
}


@pytest.mark.parametrize("image, error, words", NOT_AN_IMAGE.values(), ids=NOT_AN_IMAGE.keys())
@pytest.mark.parametrize("operation", [
    lambda image: corval.encode(image),
    lambda image: corval.write("x.qrvl", image),
    lambda image: corval.clamp(image, 0, 255),
], ids=["encode", "write", "clamp"])
def test_arrays_the_library_cannot_take_are_refused_first(operation, image, error, words):
    with pytest.raises(error, match="image") as raised:
        operation(image)
    assert words in str(raised.value)
    assert not isinstance(raised.value, corval.Error)


def strided_bytes():
    return memoryview(bytes(container_bytes()))[::2]


def closed_mmap():
    mapped = mmap.mmap(-1, len(container_bytes()))
    mapped.close()
    return mapped


def released_view():
    view = memoryview(bytes(container_bytes()))
    view.release()
    return view


BAD_ARGUMENTS = {
    "codec name": (lambda: corval.encode(IMAGE, "jpg"), ValueError, "'jpg'"),
    "codec as int": (lambda: corval.encode(IMAGE, 113), TypeError, "codec"),
    "empty codec": (lambda: corval.write("x.qrvl", IMAGE, codec=""), ValueError, "codec"),
    "decode a str": (lambda: corval.decode("cqrvl"), TypeError, "str"),
    "decode an int": (lambda: corval.decode(7), TypeError, "int"),
    "decode strided bytes": (lambda: corval.decode(strided_bytes()), TypeError, "contiguous"),
    # Bytes-like objects that cannot give their bytes now say why themselves.
    "decode a closed mmap": (lambda: corval.decode(closed_mmap()), ValueError, "closed"),
    "info of a released memoryview": (lambda: corval.info(released_view()), ValueError, "released"),
    "info of a path": (lambda: corval.info("photo.qrvl"), TypeError, "corval.load"),
    "save a list": (lambda: corval.save("x.qrvl", [1, 2]), TypeError, "bytes-like"),
    "path as int": (lambda: corval.load(3), TypeError, "path"),
    "path with NUL": (lambda: corval.write("x.qrvl\0.png", IMAGE), ValueError, "NUL"),
    "bytes path with NUL": (lambda: corval.load(b"a\0b"), ValueError, "NUL"),
    "clamp bounds of two channels": (lambda: corval.clamp(IMAGE.copy(), (1, 2), 255), ValueError,
                                     "blue, green, red"),
    "clamp gray with three bounds": (lambda: corval.clamp(IMAGE[..., 0].copy(), (1, 2, 3), 9),
                                     ValueError, "one bound per channel"),
    "clamp float bound": (lambda: corval.clamp(IMAGE.copy(), 0, 2.5), TypeError, "high"),
    "clamp str bound": (lambda: corval.clamp(IMAGE.copy(), "0", 9), TypeError, "low"),
    "clamp read-only": (lambda: corval.clamp(np.frombuffer(bytes(9), np.uint8).reshape(3, 3), 0, 9),
                        ValueError, "read-only"),
}


@pytest.mark.parametrize("call, error, words", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_arguments_are_refused_with_what_was_given(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_errors_are_one_family_that_pickles():
    import pickle
    for error, code in CODES.items():
        assert issubclass(error, corval.Error) and error.__module__ == "corval"
        copy = pickle.loads(pickle.dumps(error("why")))
        assert type(copy) is error and copy.code == code and copy.reason == "why"
