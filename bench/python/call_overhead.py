#!/usr/bin/python3
"""Per-call cost of the Python module against the same C++ calls.

    bench/python/call_overhead.py [--build build/release] [--corpus DIR]
                                  [--runs 40] [--rounds 3] [--codecs q,b,p] [--threads 1,-1]

For an 8 x 8 x 3, a 640 x 480 x 3 and a 4000 x 3000 x 3 image (a real photo
from the corpus, or a generated one without it), encode and decode are timed one call at a
time in this process (corval.encode, corval.decode) and in a C++ program
(call_overhead_bench, CorvalCodecs::encode, decode), in alternating rounds so
that both see the same machine load. Shown: the fastest call on each side
and what Python adds to it (on a shared machine the fastest call is the one
least disturbed), then the medians.

Both sides run with glibc's trim and mmap thresholds at 1 GB. Otherwise a
C++ loop hands every freed container and image back to the system and faults
their pages in again on the next call, while Python's busier heap keeps them,
and the figures would compare the allocator's state rather than the calls.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import bench_common

# A tiny image too: there the call is nearly all overhead.
SIZES = [(8, 8), (480, 640), (3000, 4000)]
STEADY_HEAP = {"MALLOC_TRIM_THRESHOLD_": "1000000000", "MALLOC_MMAP_THRESHOLD_": "1000000000"}


def photo(corpus, rows, cols):
    import cv2
    import numpy as np
    source = cv2.imread(str(Path(corpus) / "photo_large" / "picos_3264x2448.png"))
    if source is None:
        rng = np.random.default_rng(1)
        ramp = np.linspace(0, 200, cols, dtype=np.uint8)[None, :, None]
        return (rng.integers(0, 40, (rows, cols, 3), dtype=np.uint8) + ramp).astype(np.uint8)
    if rows <= source.shape[0] and cols <= source.shape[1]:
        return cv2.resize(source, (cols, rows), interpolation=cv2.INTER_AREA)
    return np.ascontiguousarray(np.tile(source, (2, 2, 1))[:rows, :cols])


def python_series(image, codec, threads, runs):
    import corval
    encodes, decodes = [], []
    for _ in range(runs):
        start = time.perf_counter()
        container = corval.encode(image, codec, threads)
        encodes.append((time.perf_counter() - start) * 1e6)
        start = time.perf_counter()
        corval.decode(container, threads)
        decodes.append((time.perf_counter() - start) * 1e6)
    return {"encode_us": encodes[1:], "decode_us": decodes[1:]}  # the first warms up


def cpp_series(program, image_file, codec, threads, runs):
    out = Path("cpp.json")
    subprocess.run([str(program), str(image_file), codec, str(threads), str(runs), str(out)],
                   check=True, stdout=subprocess.DEVNULL)
    series = json.loads(out.read_text())
    return {name: values[1:] for name, values in series.items()}


def measure(program, image, image_file, codec, threads, runs, rounds):
    """Every call's microseconds on each side: {"cpp": {"encode_us": [...], ...}, "py": ...}."""
    samples = {side: {"encode_us": [], "decode_us": []} for side in ("cpp", "py")}
    for _ in range(rounds):
        for side, series in (("cpp", cpp_series(program, image_file, codec, threads, runs)),
                             ("py", python_series(image, codec, threads, runs))):
            for name, values in series.items():
                samples[side][name].extend(values)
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
    parser.add_argument("--runs", type=int, default=15, help="calls per round and side")
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--codecs", default="q,b", help="q, b and p; PNG takes long")
    parser.add_argument("--threads", default="1,-1")
    arguments = parser.parse_args()
    build = bench_common.use_build(arguments.build)
    program = build / "bench" / "python" / "call_overhead_bench"
    import cv2
    with bench_common.scratch_folder() as folder, bench_common.quiet_stdout() as out:
        out.write(f"corval Python module against C++, microseconds a call, "
                  f"{arguments.rounds} x {arguments.runs} calls each; {bench_common.machine()}\n")
        out.write(f"{'image':>12} {'codec':>5} {'threads':>7} {'call':>6} {'C++ min':>10} "
                  f"{'Py min':>10} {'added':>8} {'added':>7} {'C++ median':>11} "
                  f"{'Py median':>10}\n")
        for rows, cols in SIZES:
            image = photo(arguments.corpus, rows, cols)
            image_file = folder / f"image_{cols}x{rows}.png"
            cv2.imwrite(str(image_file), image)
            for codec in arguments.codecs.split(","):
                for threads in map(int, arguments.threads.split(",")):
                    samples = measure(program, image, image_file, codec, threads,
                                      arguments.runs + 1, arguments.rounds)
                    for call in ("encode", "decode"):
                        cpp_all, py_all = samples["cpp"][f"{call}_us"], samples["py"][f"{call}_us"]
                        cpp, py = min(cpp_all), min(py_all)
                        out.write(f"{f'{cols}x{rows}x3':>12} {codec:>5} {threads:>7} {call:>6} "
                                  f"{cpp:10.1f} {py:10.1f} {py - cpp:8.1f} "
                                  f"{100 * (py - cpp) / cpp:6.1f}% "
                                  f"{statistics.median(cpp_all):11.1f} "
                                  f"{statistics.median(py_all):10.1f}\n")


if __name__ == "__main__":
    main()
