#!/usr/bin/python3
"""Per-call cost of the Python module against the same C++ calls.

    bench/python/call_overhead.py [--build build/release] [--corpus DIR]
                                  [--runs 200] [--codecs q,b] [--threads 1,-1]

For an 8 x 8 x 3, a 640 x 480 x 3 and a 4000 x 3000 x 3 image (the largest
colour photo of --corpus, default the repository's tests/data, scaled or tiled
to the size; a generated one without any), encode and decode are timed
one call at a time from Python (corval.encode, corval.decode) and from C++
(CorvalCodecs::encode, decode in call_overhead_shim, loaded into this process
with ctypes), alternating call by call, so that both sides meet the same heap,
the same thread team and the same machine load. Shown: the fastest call on
each side and what Python adds to it (on a shared machine the fastest call is
the one least disturbed), then the medians.

The script runs itself with glibc's trim and mmap thresholds at 1 GB, so that
freed buffers stay in the heap: otherwise whether a call's fresh image or
container costs page faults depends on which side freed what last, and the
figures would compare the allocator's moods rather than the calls.
"""
import argparse
import ctypes
import os
import statistics
import sys
import time
from pathlib import Path

import bench_common

# A tiny image too: there the call is nearly all overhead.
SIZES = [(8, 8), (480, 640), (3000, 4000)]
STEADY_HEAP = {"MALLOC_TRIM_THRESHOLD_": "1000000000", "MALLOC_MMAP_THRESHOLD_": "1000000000"}


def largest_photo(corpus):
    import cv2
    images = (cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
              for path in bench_common.image_files([corpus]))
    photos = [image for image in images
              if image is not None and image.ndim == 3 and image.shape[2] == 3]
    return max(photos, key=lambda image: image.size, default=None)


def photo(source, rows, cols):
    import cv2
    import numpy as np
    if source is None:
        rng = np.random.default_rng(1)
        ramp = np.linspace(0, 200, cols, dtype=np.uint8)[None, :, None]
        return (rng.integers(0, 40, (rows, cols, 3), dtype=np.uint8) + ramp).astype(np.uint8)
    if rows <= source.shape[0] and cols <= source.shape[1]:
        return cv2.resize(source, (cols, rows), interpolation=cv2.INTER_AREA)
    tiles = (-(-rows // source.shape[0]), -(-cols // source.shape[1]), 1)
    return np.ascontiguousarray(np.tile(source, tiles)[:rows, :cols])


def load_shim(build):
    found = sorted((build / "bench" / "python").glob("call_overhead_shim.*"))
    if not found:
        raise SystemExit(f"no call_overhead_shim in {build}/bench/python: configure {build} "
                         f"with -DCORVAL_BUILD_BENCHMARKS=ON and build it "
                         f"(cmake --build {build} --target call_overhead_shim)")
    shim = ctypes.CDLL(str(found[0]))
    shim.corval_time_calls.restype = ctypes.c_int
    shim.corval_time_calls.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 5 + [
        ctypes.POINTER(ctypes.c_double)] * 2
    return shim


def measure(shim, image, codec, threads, runs):
    """Every call's microseconds: {("cpp" or "py", "encode" or "decode"): [...]}."""
    import corval
    samples = {(side, call): [] for side in ("cpp", "py") for call in ("encode", "decode")}
    encode_us, decode_us = ctypes.c_double(), ctypes.c_double()
    rows, cols, channels = image.shape
    for run in range(runs + 1):  # the first of each side warms up
        if shim.corval_time_calls(image.ctypes.data, rows, cols, channels, ord(codec), threads,
                                  ctypes.byref(encode_us), ctypes.byref(decode_us)) != 0:
            raise SystemExit("the C++ calls failed")
        start = time.perf_counter()
        container = corval.encode(image, codec, threads)
        encoded = time.perf_counter()
        corval.decode(container, threads)
        decoded = time.perf_counter()
        del container  # as the C++ side does, so that each side's calls meet the same heap
        if run == 0:
            continue
        samples["cpp", "encode"].append(encode_us.value)
        samples["cpp", "decode"].append(decode_us.value)
        samples["py", "encode"].append((encoded - start) * 1e6)
        samples["py", "decode"].append((decoded - encoded) * 1e6)
    return samples


def with_steady_heap():
    """Runs this script again with STEADY_HEAP in its environment (glibc reads it at start)."""
    if any(os.environ.get(name) != value for name, value in STEADY_HEAP.items()):
        os.execve(sys.executable, [sys.executable, *sys.argv], {**os.environ, **STEADY_HEAP})


def main():
    with_steady_heap()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=bench_common.REPOSITORY / "build" / "release")
    parser.add_argument("--corpus", default=bench_common.DEFAULT_CORPUS)
    parser.add_argument("--runs", type=int, default=200,
                        help="calls of each side on the small images; a tenth on the large one")
    parser.add_argument("--codecs", default="q,b", help="of q, b and p; PNG takes long")
    parser.add_argument("--threads", default="1,-1")
    arguments = parser.parse_args()
    build = bench_common.use_build(arguments.build)
    shim = load_shim(build)
    with bench_common.scratch_folder(), bench_common.quiet_stdout() as out:
        out.write(f"corval Python module against C++ in one process, microseconds a call, "
                  f"alternating; {bench_common.machine()}\n")
        out.write(f"{'image':>12} {'codec':>5} {'threads':>7} {'call':>6} {'runs':>5} "
                  f"{'C++ min':>10} {'Py min':>10} {'added':>8} {'added':>7} {'C++ median':>11} "
                  f"{'Py median':>10}\n")
        source = largest_photo(arguments.corpus)
        for rows, cols in SIZES:
            image = photo(source, rows, cols)
            runs = arguments.runs if rows * cols < 10**6 else max(arguments.runs // 10, 3)
            for codec in arguments.codecs.split(","):
                for threads in map(int, arguments.threads.split(",")):
                    samples = measure(shim, image, codec, threads, runs)
                    for call in ("encode", "decode"):
                        cpp_all, py_all = samples["cpp", call], samples["py", call]
                        cpp, py = min(cpp_all), min(py_all)
                        out.write(f"{f'{cols}x{rows}x3':>12} {codec:>5} {threads:>7} {call:>6} "
                                  f"{runs:5} {cpp:10.1f} {py:10.1f} {py - cpp:8.1f} "
                                  f"{100 * (py - cpp) / cpp:6.1f}% "
                                  f"{statistics.median(cpp_all):11.1f} "
                                  f"{statistics.median(py_all):10.1f}\n")


if __name__ == "__main__":
    main()
