#!/usr/bin/python3
"""corval next to the codecs Python users compress images with today, on the
same pixels in one run.

    bench/python/side_by_side.py [IMAGE or FOLDER ...] [--build build/release]
                                 [--runs 5] [--zstd-levels 1,3,9,19]

The images default to the repository's tests/data (small crops; give larger
photos for figures that mean something). Contenders: corval QOI, PNG and BMP on
one thread and on every CPU this process may use; OpenCV's cv2.imencode and
cv2.imdecode (PNG, and QOI where the OpenCV has it); Pillow's PNG; numcodecs'
Blosc (Zarr's default compressor, and with Zstd inside), Zstd at several levels
and LZ4 on the image's bytes; the imagecodecs package's QOI and PNG where it is
installed (Debian 12 has none). Each call is timed alone, the median of --runs
after a warm-up (one run for calls slower than a second); MB/s counts raw pixel
bytes (10^6), as `corval bench` does. Every contender's output is decoded and
compared with the input. A last section compares corval with the others.
"""
import argparse
import dataclasses
import io
import statistics
import time
from pathlib import Path

import bench_common


@dataclasses.dataclass
class Contender:
    name: str
    threads: int
    encode: object  # prepared image -> bytes-like
    decode: object  # bytes-like -> something whose bytes are the prepared image's
    prepare: object = None  # the image as this contender's users hold it (outside the timing)


@dataclasses.dataclass
class Row:
    name: str
    threads: int
    size: int
    encode_mbps: float
    decode_mbps: float


def timed(call, argument, runs):
    """(result, median seconds): after a warm-up, which is the one run when slow."""
    start = time.perf_counter()
    result = call(argument)
    first = time.perf_counter() - start
    if first > 1.0:
        return result, first
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        result = call(argument)
        seconds.append(time.perf_counter() - start)
    return result, statistics.median(seconds)


def corval_contenders(cpus):
    import corval
    found = []
    for letter, label in (("q", "QOI"), ("p", "PNG"), ("b", "BMP")):
        for threads in sorted({1, cpus}):
            found.append(Contender(
                f"corval {label}", threads,
                lambda image, letter=letter, threads=threads: corval.encode(image, letter, threads),
                lambda data, threads=threads: corval.decode(data, threads)))
    return found


def opencv_contenders(notes):
    import cv2
    import numpy as np
    found = [Contender("cv2 PNG", 1, lambda image: cv2.imencode(".png", image)[1],
                       lambda data: cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED))]
    if cv2.haveImageWriter(".qoi"):
        found.append(Contender("cv2 QOI", 1, lambda image: cv2.imencode(".qoi", image)[1],
                               lambda data: cv2.imdecode(np.frombuffer(data, np.uint8),
                                                         cv2.IMREAD_UNCHANGED)))
    else:
        notes.append(f"cv2 QOI: OpenCV {cv2.__version__} has no QOI codec, skipped")
    return found


def as_rgb(image):
    return image[..., ::-1].copy() if image.ndim == 3 else image


def pillow_contenders(notes):
    try:
        import numpy as np
        from PIL import Image
    except ImportError:
        notes.append("Pillow PNG: Pillow is not installed (python3-pil), skipped")
        return []

    def encode(image):
        out = io.BytesIO()
        Image.fromarray(image).save(out, "PNG")
        return out.getbuffer()

    return [Contender("Pillow PNG", 1, encode,
                      lambda data: np.asarray(Image.open(io.BytesIO(data))), as_rgb)]


def numcodecs_contenders(zstd_levels, notes):
    try:
        from numcodecs import LZ4, Blosc, Zstd, blosc
    except ImportError:
        notes.append("numcodecs: not installed (python3-numcodecs), skipped")
        return []
    threads = blosc.get_nthreads()
    codecs = [("numcodecs Blosc lz4 (Zarr)", threads, Blosc()),
              ("numcodecs Blosc zstd", threads, Blosc(cname="zstd", clevel=5)),
              *((f"numcodecs Zstd {level}", 1, Zstd(level=level)) for level in zstd_levels),
              ("numcodecs LZ4", 1, LZ4())]
    return [Contender(name, threads, codec.encode, codec.decode) for name, threads, codec in codecs]


def imagecodecs_contenders(notes):
    try:
        import imagecodecs
    except ImportError:
        notes.append("imagecodecs: not installed (Debian 12 has no package of it), skipped")
        return []
    found = []
    for label in ("qoi", "png"):
        encode = getattr(imagecodecs, f"{label}_encode", None)
        decode = getattr(imagecodecs, f"{label}_decode", None)
        if encode and decode and getattr(imagecodecs, label.upper()).available:
            found.append(Contender(f"imagecodecs {label.upper()}", 1, encode, decode, as_rgb))
        else:
            notes.append(f"imagecodecs {label.upper()}: not in this build of imagecodecs, skipped")
    return found


def measure(contender, image, runs):
    """The contender's row; its decoded output must hold the input's bytes."""
    held = contender.prepare(image) if contender.prepare else image
    encoded, encode_seconds = timed(contender.encode, held, runs)
    decoded, decode_seconds = timed(contender.decode, encoded, runs)
    if bytes(memoryview(decoded).cast("B")) != held.tobytes():
        raise SystemExit(f"{contender.name} did not restore the image")
    raw = image.nbytes
    return Row(contender.name, contender.threads, memoryview(encoded).nbytes,
               raw / encode_seconds / 1e6, raw / decode_seconds / 1e6)


def table(out, rows, raw):
    out.write(f"  {'contender':<28} {'threads':>7} {'bytes':>13} {'of raw':>7} "
              f"{'encode MB/s':>12} {'decode MB/s':>12}\n")
    for row in rows:
        out.write(f"  {row.name:<28} {row.threads:>7} {row.size:>13,} "
                  f"{100 * row.size / raw:6.1f}% {row.encode_mbps:12.1f} {row.decode_mbps:12.1f}\n")


def comparisons(rows, cpus):
    """What the figures say about corval against the others, in plain lines."""
    named = {(row.name, row.threads): row for row in rows}
    lines = []
    qoi = named[("corval QOI", cpus)]
    packers = [row for row in rows if row.name.startswith("numcodecs")]
    if packers:
        smallest = min(packers, key=lambda row: row.size)
        lines.append(f"corval QOI on {cpus} threads: {qoi.size:,} bytes; the smallest numcodecs "
                     f"output: {smallest.size:,} ({smallest.name}), {smallest.size / qoi.size:.2f}x")
        close = [row for row in packers if row.name.startswith("numcodecs Zstd")
                 and row.size <= 1.1 * qoi.size]
        lines.append("  Zstd levels within 10% of its size: " + (", ".join(
            f"{row.name[len('numcodecs Zstd '):]} ({row.encode_mbps:.1f} MB/s, corval "
            f"{qoi.encode_mbps / row.encode_mbps:.1f}x faster)" for row in close) or "none"))
    png, cv2_png = named[("corval PNG", cpus)], named.get(("cv2 PNG", 1))
    if cv2_png:
        lines.append(f"corval PNG on {cpus} threads against cv2.imencode's PNG: "
                     f"{png.encode_mbps / cv2_png.encode_mbps:.1f}x the encode speed, "
                     f"{png.size / cv2_png.size:.4f}x the bytes")
    theirs = named.get(("imagecodecs QOI", 1))
    if theirs:
        ours = named[("corval QOI", 1)]
        lines.append(f"corval QOI on 1 thread against imagecodecs' QOI: "
                     f"{ours.encode_mbps / theirs.encode_mbps:.2f}x the encode speed")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("images", nargs="*", default=[bench_common.DEFAULT_CORPUS])
    parser.add_argument("--build", default=bench_common.REPOSITORY / "build" / "release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--zstd-levels", default="1,3,9,19")
    arguments = parser.parse_args()
    bench_common.use_build(arguments.build)
    import cv2
    from corval._cpus import usable_cpus
    cpus = usable_cpus()
    notes = []
    contenders = [*corval_contenders(cpus), *opencv_contenders(notes), *pillow_contenders(notes),
                  *numcodecs_contenders([int(level) for level in arguments.zstd_levels.split(",")],
                                        notes),
                  *imagecodecs_contenders(notes)]
    files = bench_common.image_files(arguments.images)
    with bench_common.scratch_folder(), bench_common.quiet_stdout() as out:
        out.write(f"corval side by side: median of {arguments.runs} runs after a warm-up, MB/s of "
                  f"raw pixels (10^6 bytes); {bench_common.machine()}\n")
        for note in notes:
            out.write(f"  {note}\n")
        summary = []
        for path in files:
            image = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
            if image is None or image.dtype.itemsize != 1 or image.ndim == 3 and image.shape[2] != 3:
                out.write(f"\n{path}: not an 8-bit gray or colour image, skipped\n")
                continue
            channels = 1 if image.ndim == 2 else 3
            out.write(f"\n{path}: {image.shape[1]} x {image.shape[0]} x {channels}, "
                      f"{image.nbytes:,} raw bytes\n")
            rows = [measure(contender, image, arguments.runs) for contender in contenders]
            table(out, rows, image.nbytes)
            out.flush()
            summary += [f"{Path(path).name}: {line}" for line in comparisons(rows, cpus)]
        out.write("\n" + "\n".join(summary) + "\n")


if __name__ == "__main__":
    main()
