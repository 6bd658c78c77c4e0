"""Compresses image files into containers on a Dask cluster.

    python3 -m corval.batch IN... -o DIR [--codec qoi|png|bmp] [--force | --no-clobber]
                            [--workers N | --scheduler tcp://host:8786] [--gray | --color]

IN are image files or folders (a folder gives its image files, not its
sub-folders). Every image becomes DIR/<name>.qrvl (.prvl, .brvl for the other
codecs). Each task reads one image with OpenCV, encodes it on one thread (the
cluster supplies the parallelism) and saves the container, which appears whole
or not at all; it returns the sizes and timings. A failed image is reported
with its path and reason and does not stop the batch; so is an image still
waiting when the cluster has had no running worker for two minutes (every
worker ended and none came back): the batch never hangs. The batch checks its
inputs and outputs as the corval tool does, in the same words: DIR must take
new files before anything is encoded; an input that is no regular file (a
folder, a FIFO, a device) fails without being opened, as does a file of
several pages; an output that exists is refused unless --force replaces it,
and --no-clobber keeps it and skips its image. Without --scheduler the
batch runs on a LocalCluster of worker processes on this machine, one for each
CPU the process may use (its affinity mask and its control group's CPU quota).

Exit status: 0 every image encoded or skipped, 1 a usage error, 2 some image
failed or DIR cannot take files.

From Python: corval.batch.compress(paths, out_dir, codec="q", client=None, ...)
returns a Summary.
"""

import argparse
import contextlib
import dataclasses
import importlib
import os
import platform
import sys
import time
from pathlib import Path

from . import _files
from ._cpus import usable_cpus

# What a folder contributes: the suffixes OpenCV reads. Files named one by one
# are taken whatever their suffix.
IMAGE_SUFFIXES = frozenset({
    ".png", ".jpg", ".jpeg", ".jpe", ".jp2", ".tif", ".tiff", ".bmp", ".dib", ".webp",
    ".pbm", ".pgm", ".ppm", ".pnm", ".pxm", ".sr", ".ras", ".hdr", ".pic", ".exr",
})

_CONTAINER_SUFFIX = {"q": ".qrvl", "p": ".prvl", "b": ".brvl"}
_CODEC_LETTER = {"q": "q", "p": "p", "b": "b", "qoi": "q", "png": "p", "bmp": "b"}
_CODEC_NAME = {"q": "QOI", "p": "PNG", "b": "BMP"}


class UsageError(ValueError):
    """The batch was asked for something it cannot do; nothing was written."""


class OutputFolderError(OSError):
    """The output folder cannot take new files; nothing was encoded."""


@dataclasses.dataclass
class ImageResult:
    """What one task did. reason is empty when the image was encoded or
    skipped; about is the path it concerns when not the source."""
    source: str
    target: str
    reason: str = ""
    about: str = ""
    joint: str = ": "
    skipped: bool = False
    shape: tuple = ()
    raw_bytes: int = 0
    container_bytes: int = 0
    read_seconds: float = 0.0
    encode_seconds: float = 0.0
    save_seconds: float = 0.0

    @property
    def ok(self):
        return not self.reason

    def failure_line(self):
        """"in/x.png: is a folder", "out/x.qrvl exists; --force replaces it"."""
        return f"{self.about or self.source}{self.joint}{self.reason}"

    def refused(self, refusal):
        self.reason, self.about, self.joint = refusal.reason, refusal.path, refusal.joint
        return self


@dataclasses.dataclass
class Summary:
    """The whole batch: every image's result, and the wall time it took."""
    results: list
    codec: str
    out_dir: str
    workers: int
    seconds: float

    @property
    def failed(self):
        return [result for result in self.results if not result.ok]

    @property
    def raw_bytes(self):
        return sum(result.raw_bytes for result in self.results)

    @property
    def container_bytes(self):
        return sum(result.container_bytes for result in self.results)

    @property
    def skipped(self):
        return [result for result in self.results if result.skipped]

    @property
    def images_per_second(self):
        return self.encoded / self.seconds if self.seconds > 0 else 0.0

    @property
    def encoded(self):
        return len(self.results) - len(self.failed) - len(self.skipped)

    def line(self):
        encoded = self.encoded
        share = (f"{100.0 * self.container_bytes / self.raw_bytes:.1f}%"
                 if self.raw_bytes else "-")
        text = (f"encoded {encoded} of {len(self.results)} images into {self.out_dir} with "
                f"{_CODEC_NAME[self.codec]} on {self.workers} workers, one thread a task: "
                f"{self.raw_bytes:,} raw bytes -> {self.container_bytes:,} ({share}), "
                f"{self.seconds * 1000:.0f} ms, {self.images_per_second:.1f} images/s, "
                f"{self.raw_bytes / self.seconds / 1e6 if self.seconds > 0 else 0.0:.1f} MB/s")
        if self.skipped:
            text += f", {len(self.skipped)} skipped"
        if self.failed:
            text += f", {len(self.failed)} failed"
        return text


def codec_letter(codec):
    """'q' for "q", "qoi" or "QOI"; UsageError for anything else."""
    letter = _CODEC_LETTER.get(str(codec).lower())
    if letter is None:
        raise UsageError(f"codec must be qoi (q), png (p) or bmp (b), got {codec!r}")
    return letter


def image_files(inputs):
    """The files that inputs name: files as given, folders as their image files, sorted."""
    files = []
    for given in inputs:
        path = Path(given)
        if path.is_dir():
            # A FIFO or device of an image's name fails as that image, unopened.
            files.extend(sorted(str(entry) for entry in path.iterdir()
                                if not entry.is_dir() and entry.suffix.lower() in IMAGE_SUFFIXES))
        else:
            files.append(str(path))  # a missing file fails as that image, not the batch
    return files


def plan(inputs, out_dir, codec="q"):
    """(source, target) pairs, refusing two sources with one target, or a target
    that is its own source, before anything is written."""
    suffix = _CONTAINER_SUFFIX[codec_letter(codec)]
    jobs, source_of = [], {}
    for source in image_files(inputs):
        target = os.path.abspath(os.path.join(out_dir, Path(source).stem + suffix))
        source = os.path.abspath(source)
        if target == source:
            raise UsageError(f"{source} would be overwritten by its own container")
        if target in source_of:
            raise UsageError(f"{source_of[target]} and {source} would both be written to {target}")
        source_of[target] = source
        jobs.append((source, target))
    if not jobs:
        raise UsageError("no image files in " + ", ".join(map(str, inputs)))
    return jobs


def _read_image(source, color):
    """(image, None), or (None, the refusal) in the corval tool's words and order."""
    import cv2
    # The pixels as stored in every mode, as the corval tool reads them: EXIF
    # orientation is metadata, which a container drops.
    flags = {None: cv2.IMREAD_UNCHANGED,
             "gray": cv2.IMREAD_GRAYSCALE | cv2.IMREAD_IGNORE_ORIENTATION,
             "color": cv2.IMREAD_COLOR | cv2.IMREAD_IGNORE_ORIENTATION}[color]
    refusal = _files.unreadable_input(source, hint=True)
    if refusal:
        return None, refusal
    image = cv2.imread(source, flags)
    if image is None:
        return None, _files.Refusal(source, "cannot be read as an image")
    # OpenCV reads the first page of several; the others would be lost without a word.
    pages = _files.pages_of(source)
    if pages > 1:
        return None, _files.several_pages(source, pages)
    problem = _layout_problem(image)
    return (None, _files.Refusal(source, problem)) if problem else (image, None)


def _layout_problem(image):
    if image.dtype.itemsize != 1:
        return (f"has {8 * image.dtype.itemsize} bits per channel; only 8 are stored "
                "(--gray or --color converts)")
    channels = 1 if image.ndim == 2 else image.shape[2]
    if channels not in (1, 3):
        return f"has {channels} channels; only 1 or 3 are stored (--gray or --color converts)"
    return ""


def settled_before_encoding(source, target, force=False, no_clobber=False):
    """The result of an image whose output decides it, as the tool decides it
    before it reads the input: skipped under no_clobber when the output exists,
    refused when it cannot be written or exists without force; None to encode.
    Asked before any task runs: a task that the cluster runs again, after its
    worker ended, must not meet its own first container as someone else's."""
    result = ImageResult(source, target)
    if no_clobber and os.path.lexists(target):
        result.skipped = True
        return result
    refusal = _files.refused_output(target, force)
    return result.refused(refusal) if refusal else None


def encode_file(source, target, codec="q", color=None):
    """The task: one image file into one container file, which it replaces.
    Never raises; a failure is returned as the result's reason."""
    import corval
    result = ImageResult(source, target)
    try:
        start = time.perf_counter()
        image, refusal = _read_image(source, color)
        read_done = time.perf_counter()
        if image is None:
            return result.refused(refusal)
        container = corval.encode(image, codec, threads=1)
        encoded = time.perf_counter()
        corval.save(target, container)
        saved = time.perf_counter()
    except Exception as error:  # corval.Error, cv2.error, MemoryError, OSError: this image only
        result.reason = f"{type(error).__name__}: {error}"
        return result
    result.shape = image.shape
    result.raw_bytes = image.nbytes
    result.container_bytes = len(container)
    result.read_seconds = read_done - start
    result.encode_seconds = encoded - read_done
    result.save_seconds = saved - encoded
    return result


def default_workers():
    """One single-threaded worker process per CPU this process may use (its
    affinity mask and its control group's CPU quota)."""
    return usable_cpus()


@contextlib.contextmanager
def _connected(client, scheduler, workers):
    if client is not None:
        yield client
        return
    from distributed import Client, LocalCluster
    if scheduler:
        with Client(scheduler) as connected:
            yield connected
        return
    with LocalCluster(n_workers=workers or default_workers(), threads_per_worker=1,
                      processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as connected:
        yield connected


def _worker_count(client):
    return len(client.scheduler_info().get("workers", {}))


def _has_running_worker(client):
    # A paused worker (its memory near its limit) starts no task.
    workers = client.scheduler_info().get("workers", {}).values()
    return any(worker.get("status", "running") == "running" for worker in workers)


def _wait_or_give_up(client, futures, stall_timeout):
    """Waits until every task has finished, unless the cluster had no running
    worker for stall_timeout seconds in a row while no task finished (every
    worker ended and none came back, or the only ones stay paused): then the
    tasks still pending are cancelled and returned, and the batch goes on
    without them."""
    last_change = time.monotonic()
    unfinished = len(futures)
    while True:
        pending = [future for future in futures if not future.done()]
        if not pending:
            return []
        now = time.monotonic()
        if len(pending) < unfinished or _has_running_worker(client):
            last_change, unfinished = now, len(pending)
        elif now - last_change > stall_timeout:
            client.cancel(pending)
            return pending
        time.sleep(0.05)


def _gathered(client, futures, jobs, stall_timeout):
    """Every task's result, in the order of jobs. A task that itself failed (its
    worker ended while encoding, out of memory, or crashed), or that no worker
    was left to run, is that image's failure, not the batch's."""
    abandoned = {future.key for future in _wait_or_give_up(client, futures, stall_timeout)}
    finished = {index: future for index, future in enumerate(futures)
                if future.key not in abandoned}
    done = client.gather(finished, errors="skip")  # a failed task gives None
    results = []
    for index, (future, (source, target)) in enumerate(zip(futures, jobs)):
        result = done.get(index)
        if result is None:
            result = ImageResult(source, target, reason=_failure_reason(future, abandoned,
                                                                        stall_timeout))
        results.append(result)
    return results


def _failure_reason(future, abandoned, stall_timeout):
    if future.key in abandoned:
        return (f"not encoded: the cluster had no running worker for {stall_timeout:g} s "
                "(each one ended or stayed paused)")
    error = future.exception() if future.status == "error" else None
    return f"{type(error).__name__}: {error}" if error else f"the task was {future.status}"


def compress(inputs, out_dir, codec="q", *, client=None, scheduler=None, workers=None,
             color=None, progress=False, force=False, no_clobber=False, stall_timeout=120.0):
    """Encodes every image that inputs name (files or folders) into out_dir.

    client: a distributed.Client to run on; else scheduler, the address of a
    running scheduler ("tcp://host:8786"); else a LocalCluster of `workers`
    single-threaded processes (default: one per core). color: None keeps the
    image as stored, "gray" or "color" converts. progress: show distributed's
    progress bar. force: replace outputs that exist; no_clobber: keep them and
    skip their images; neither: each is its image's failure. stall_timeout:
    the seconds the batch waits while the cluster has no running worker (each
    ended and none came back, or the only ones stay paused for memory) before
    it fails the images still waiting, so that it never hangs. The workers must
    see the same paths as this process. OutputFolderError, before anything is
    encoded, when out_dir cannot take new files.
    """
    letter = codec_letter(codec)
    if color not in (None, "gray", "color"):
        raise UsageError(f"color must be None, 'gray' or 'color', got {color!r}")
    if force and no_clobber:
        raise UsageError("--force and --no-clobber contradict each other")
    jobs = plan(inputs, out_dir, letter)
    problem = _files.unusable_output_folder(out_dir)
    if problem:
        raise OutputFolderError(problem)
    settled = [settled_before_encoding(source, target, force, no_clobber)
               for source, target in jobs]
    to_encode = [job for job, result in zip(jobs, settled) if result is None]
    with _connected(client, scheduler, workers) as connected:
        start = time.perf_counter()
        futures = connected.map(encode_file, [source for source, _ in to_encode],
                                [target for _, target in to_encode], codec=letter, color=color,
                                pure=False)
        if progress and futures:
            from distributed import progress as show_progress
            show_progress(futures)
            print(file=sys.stdout, flush=True)
        encoded = iter(_gathered(connected, futures, to_encode, stall_timeout))
        results = [result if result is not None else next(encoded) for result in settled]
        seconds = time.perf_counter() - start
        return Summary(results, letter, str(out_dir), _worker_count(connected), seconds)


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m corval.batch",
        description="Compresses image files into containers on a Dask cluster.")
    parser.add_argument("inputs", nargs="+", metavar="IN", help="image files or folders of them")
    parser.add_argument("-o", "--output", required=True, metavar="DIR",
                        help="folder of the containers (created if missing)")
    parser.add_argument("--codec", default="qoi", help="qoi (q), png (p) or bmp (b); default qoi")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", type=int, metavar="N",
                       help=f"worker processes of the local cluster, each task on one thread "
                            f"(default {default_workers()}, one per CPU this process may use)")
    colour = parser.add_mutually_exclusive_group()
    colour.add_argument("--gray", dest="color", action="store_const", const="gray",
                        help="convert every image to one 8-bit channel")
    colour.add_argument("--color", dest="color", action="store_const", const="color",
                        help="convert every image to three 8-bit channels")
    existing = parser.add_mutually_exclusive_group()
    existing.add_argument("-n", "--no-clobber", action="store_true",
                          help="keep outputs that exist already and report them as skipped "
                               "(by default each is refused, exit status 2)")
    existing.add_argument("-f", "--force", action="store_true",
                          help="replace outputs that exist already (by default each is "
                               "refused, exit status 2)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    arguments = parser.parse_args(argv)
    if arguments.workers is not None and arguments.workers < 1:
        parser.error("--workers must be at least 1")
    return arguments


# What the batch imports beyond corval and numpy, with the packages that bring
# each: Debian's, and pip's.
_NEEDED = {"distributed": ("python3-distributed", "corval[dask]"),
           "cv2": ("python3-opencv", "opencv-python-headless")}


def missing_packages():
    """One line naming the interpreter and what to install into it, or ""."""
    missing = []
    for module in _NEEDED:
        try:
            importlib.import_module(module)
        except ImportError:
            missing.append(module)
    if not missing:
        return ""
    debian = " ".join(_NEEDED[module][0] for module in missing)
    pip = " ".join(f"'{_NEEDED[module][1]}'" for module in missing)
    return (f"{sys.executable} (Python {platform.python_version()}) cannot import "
            f"{' or '.join(missing)}: pip install {pip} into it, or use Debian's "
            f"/usr/bin/python3 with apt-get install {debian}")


def main(argv=None):
    arguments = _arguments(argv)
    missing = missing_packages()
    if missing:
        print(f"corval.batch: {missing}", file=sys.stderr)
        return 1
    try:
        summary = compress(arguments.inputs, arguments.output, arguments.codec,
                           scheduler=arguments.scheduler, workers=arguments.workers,
                           color=arguments.color, force=arguments.force,
                           no_clobber=arguments.no_clobber,
                           progress=sys.stdout.isatty() and not arguments.quiet)
    except UsageError as error:
        print(f"corval.batch: {error}", file=sys.stderr)
        return 1
    except OSError as error:  # no output folder, no scheduler at that address
        print(f"corval.batch: {error}", file=sys.stderr)
        return 2
    for result in summary.failed:
        print(f"corval.batch: {result.failure_line()}", file=sys.stderr)
    for result in summary.skipped:
        print(_files.skipped_line(result.target))
    print(summary.line())
    return 2 if summary.failed else 0


if __name__ == "__main__":
    sys.exit(main())
