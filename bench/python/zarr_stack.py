#!/usr/bin/python3
"""A Zarr array of an image stack, chunked one image per chunk, with corval's
numcodecs codec against Zarr's default compressor and numcodecs.Zstd(level=1).

    bench/python/zarr_stack.py [IMAGE or FOLDER ...] [--build build/release]
                               [--frames 16] [--size 2448x3264] [--runs 3]

Every frame is a crop of one of the colour photos given (default the
repository's tests/data) in turn, at a place that moves from frame to frame,
the photo mirrored at its edges where the crop passes them (so give photos as
large as a frame for figures that mean something). The array lives in memory
(zarr.MemoryStore), so that the figures are the compressors' and Zarr's, not
the disk's. Shown for each compressor: the bytes of all chunks, writing and
reading the whole array through Zarr, and the codec alone on the same chunks
(best of --runs), in MB/s of raw pixels (10^6 bytes); the array read back must
equal the stack.
"""
import argparse
import time

import bench_common


def colour_photos(paths):
    import cv2
    images = (cv2.imread(str(path), cv2.IMREAD_COLOR) for path in bench_common.image_files(paths))
    photos = sorted((image for image in images if image is not None), key=lambda i: -i.size)
    if not photos:
        raise SystemExit("no colour photos to build the stack from")
    return photos


def frame(photos, index, rows, cols):
    """Frame index: a crop of one of the photos in turn, at a place that moves
    from frame to frame, the photo mirrored at its edges where the crop passes them."""
    import numpy as np
    photo = photos[index % len(photos)]
    top, left = (index * 157) % photo.shape[0], (index * 211) % photo.shape[1]
    more_rows, more_cols = max(0, top + rows - photo.shape[0]), max(0, left + cols - photo.shape[1])
    mirrored = np.pad(photo, ((0, more_rows), (0, more_cols), (0, 0)), mode="symmetric")
    return np.ascontiguousarray(mirrored[top:top + rows, left:left + cols])


def best_seconds(call, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def measure(name, compressor, stack, runs):
    import numpy as np
    import zarr
    raw = stack.nbytes
    store = zarr.MemoryStore()
    array = zarr.create(shape=stack.shape, chunks=(1, *stack.shape[1:]), dtype="u1",
                        compressor=compressor, store=store)

    def write():
        array[:] = stack

    write_seconds = best_seconds(write, runs)
    read_seconds = best_seconds(lambda: array[:], runs)
    if not np.array_equal(array[:], stack):
        raise SystemExit(f"{name}: the array read back differs from the stack")
    chunks = [store[key] for key in store if not key.startswith(".")]
    encode_seconds = best_seconds(lambda: [compressor.encode(plane[None]) for plane in stack], runs)
    decode_seconds = best_seconds(lambda: [compressor.decode(chunk) for chunk in chunks], runs)
    size = sum(memoryview(chunk).nbytes for chunk in chunks)
    return (f"  {name:<36} {size:>13,} {100 * size / raw:6.1f}% {raw / write_seconds / 1e6:10.1f} "
            f"{raw / read_seconds / 1e6:10.1f} {raw / encode_seconds / 1e6:11.1f} "
            f"{raw / decode_seconds / 1e6:11.1f}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("images", nargs="*", default=[bench_common.DEFAULT_CORPUS])
    parser.add_argument("--build", default=bench_common.REPOSITORY / "build" / "release")
    parser.add_argument("--frames", type=int, default=16)
    parser.add_argument("--size", default="2448x3264", help="ROWSxCOLS of a frame")
    parser.add_argument("--runs", type=int, default=3)
    arguments = parser.parse_args()
    bench_common.use_build(arguments.build)
    import numpy as np
    import zarr
    from numcodecs import Zstd
    from corval.numcodecs import Corval
    rows, cols = map(int, arguments.size.split("x"))
    photos = colour_photos(arguments.images)
    stack = np.stack([frame(photos, index, rows, cols) for index in range(arguments.frames)])
    default = zarr.storage.default_compressor
    compressors = [("corval Corval(codec='q', threads=-1)", Corval(codec="q", threads=-1)),
                   (f"Zarr's default, Blosc {default.cname} {default.clevel}", default),
                   ("numcodecs Zstd(level=1)", Zstd(level=1))]
    with bench_common.scratch_folder(), bench_common.quiet_stdout() as out:
        out.write(f"Zarr {zarr.__version__}: a {' x '.join(map(str, stack.shape))} stack of "
                  f"crops of {len(photos)} photos, one image a chunk, {stack.nbytes:,} raw bytes, "
                  f"best of {arguments.runs}; {bench_common.machine()}\n")
        out.write(f"  {'compressor':<36} {'chunk bytes':>13} {'of raw':>7} {'write MB/s':>10} "
                  f"{'read MB/s':>10} {'encode MB/s':>11} {'decode MB/s':>11}\n")
        for name, compressor in compressors:
            out.write(measure(name, compressor, stack, arguments.runs))
            out.flush()


if __name__ == "__main__":
    main()
