#!/usr/bin/python3
"""What a Fortran-ordered chunk costs corval's numcodecs codec against a
C-ordered one: numcodecs' encode and decode of one photo-sized chunk.

    bench/python/chunk_order.py [PHOTO] [--build build/release] [--runs 5] [--threads -1]
                                [--codec q|p|b]

The chunk is the photo (default the largest colour image of the repository's
tests/data, brought to 2448 x 3264 x 3) in C order and the same pixels in
Fortran order, as Zarr's order='F' hands them to the codec. A C chunk is coded
as the colour image it is; a Fortran chunk as the gray image its memory is
(the three planes, each W x H, one above the other), with no copy. Also shown:
what a transposing copy of the Fortran chunk into C order would cost, the way
a codec that stored the image would have to. Best of --runs, the orders
alternating, in ms and MB/s of raw pixels (10^6 bytes).
"""
import argparse
import time

import bench_common


def photo(path, rows, cols):
    import cv2
    image = cv2.imread(str(path), cv2.IMREAD_COLOR)
    if image is None:
        raise SystemExit(f"{path}: cannot be read as an image")
    if image.shape[:2] != (rows, cols):
        image = cv2.resize(image, (cols, rows), interpolation=cv2.INTER_CUBIC)
    return image


def best(seconds):
    return min(seconds) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("photo", nargs="?")
    parser.add_argument("--build", default=str(bench_common.REPOSITORY / "build" / "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=-1)
    parser.add_argument("--codec", default="q")
    arguments = parser.parse_args()
    bench_common.use_build(arguments.build)
    path = arguments.photo or max(bench_common.image_files([bench_common.DEFAULT_CORPUS]),
                                  key=lambda p: p.stat().st_size)
    with bench_common.scratch_folder():  # the library logs below the working folder
        measure(path, arguments.runs, arguments.threads, arguments.codec)


def measure(path, runs, threads, codec_name):
    import numpy as np
    from corval.numcodecs import Corval

    chunks = {"C": np.ascontiguousarray(photo(path, 2448, 3264))}
    chunks["F"] = np.asfortranarray(chunks["C"])
    codec = Corval(codec=codec_name, threads=threads)
    times = {(order, step): [] for order in chunks for step in ("encode", "decode")}
    transposes = []
    sizes = {}
    for _ in range(runs):
        for order, chunk in chunks.items():
            start = time.perf_counter()
            encoded = codec.encode(chunk)
            encoded_at = time.perf_counter()
            out = np.empty_like(chunk)
            codec.decode(encoded, out=out)
            done = time.perf_counter()
            assert np.array_equal(out, chunk)
            times[order, "encode"].append(encoded_at - start)
            times[order, "decode"].append(done - encoded_at)
            sizes[order] = len(encoded)
        start = time.perf_counter()
        np.ascontiguousarray(chunks["F"])
        transposes.append(time.perf_counter() - start)
    raw = chunks["C"].nbytes
    print(f"{path}: 2448 x 3264 x 3, {codec!r}, threads={threads}, best of {runs}; "
          f"{bench_common.machine()}")
    print(f"  {'order':6}{'container bytes':>16}{'encode ms':>11}{'decode ms':>11}"
          f"{'both ms':>9}{'encode MB/s':>13}{'decode MB/s':>13}")
    for order in chunks:
        encode, decode = best(times[order, "encode"]), best(times[order, "decode"])
        print(f"  {order:6}{sizes[order]:>16,}{encode:>11.1f}{decode:>11.1f}{encode + decode:>9.1f}"
              f"{raw / encode / 1e3:>13.1f}{raw / decode / 1e3:>13.1f}")
    print(f"  a transposing copy of the F chunk into C order: {best(transposes):.1f} ms")


if __name__ == "__main__":
    main()
