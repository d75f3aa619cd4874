#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""bmp2png against ImageMagick's convert and Pillow on the 3840 x 2160 inputs.

Each round runs every contender once per input, in turn, so that the noise
of a shared machine falls on all of them alike. bmp2png and convert run as
the commands a user types; Pillow is timed inside one Python process (open
plus save), which spares it the start of an interpreter per file. Prints,
per input, the median wall time and the PNG size of each, and the ratios the
targets are about: convert's time over bmp2png's (want >= 2) and bmp2png's
size over convert's (want <= 1).

    bmp2png_bench.py BMP2PNG INPUT_DIR ROUNDS CSV [CONVERT]
"""
import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

INPUTS = ["pal1", "pal4", "pal8", "rle8", "rgb555", "argb4444", "rgb24", "rgb32", "argb32"]


def run_command(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    return elapsed, done.returncode == 0


def run_pillow(source, target):
    start = time.perf_counter()
    try:
        with Image.open(source) as picture:
            picture.save(target, "PNG")
    except Exception:  # a layout Pillow cannot read counts as no result
        return time.perf_counter() - start, False
    return time.perf_counter() - start, True


def main():
    bmp2png, inputs, rounds, csv_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    convert = sys.argv[5] if len(sys.argv) > 5 else "/usr/bin/convert"
    work = tempfile.mkdtemp(prefix="bmp2png-bench.")
    contenders = ["bmp2png", "convert", "Pillow"]
    times = {(name, c): [] for name in INPUTS for c in contenders}
    sizes = {}
    failed = set()
    for _ in range(rounds):
        for name in INPUTS:
            source = os.path.join(inputs, name + ".bmp")
            if not os.path.exists(source):
                continue
            for contender in contenders:
                target = os.path.join(work, "%s.%s.png" % (name, contender))
                if os.path.exists(target):
                    os.unlink(target)
                if contender == "bmp2png":
                    elapsed, good = run_command([bmp2png, "-q", source, target])
                elif contender == "convert":
                    elapsed, good = run_command([convert, source, "png:" + target])
                else:
                    elapsed, good = run_pillow(source, target)
                if not good or not os.path.exists(target):
                    failed.add((name, contender))
                    continue
                times[(name, contender)].append(elapsed)
                sizes[(name, contender)] = os.path.getsize(target)

    def median_ms(name, contender):
        values = times[(name, contender)]
        return statistics.median(values) * 1000 if values and (name, contender) not in failed else None

    def cell(value, form):
        return form % value if value is not None else "-"

    print("%-9s %12s %10s %12s %10s %12s %10s %9s %9s" % (
        "input", "bmp2png ms", "bytes", "convert ms", "bytes", "Pillow ms", "bytes", "x_convert", "size/conv"))
    fresh = not os.path.exists(csv_path) or os.path.getsize(csv_path) == 0
    met_speed = met_size = True
    with open(csv_path, "a") as csv:
        if fresh:
            csv.write("section,case,contender,median_ms,min_ms,mpix_per_s,ratio_best_peer,ratio_limit,cold_ms,note\n")
        for name in INPUTS:
            ours = median_ms(name, "bmp2png")
            if ours is None:
                continue
            theirs = median_ms(name, "convert")
            pillow = median_ms(name, "Pillow")
            speed = theirs / ours if theirs else None
            size_ratio = (sizes[(name, "bmp2png")] / sizes[(name, "convert")]
                          if theirs is not None else None)
            if speed is not None and speed < 2:
                met_speed = False
            if size_ratio is not None and size_ratio > 1:
                met_size = False
            print("%-9s %12s %10s %12s %10s %12s %10s %9s %9s" % (
                name, cell(ours, "%.1f"), sizes.get((name, "bmp2png"), "-"),
                cell(theirs, "%.1f"), sizes.get((name, "convert"), "-") if theirs else "-",
                cell(pillow, "%.1f"), sizes.get((name, "Pillow"), "-") if pillow else "-",
                cell(speed, "%.2f"), cell(size_ratio, "%.3f")))
            for contender, value in (("bmp2png", ours), ("convert", theirs), ("Pillow", pillow)):
                if value is None:
                    continue
                values = times[(name, contender)]
                note = "%d bytes" % sizes[(name, contender)]
                if contender == "bmp2png" and speed is not None:
                    note += "; convert/bmp2png time %.2f; size bmp2png/convert %.3f" % (speed, size_ratio)
                csv.write('"bmp2png","%s","%s",%.4f,%.4f,,%s,,,"%s"\n' % (
                    name, contender, value, min(values) * 1000,
                    "%.4f" % speed if contender == "bmp2png" and speed else "", note))
    print("targets: at least 2x faster than convert: %s; files no larger than convert's: %s" % (
        "met" if met_speed else "NOT met", "met" if met_size else "NOT met"))
    for name, contender in sorted(failed):
        print("note: %s could not convert %s" % (contender, name))
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
