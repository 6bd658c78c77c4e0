"""What the package checks of a path before it opens it, in the words the
corval tool uses, so that the module, the batch and the tool say the same
thing of the same file. Only regular files are read or written: opening a
FIFO would wait for a writer, a device would stream forever."""
import dataclasses
import errno
import os
import stat

NOT_REGULAR = "is not a regular file (a FIFO, socket or device)"
# What the commands add, since "-" reads standard input or writes standard output there.
STANDARD_STREAM_HINT = "; use - for standard input or output"


@dataclasses.dataclass(frozen=True)
class Refusal:
    """Why a path is not used: "photo.png: is a folder", or with joint " "
    where the reason goes on from the name: "out/photo.qrvl exists; ..."."""
    path: str
    reason: str
    joint: str = ": "

    def line(self):
        return f"{self.path}{self.joint}{self.reason}"


def _mode_of(path):
    """The mode of what path names, following links; None when nothing is there.
    OSError when it cannot be looked at (no search right, a loop)."""
    try:
        return os.stat(path).st_mode
    except FileNotFoundError:
        return None
    except NotADirectoryError:  # a file where a folder of the path should be
        return None


def _unusable(path, mode, hint):
    if stat.S_ISREG(mode):
        return None
    if stat.S_ISDIR(mode):
        return Refusal(path, "is a folder")
    return Refusal(path, NOT_REGULAR + (STANDARD_STREAM_HINT if hint else ""))


def unreadable_input(path, hint=False):
    """Why path cannot be read as an input file, or None when it can be tried.
    hint: the words of a command, which takes - for standard input."""
    path = os.fspath(path)
    try:
        mode = _mode_of(path)
    except OSError:
        return Refusal(path, "cannot be looked at")
    if mode is None:
        return Refusal(path, "no such file")
    return _unusable(path, mode, hint)


def unwritable_output(path, hint=False):
    """Why no file can be written at path, or None when it can be tried."""
    path = os.fspath(path)
    try:
        mode = _mode_of(path)
    except OSError:
        return Refusal(path, "cannot be looked at")
    if mode is not None:
        return _unusable(path, mode, hint)
    folder = os.path.dirname(path)
    if not folder:
        return None
    try:
        folder_mode = _mode_of(folder)
    except OSError:
        folder_mode = 0
    if folder_mode is None:
        return Refusal(path, f"no such folder {folder}")
    if not stat.S_ISDIR(folder_mode):
        return Refusal(path, f"{folder} is not a folder")
    return None


def refused_output(path, force=False):
    """A command's unwritable_output, and an output that exists unless force
    replaces it."""
    refusal = unwritable_output(path, hint=True)
    if refusal is None and not force and os.path.lexists(path):
        refusal = Refusal(os.fspath(path), "exists; --force replaces it", " ")
    return refusal


def skipped_line(path):
    """What the batch says of an output that --no-clobber kept."""
    return f"skipped {os.fspath(path)}: it exists (--no-clobber)"


def _reason_of(error):
    if error.errno in (errno.EACCES, errno.EPERM, errno.EROFS):
        return "permission denied" if error.errno != errno.EROFS else "read-only file system"
    if error.errno in (errno.ENOTDIR, errno.EEXIST):
        return "it is not a folder"
    return os.strerror(error.errno).lower() if error.errno else str(error)


def unusable_output_folder(folder):
    """Makes folder (and those above it) where missing, and says why files
    cannot be created in it ("cannot create files in out: permission denied"),
    or "". A batch asks this before it encodes anything."""
    folder = os.fspath(folder)
    reason = ""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        reason = _reason_of(error)
    else:
        if not os.path.isdir(folder):
            reason = "it is not a folder"
        elif not os.access(folder, os.W_OK | os.X_OK):
            reason = "permission denied"
    return f"cannot create files in {folder}: {reason}" if reason else ""


def _begins_as_tiff(path):
    with open(path, "rb") as file:
        return file.read(2) in (b"II", b"MM")


def pages_of(path):
    """How many images the file holds. Of the formats OpenCV reads, TIFF alone
    holds several; only a TIFF is counted, so that OpenCV's warnings about
    other files are not printed twice."""
    import cv2
    try:
        if not _begins_as_tiff(path):
            return 1
        return cv2.imcount(os.fspath(path))
    except (OSError, cv2.error):
        return 1


def several_pages(path, pages):
    return Refusal(os.fspath(path), f"has {pages} pages; a container holds one image")


def names_what_is_there(refusal):
    """Whether a refusal says what the path is (a folder, a FIFO, a device),
    rather than that it or its folder is missing."""
    return refusal.reason in ("is a folder", NOT_REGULAR, "cannot be looked at")
