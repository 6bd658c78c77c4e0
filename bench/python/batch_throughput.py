#!/usr/bin/python3
"""Images per second of corval.batch on a local Dask cluster, next to the C++
tool's batch in one process.

    bench/python/batch_throughput.py [FOLDER] [--count 40] [--workers 1,2,4]
                                     [--codec qoi] [--build build/release] [--repeats 3]

FOLDER's image files (sub-folders included, default the repository's
tests/data) are the corpus; when it holds
fewer than --count, it is cycled through under new names (links, no copies)
until it does. Each cluster is started and warmed up (its workers import the
module) before it is timed; every run reads the image files, encodes them on
one thread each and saves the containers. `corval encode FILES -o DIR` runs
with every core (its default) and with one thread. Shown: the best of
--repeats runs, and where a task's time went.
"""
import argparse
import os
import shutil
import subprocess
import time
from pathlib import Path

import bench_common

def corpus(folder, count, scratch):
    files = bench_common.image_files([folder])
    linked = scratch / "corpus"
    linked.mkdir()
    chosen = []
    for index in range(max(count, len(files))):
        source = files[index % len(files)].resolve()
        target = linked / f"{index:03d}_{source.name}"
        os.symlink(source, target)
        chosen.append(str(target))
    return chosen


def raw_bytes_of(files):
    import cv2
    return sum(cv2.imread(path, cv2.IMREAD_UNCHANGED).nbytes for path in files)


def best_of(repeats, run):
    return min(run() for _ in range(repeats))


def time_tool(tool, files, codec, out, threads):
    def run():
        shutil.rmtree(out, ignore_errors=True)
        start = time.perf_counter()
        subprocess.run([str(tool), "encode", *files, "-o", str(out), "--codec", codec,
                        "--threads", str(threads)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return time.perf_counter() - start
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", nargs="?", default=bench_common.DEFAULT_CORPUS)
    parser.add_argument("--count", type=int, default=40)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--codec", default="qoi")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--build", default=bench_common.REPOSITORY / "build" / "release")
    arguments = parser.parse_args()
    build = bench_common.use_build(arguments.build)
    import corval.batch
    from distributed import Client, LocalCluster
    letter = corval.batch.codec_letter(arguments.codec)
    with bench_common.scratch_folder() as scratch, bench_common.quiet_stdout() as out:
        files = corpus(arguments.folder, arguments.count, scratch)
        raw = raw_bytes_of(files)
        out.write(f"corval.batch on a LocalCluster against corval encode -o DIR: {len(files)} "
                  f"images, {raw / 1e6:.1f} MB of raw pixels, {corval.batch._CODEC_NAME[letter]}, "
                  f"best of {arguments.repeats}; {bench_common.machine()}\n")
        out.write(f"{'runner':>28} {'start s':>8} {'seconds':>8} {'images/s':>9} {'MB/s':>7} "
                  f"{'read':>6} {'encode':>7} {'save':>6}\n")
        for workers in map(int, arguments.workers.split(",")):
            start = time.perf_counter()
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                corval.batch.compress(files[:workers], scratch / "warm", letter, client=client,
                                      force=True)  # each cluster warms up on the same outputs
                started = time.perf_counter() - start
                summaries = []
                for _ in range(arguments.repeats):
                    shutil.rmtree(scratch / "out", ignore_errors=True)
                    summaries.append(corval.batch.compress(files, scratch / "out", letter,
                                                           client=client))
            best = min(summaries, key=lambda summary: summary.seconds)
            assert not best.failed, best.failed[0].reason
            shares = [sum(getattr(r, f"{part}_seconds") for r in best.results)
                      for part in ("read", "encode", "save")]
            whole = sum(shares)
            out.write(f"{f'corval.batch, {workers} workers':>28} {started:8.2f} "
                      f"{best.seconds:8.3f} {len(files) / best.seconds:9.1f} "
                      f"{raw / best.seconds / 1e6:7.1f} "
                      + " ".join(f"{100 * share / whole:5.0f}%" for share in shares) + "\n")
        tool = build / "tools" / "corval" / "corval"
        for threads in (-1, 1):
            seconds = best_of(arguments.repeats,
                              time_tool(tool, files, letter, scratch / "tool", threads))
            label = "every core" if threads == -1 else "1 thread"
            out.write(f"{f'corval encode -o, {label}':>28} {'':>8} {seconds:8.3f} "
                      f"{len(files) / seconds:9.1f} {raw / seconds / 1e6:7.1f}\n")


if __name__ == "__main__":
    main()
