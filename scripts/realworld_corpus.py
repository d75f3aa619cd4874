# SPDX-License-Identifier: MIT
"""Real-world BMP corpus: bmp2png against Pillow and ImageMagick.

Run through scripts/realworld-corpus, which installs what this needs. Steps:
fetch the packages' .deb files (cached), pull every *.bmp / *.dib member that
starts with "BM" out of their data archives without unpacking the rest,
store each distinct content once under its hash, then decode each distinct
file three ways and compare the RGBA pixels.
"""

import argparse
import collections
import glob
import hashlib
import multiprocessing
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import warnings

import numpy as np
from PIL import Image

# Packages chosen from Debian 12's Contents index for the number and the
# variety of their BMP files: games' data (the bulk, mostly 8- and 24-bit
# from many different writers), toolkits' examples and test suites (odd
# layouts on purpose), installers, documentation and themes. Packages that
# weigh hundreds of MB for a handful of files are left out, and so are those
# whose *.bmp files are X bitmaps (gpsman, staden-common, transcriber,
# xcrysden-data).
PACKAGES = """
    0ad-data-common a7xpg-data afl++-doc alienblaster-data allegro5-doc
    aranym arduino atanks-data atlc-examples audacious-plugins-data
    ballz-data barrage basic256 bazel-bootstrap-source billard-gl-data
    blobby-data briquolo-data castle-game-engine-src cimg-examples
    codeblocks-common cqrlog-data crimson critterding csmash-data cycle
    darkradiant docbook-xsl dodgindiamond2 epiphany-data erlang-esdl-doc
    excellent-bifurcation fop-doc fp-compiler-3.2.2 freedink-data
    freedroid-data freegish-data fuse-emulator-common
    garden-of-coloured-lights-data gdk-pixbuf-tests geki2 geki3 gem-doc
    gemdropx gentle gerbera gmerlin-data gnucash-common gnumed-client
    gnurobbo-data golang-github-crowdsecurity-crowdsec-dev
    golang-golang-x-image-dev gunroar-data hatari holotz-castle-data
    icebreaker inetsim jxplorer ketm-data kicad-demos kmfl-keyboards-mywin
    komi laserboy-indep late-data lebiniou lgc-pg lgeneral lgeneral-data
    libagg-dev libagg2-dev libeasyloggingpp-dev libghc-sdl2-doc
    libguichan-dev libkxl0-dev libpetsc3.18-dev-common libplb-doc
    libplib-doc libpython3.11-testsuite libreoffice-canzeley-client
    libreoffice-dmaths libreoffice-texmaths libsdl-sge-dev
    libsdl1.2-compat-tests libsdl2-image-tests libsdl2-tests
    libsixel-examples libvisual-0.4-plugins libwildmagic-common
    liquidwar-data lisaac-doc lmarbles ltris maelstrom megaglest-data
    mhonarc moon-lander-data mousetrap mu-cade-data murrine-themes netmaze
    netpanzer-data njam-data noiz2sa-data nsis-common
    openscenegraph-examples openttd-data optgeo overgod-data pachi-data
    pangzero parsec47-data pekka-kana-2-data pidgin-themes previsat
    pypy3-lib-testsuite pyracerz pysdl2-doc python-pygame-doc
    python3-bdist-nsi python3-mecavideo python3-pygame python3-sdl2 pyzo
    qstopmotion r-cran-rmarkdown racket-common rockdodger rrootage-data
    ruby-sdl scorched3d-data sdf sdf-doc sdlbasic spacearyarya
    starvoyager-data synfigstudio tagua-data tatan titanion-data trustedqsl
    tulip tworld-data udo-doc-de udo-doc-en val-and-rick-data vectoroids vmg
    vodovod wing-data wx3.2-examples xrdp xye-data
""".split()

BMP_NAME = re.compile(r"\.(bmp|dib)$", re.IGNORECASE)
CONVERT = "/usr/bin/convert"  # the real ImageMagick, whatever else is on PATH
DECODE_TIMEOUT = 60

COMPRESSION_NAMES = {0: "RGB", 1: "RLE8", 2: "RLE4", 3: "BITFIELDS", 4: "JPEG",
                     5: "PNG", 6: "ALPHABITFIELDS", 11: "CMYK", 12: "CMYKRLE8",
                     13: "CMYKRLE4"}
# OS/2 2.x headers reuse 3 and 4 for their own schemes.
OS2_COMPRESSION_NAMES = {3: "HUFFMAN1D", 4: "RLE24"}
HEADER_NAMES = {12: "CORE", 40: "INFO", 52: "V2", 56: "V3", 64: "OS2v2",
                108: "V4", 124: "V5"}


def refusal_group(reason):
    """A refusal reason with its file-specific numbers folded, for counting."""
    reason = re.sub(r"\b\d+ x \d+ pixels", "W x H pixels", reason)
    reason = re.sub(r"\b\d+ bytes", "N bytes", reason)
    reason = re.sub(r"biSizeImage [1-9]\d*", "biSizeImage N", reason)
    return re.sub(r"\b\d{3,}\b", "N", reason)


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- fetching

def run_apt(args, cwd):
    """apt-get with retries while another apt holds the lock."""
    options = ["-o", "DPkg::Lock::Timeout=600"]
    if os.geteuid() == 0:
        # apt's unprivileged download user could not write into our cache.
        options += ["-o", "APT::Sandbox::User=root"]
    for attempt in range(20):
        done = subprocess.run(["apt-get"] + options + args,
                              cwd=cwd, capture_output=True, text=True)
        if done.returncode == 0:
            return True, done.stdout + done.stderr
        text = done.stdout + done.stderr
        if "lock" not in text.lower():
            return False, text
        log(f"apt-get {args[0]}: lock held, retrying in 15 s")
        time.sleep(15)
    return False, text


def cached_deb(deb_dir, package):
    found = sorted(glob.glob(os.path.join(deb_dir, f"{package}_*.deb")))
    return found[-1] if found else None


def fetch_debs(cache, packages):
    deb_dir = os.path.join(cache, "debs")
    os.makedirs(deb_dir, exist_ok=True)
    wanted = [p for p in packages if cached_deb(deb_dir, p) is None]
    if wanted:
        log(f"downloading {len(wanted)} packages into {deb_dir}")
        ok, text = run_apt(["download", "-q"] + wanted, deb_dir)
        if not ok:
            # One unknown name fails the whole batch: go one by one.
            for package in wanted:
                if cached_deb(deb_dir, package) is None:
                    ok, text = run_apt(["download", "-q", package], deb_dir)
                    if not ok:
                        log(f"  {package}: cannot download: {text.strip().splitlines()[-1] if text.strip() else '?'}")
    return {p: cached_deb(deb_dir, p) for p in packages if cached_deb(deb_dir, p)}


def collect_bmps(deb, store):
    """Every BMP member of one package: list of (path, sha256), content stored once."""
    found = []
    tar_stream = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    with tarfile.open(fileobj=tar_stream.stdout, mode="r|") as archive:
        for member in archive:
            if not member.isfile() or not BMP_NAME.search(member.name):
                continue
            data = archive.extractfile(member).read()
            if not data.startswith(b"BM"):
                continue
            digest = hashlib.sha256(data).hexdigest()
            target = os.path.join(store, digest[:16] + ".bmp")
            if not os.path.exists(target):
                with open(target + ".tmp", "wb") as out:
                    out.write(data)
                os.replace(target + ".tmp", target)
            found.append((member.name.lstrip("."), digest[:16]))
    tar_stream.wait()
    if tar_stream.returncode != 0:
        raise RuntimeError(f"dpkg-deb failed on {deb}")
    return found


def collect_folder(folder, store):
    """BMP files under a local folder, as if it were one more package."""
    found = []
    for base, _, names in os.walk(folder):
        for name in sorted(names):
            if not BMP_NAME.search(name):
                continue
            with open(os.path.join(base, name), "rb") as source:
                data = source.read()
            if not data.startswith(b"BM"):
                continue
            digest = hashlib.sha256(data).hexdigest()
            target = os.path.join(store, digest[:16] + ".bmp")
            if not os.path.exists(target):
                with open(target, "wb") as out:
                    out.write(data)
            found.append((os.path.relpath(os.path.join(base, name), folder), digest[:16]))
    return found


def build_corpus(cache, packages):
    debs = fetch_debs(cache, packages)
    store = os.path.join(cache, "files")
    manifests = os.path.join(cache, "manifests")
    os.makedirs(store, exist_ok=True)
    os.makedirs(manifests, exist_ok=True)
    members = []  # (package, path, key)
    for package in sorted(list(debs)):
        deb = debs[package]
        manifest = os.path.join(manifests, os.path.basename(deb) + ".tsv")
        if not os.path.exists(manifest):
            try:
                rows = collect_bmps(deb, store)
            except (RuntimeError, tarfile.TarError, OSError) as error:
                # Most likely a download cut short: fetch it once more.
                log(f"  {package}: unreadable package ({error}), fetching it again")
                os.remove(deb)
                deb = fetch_debs(cache, [package]).get(package)
                try:
                    rows = collect_bmps(deb, store) if deb else None
                except (RuntimeError, tarfile.TarError, OSError):
                    os.remove(deb)
                    rows = None
                if rows is None:
                    log(f"  {package}: left out")
                    del debs[package]
                    continue
            with open(manifest + ".tmp", "w") as out:
                for path, key in rows:
                    out.write(f"{key}\t{path}\n")
            os.replace(manifest + ".tmp", manifest)
        with open(manifest) as table:
            for line in table:
                key, path = line.rstrip("\n").split("\t", 1)
                members.append((package, path, key))
    return debs, members


# ------------------------------------------------------------- the layouts

def u16(data, at):
    return struct.unpack_from("<H", data, at)[0] if len(data) >= at + 2 else 0


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0] if len(data) >= at + 4 else 0


def i32(data, at):
    return struct.unpack_from("<i", data, at)[0] if len(data) >= at + 4 else 0


def mask_width(mask):
    return bin(mask).count("1")


def read_layout(data):
    """Header facts, read independently of the decoder under test."""
    header_size = u32(data, 14)
    facts = {"header": header_size, "bits": 0, "compression": "?", "masks": None,
             "palette": [], "width": 0, "height": 0}
    if len(data) < 26:
        facts["compression"] = "truncated"
        return facts
    if header_size == 12:
        facts["width"], facts["height"] = u16(data, 18), u16(data, 20)
        facts["bits"], compression = u16(data, 24), 0
    else:
        facts["width"], facts["height"] = i32(data, 18), i32(data, 22)
        facts["bits"] = u16(data, 28)
        compression = u32(data, 30) if header_size >= 20 else 0
    os2_v2 = header_size not in (12, 40, 52, 56, 108, 124)
    if os2_v2 and compression in OS2_COMPRESSION_NAMES:
        facts["compression"] = OS2_COMPRESSION_NAMES[compression]
    else:
        facts["compression"] = COMPRESSION_NAMES.get(compression, f"#{compression}")
    facts["code"] = compression

    bits = facts["bits"]
    if compression in (3, 6) and not os2_v2:
        if header_size >= 52:
            masks = [u32(data, 54), u32(data, 58), u32(data, 62)]
            masks.append(u32(data, 66) if header_size >= 56 else 0)
        else:
            masks = [u32(data, 54), u32(data, 58), u32(data, 62)]
            masks.append(u32(data, 66) if compression == 6 else 0)
        facts["masks"] = masks
    elif compression == 0 and bits == 16:
        facts["masks"] = [0x7C00, 0x03E0, 0x001F, 0]
    elif compression == 0 and bits in (24, 32):
        facts["masks"] = [0xFF0000, 0xFF00, 0xFF, 0]

    if bits <= 8:
        entry = 3 if header_size == 12 else 4
        start = 14 + header_size
        if compression in (3, 6) and header_size == 40:
            start += 16 if compression == 6 else 12
        count = u32(data, 46) if header_size >= 36 else 0
        if count == 0 or count > 256:
            count = 1 << bits if bits in (1, 2, 4, 8) else 0
        palette = []
        for index in range(count):
            at = start + index * entry
            if at + 3 > len(data):
                break
            b, g, r = data[at], data[at + 1], data[at + 2]
            palette.append((r, g, b))
        facts["palette"] = palette
    return facts


def layout_key(facts):
    header = facts["header"]
    name = HEADER_NAMES.get(header, "OS2v2" if 16 <= header <= 64 else "?")
    return f"{facts['bits']:>2}-bit {facts['compression']:<14} {name}({header})"


def channel_tolerance(facts):
    """Largest difference a plain left shift leaves for each RGBA channel.

    A field of n < 8 bits widened by a plain shift leaves its low 8 - n bits
    0, where a scaling reader fills them; fields wider than 8 bits may round
    one step apart when narrowed.
    """
    masks = facts.get("masks")
    if not masks:
        return np.zeros(4, dtype=np.int16)
    tolerance = []
    for mask in masks:
        width = mask_width(mask)
        if 0 < width < 8:
            tolerance.append((1 << (8 - width)) - 1)
        elif width > 8:
            tolerance.append(1)
        else:
            tolerance.append(0)
    return np.array(tolerance, dtype=np.int16)


# ---------------------------------------------------------------- decoding

def decode_ours(bmp2png, path, out_png):
    try:
        done = subprocess.run([bmp2png, path, out_png], capture_output=True,
                              text=True, timeout=DECODE_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "FAULT: no answer within 60 s"
    if done.returncode == 0:
        try:
            with Image.open(out_png) as picture:
                return np.asarray(picture.convert("RGBA")), None
        except Exception as error:  # an unreadable PNG is our fault
            return None, f"FAULT: unreadable PNG output: {error}"
    if done.returncode == 1 and ": refused: " in done.stderr:
        return None, done.stderr.strip().splitlines()[-1].split(": refused: ", 1)[1]
    if done.returncode < 0:
        return None, f"FAULT: killed by signal {-done.returncode}"
    return None, f"FAULT: exit {done.returncode}: {done.stderr.strip()[:200]}"


def decode_pillow(path):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with Image.open(path) as picture:
                picture.load()
                return np.asarray(picture.convert("RGBA")), None
    except Exception as error:
        return None, f"{type(error).__name__}: {error}"


def decode_magick(path, cache_file):
    """ImageMagick's RGBA, cached by content since it costs a process per file."""
    if os.path.exists(cache_file):
        with np.load(cache_file, allow_pickle=False) as stored:
            if "error" in stored:
                return None, str(stored["error"])
            return stored["rgba"], None
    with tempfile.TemporaryDirectory() as scratch:
        raw = os.path.join(scratch, "out.rgba")
        try:
            done = subprocess.run([CONVERT, f"bmp:{path}[0]", "-depth", "8", "-write",
                                   f"rgba:{raw}", "-format", "%w %h\n", "info:"],
                                  capture_output=True, text=True, timeout=DECODE_TIMEOUT)
            size = done.stdout.split()
            ok = done.returncode == 0 and len(size) == 2 and os.path.exists(raw)
        except subprocess.TimeoutExpired:
            done, ok = None, False
        if ok:
            width, height = int(size[0]), int(size[1])
            pixels = np.fromfile(raw, dtype=np.uint8)
            ok = pixels.size == width * height * 4
        if ok:
            rgba = pixels.reshape(height, width, 4)
            np.savez_compressed(cache_file + ".tmp.npz", rgba=rgba)
            os.replace(cache_file + ".tmp.npz", cache_file)
            return rgba, None
        message = "timeout" if done is None else (done.stderr.strip().splitlines() or ["failed"])[0]
        message = message.replace(path, "FILE")
        np.savez_compressed(cache_file + ".tmp.npz", error=np.array(message))
        os.replace(cache_file + ".tmp.npz", cache_file)
        return None, message


# -------------------------------------------------------------- comparison

def differs(a, b, tolerance):
    """Boolean map of pixels where a and b differ beyond the per-channel tolerance."""
    diff = np.abs(a.astype(np.int16) - b.astype(np.int16))
    return np.any(diff > tolerance, axis=2)


def compare(ours, ref, tolerance):
    if ours.shape != ref.shape:
        return "size"
    if np.array_equal(ours, ref):
        return "exact"
    if not differs(ours, ref, tolerance).any():
        return "widening"
    return "differ"


def hide_transparent_colour(a, b):
    """Copies of a and b whose fully transparent pixels (in both) are equal."""
    both_clear = (a[:, :, 3] == 0) & (b[:, :, 3] == 0)
    a2, b2 = a.copy(), b.copy()
    a2[both_clear] = 0
    b2[both_clear] = 0
    return a2, b2


def explain(ours, ref, facts, tolerance):
    """Why ours differs from one reference: a policy name, or None."""
    if ours.shape != ref.shape:
        return None
    a, b = hide_transparent_colour(ours, ref)
    if not differs(a, b, tolerance).any():
        return "colour of fully transparent pixels"
    if facts["compression"] in ("RLE8", "RLE4", "RLE24"):
        skipped = np.all(ours == 0, axis=2)
        rest = differs(a, b, tolerance) & ~skipped
        if skipped.any() and not rest.any():
            inside = ref[skipped]
            palette0 = facts["palette"][0] if facts["palette"] else (0, 0, 0)
            painted = np.all(inside[:, :3] == palette0, axis=1) & (inside[:, 3] == 255)
            if np.all(painted | (inside[:, 3] == 0)):
                return "skipped RLE pixels (painted with palette entry 0)"
    has_alpha_field = facts["masks"] and facts["masks"][3] != 0
    if facts["bits"] == 32 or has_alpha_field:
        rgb_only = tolerance.copy()
        rgb_only[3] = 255
        if not differs(ours, ref, rgb_only).any() or not differs(a, b, rgb_only).any():
            return f"alpha interpretation of {facts['bits']}-bit file"
    return None


def describe_difference(ours, ref, tolerance):
    if ours.shape != ref.shape:
        return f"size have {ours.shape[1]}x{ours.shape[0]}, want {ref.shape[1]}x{ref.shape[0]}"
    bad = differs(ours, ref, tolerance)
    ys, xs = np.nonzero(bad)
    y, x = int(ys[0]), int(xs[0])
    have = "%02X%02X%02X%02X" % tuple(int(v) for v in ours[y, x][[3, 0, 1, 2]])
    want = "%02X%02X%02X%02X" % tuple(int(v) for v in ref[y, x][[3, 0, 1, 2]])
    worst = int(np.abs(ours.astype(np.int16) - ref.astype(np.int16)).max())
    return (f"{int(bad.sum())} of {bad.size} pixels differ, first at ({x},{y}) "
            f"have {have} want {want} (ARGB), largest channel difference {worst}")


def text_mode_damage(data):
    """True when a text-mode copy put a CR before every LF of the file.

    Such a file is longer than its bfSize by exactly its CR LF pairs; no
    reader can know which bytes were added, so its picture is a guess.
    """
    crlf = data.count(b"\r\n")
    return crlf > 0 and len(data) - u32(data, 2) == crlf


def check_repaired(data, key, bmp2png, out_dir):
    """Decodes the file with the CRs taken out again, for the report."""
    repaired = os.path.join(out_dir, key + "-repaired.bmp")
    with open(repaired, "wb") as out:
        out.write(data.replace(b"\r\n", b"\n"))
    facts = read_layout(data)
    tolerance = channel_tolerance(facts)
    ours, error = decode_ours(bmp2png, repaired, repaired + ".png")
    if ours is None:
        return f"repaired copy (CR before LF removed): bmp2png refuses: {error}"
    verdicts = []
    pillow, _ = decode_pillow(repaired)
    magick_file = os.path.join(out_dir, key + "-repaired.npz")
    magick, _ = decode_magick(repaired, magick_file)
    for name, ref in (("Pillow", pillow), ("ImageMagick", magick)):
        if ref is None:
            verdicts.append(f"{name} refuses")
            continue
        verdict = compare(ours, ref, tolerance)
        if verdict == "differ":
            verdict = explain(ours, ref, facts, tolerance) or "differ"
        verdicts.append(f"vs {name} {verdict}")
    for leftover in (repaired, repaired + ".png", magick_file):
        if os.path.exists(leftover):
            os.remove(leftover)
    return "repaired copy (CR before LF removed): bmp2png " + ", ".join(verdicts)


def classify(job):
    """Decodes one distinct file three ways; returns its record."""
    key, path, bmp2png, magick_cache, out_dir = job
    with open(path, "rb") as source:
        data = source.read()
    facts = read_layout(data)
    tolerance = channel_tolerance(facts)
    out_png = os.path.join(out_dir, key + ".png")
    ours, our_error = decode_ours(bmp2png, path, out_png)
    pillow, pillow_error = decode_pillow(path)
    magick, magick_error = decode_magick(path, os.path.join(magick_cache, key + ".npz"))
    record = {"key": key, "layout": layout_key(facts), "size": len(data),
              "dims": f"{facts['width']}x{facts['height']}",
              "pillow": pillow_error, "magick": magick_error, "ours": our_error,
              "outcome": None, "detail": []}
    refs = [(name, ref) for name, ref in (("Pillow", pillow), ("ImageMagick", magick))
            if ref is not None]

    if ours is None:
        if our_error.startswith("FAULT"):
            record["outcome"] = ("mismatch", "genuine decoder fault")
            record["detail"].append(our_error)
        else:
            record["outcome"] = ("refused", refusal_group(our_error))
        return record
    if not refs:
        record["outcome"] = ("no reference", "decoded, both references refuse")
        return record

    verdicts = {name: compare(ours, ref, tolerance) for name, ref in refs}
    if all(v == "exact" for v in verdicts.values()):
        record["outcome"] = ("match", "")
    elif all(v in ("exact", "widening") for v in verdicts.values()):
        record["outcome"] = ("widening", "")
    else:
        causes, unexplained = [], []
        for name, ref in refs:
            if verdicts[name] in ("exact", "widening"):
                continue
            why = explain(ours, ref, facts, tolerance)
            if why:
                causes.append(f"{why} [{name}]")
            else:
                unexplained.append(name)
            record["detail"].append(f"vs {name}: {describe_difference(ours, ref, tolerance)}")
        if unexplained:
            followed = [name for name, _ in refs if name not in unexplained]
            if followed and len(refs) == 2:
                other = dict(refs)
                refs_agree = compare(other["Pillow"], other["ImageMagick"], tolerance) in ("exact", "widening")
                if not refs_agree:
                    causes.append(f"references disagree ({unexplained[0]} stands alone)")
                    unexplained = []
            if unexplained and text_mode_damage(data):
                causes.append("damaged file: a text-mode copy put CR before each LF "
                              f"[{', '.join(unexplained)}]")
                record["detail"].append(check_repaired(data, key, bmp2png, out_dir))
                unexplained = []
            if unexplained and len(refs) == 1:
                # One reader's word against ours proves nothing either way.
                causes = [f"unexplained, only {unexplained[0]} decodes (needs a look)"]
                unexplained = []
            if unexplained:
                causes = ["genuine decoder fault"]
        record["outcome"] = ("mismatch", "; ".join(dict.fromkeys(causes)))
        if len(refs) == 2 and record["outcome"][1] != "genuine decoder fault":
            between = compare(pillow, magick, tolerance)
            record["detail"].append(f"Pillow vs ImageMagick: {between}")
        if record["outcome"][1] == "genuine decoder fault" or any(
                "disagree" in c or "unexplained" in c for c in causes):
            keep = os.path.join(out_dir, "kept")
            os.makedirs(keep, exist_ok=True)
            shutil.copy(out_png, os.path.join(keep, key + ".png"))
    return record


# ----------------------------------------------------------------- report

def report(records, members, debs, label, bmp2png, cache, elapsed):
    lines = []
    say = lines.append
    by_key = collections.defaultdict(list)
    for package, path, key in members:
        by_key[key].append(f"{package}:{path}")
    packages_with_files = sorted({p for p, _, _ in members})
    distinct_per_package = collections.Counter()
    first_package = {}
    for package, _, key in members:
        first_package.setdefault(key, package)
    for key, package in first_package.items():
        distinct_per_package[package] += 1

    say(f"# Real-world BMP corpus: {label}")
    say(f"bmp2png: {bmp2png}")
    say(f"{len(records)} distinct BMP files ({len(members)} before dedupe by content) "
        f"from {len(packages_with_files)} packages ({len(debs)} fetched); {elapsed:.0f} s")
    pillow_ok = sum(1 for r in records if r["pillow"] is None)
    magick_ok = sum(1 for r in records if r["magick"] is None)
    both_ok = sum(1 for r in records if r["pillow"] is None and r["magick"] is None)
    ours_ok = sum(1 for r in records if r["ours"] is None)
    say(f"decoded by: bmp2png {ours_ok}, Pillow {pillow_ok}, ImageMagick {magick_ok}, "
        f"both references {both_ok}")
    say("")

    say("## Layouts seen")
    say(f"{'layout (bits, compression, header)':<38} {'files':>6} {'match':>6} {'widen':>6} "
        f"{'mismatch':>8} {'refused':>7} {'no ref':>6}")
    table = collections.defaultdict(collections.Counter)
    for r in records:
        table[r["layout"]]["files"] += 1
        table[r["layout"]][r["outcome"][0]] += 1
    for layout in sorted(table, key=lambda k: (int(k.split("-")[0]), k)):
        row = table[layout]
        say(f"{layout:<38} {row['files']:>6} {row['match']:>6} {row['widening']:>6} "
            f"{row['mismatch']:>8} {row['refused']:>7} {row['no reference']:>6}")
    say("")

    say("## Outcomes")
    outcome = collections.Counter(r["outcome"] for r in records)
    say(f"{'match (exact, against every reference that decodes)':<92} {outcome[('match', '')]:>5}")
    say(f"{'match within the plain-shift widening':<92} {outcome[('widening', '')]:>5}")
    for kind, title in (("mismatch", "mismatch"), ("refused", "refused"),
                        ("no reference", "no reference")):
        entries = sorted((n, cause) for (k, cause), n in outcome.items() if k == kind)
        total = sum(n for n, _ in entries)
        say(f"{title:<92} {total:>5}")
        for n, cause in sorted(entries, key=lambda e: (-e[0], e[1])):
            both = sum(1 for r in records if r["outcome"] == (kind, cause)
                       and r["pillow"] is None and r["magick"] is None)
            extra = f"   (both references decode: {both})" if kind == "refused" else ""
            say(f"  {cause:<90} {n:>5}{extra}")
    say("")

    def where(key):
        places = by_key[key]
        more = f" (+{len(places) - 1} more)" if len(places) > 1 else ""
        return places[0] + more

    cached = os.path.join(os.path.abspath(cache), "files")
    say("## Refused by bmp2png although both references decode")
    refused_both = [r for r in records if r["outcome"][0] == "refused"
                    and r["pillow"] is None and r["magick"] is None]
    if not refused_both:
        say("none")
    for r in sorted(refused_both, key=lambda r: (r["outcome"][1], r["key"])):
        say(f"- {cached}/{r['key']}.bmp  {r['layout'].strip()} {r['dims']}  {where(r['key'])}")
        say(f"    refused: {r['ours']}")
    say("")

    say("## Mismatches")
    mismatches = [r for r in records if r["outcome"][0] == "mismatch"]
    if not mismatches:
        say("none")
    for r in sorted(mismatches, key=lambda r: (r["outcome"][1], r["key"])):
        say(f"- {cached}/{r['key']}.bmp  {r['layout'].strip()} {r['dims']}  {where(r['key'])}")
        say(f"    cause: {r['outcome'][1]}")
        for line in r["detail"]:
            say(f"    {line}")
    say("")

    say("## Decoded by bmp2png, refused by both references")
    lonely = [r for r in records if r["outcome"][0] == "no reference"]
    if not lonely:
        say("none")
    for r in sorted(lonely, key=lambda r: r["key"]):
        say(f"- {cached}/{r['key']}.bmp  {r['layout'].strip()} {r['dims']}  {where(r['key'])}")
        say(f"    Pillow: {r['pillow']}; ImageMagick: {r['magick']}")
    say("")

    say("## Refused by bmp2png and by at least one reference")
    for r in sorted((r for r in records if r["outcome"][0] == "refused" and r not in refused_both),
                    key=lambda r: (r["outcome"][1], r["key"])):
        say(f"- {r['key']}.bmp  {r['layout'].strip()} {r['dims']}  {where(r['key'])}: "
            f"ours: {r['ours']}; Pillow: {r['pillow'] or 'decodes'}; "
            f"ImageMagick: {r['magick'] or 'decodes'}")
    say("")

    say("## Packages (distinct files credited to the first package, by name, that holds them)")
    say(", ".join(f"{p} {distinct_per_package[p]}" for p in packages_with_files))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bmp2png", default="build/bin/bmp2png")
    parser.add_argument("--cache", default="build-corpus")
    parser.add_argument("-j", "--jobs", type=int, default=2)
    parser.add_argument("--label", default="current")
    parser.add_argument("--add-dir", action="append", default=[], metavar="DIR",
                        help="also compare the BMP files under DIR (e.g. a test corpus)")
    parser.add_argument("--no-packages", action="store_true",
                        help="only the --add-dir folders")
    parser.add_argument("--only", metavar="PKG,PKG",
                        help="these Debian packages instead of the built-in list")
    args = parser.parse_args()

    bmp2png = os.path.abspath(args.bmp2png)
    if not os.access(bmp2png, os.X_OK):
        log(f"realworld-corpus: {bmp2png}: not an executable")
        return 2
    started = time.time()
    packages = [] if args.no_packages else PACKAGES
    if args.only:
        packages = args.only.split(",")
    debs, members = build_corpus(args.cache, packages)
    for folder in args.add_dir:
        label = "dir:" + os.path.basename(os.path.normpath(folder))
        members += [(label, path, key) for path, key in
                    collect_folder(folder, os.path.join(args.cache, "files"))]
    keys = sorted({key for _, _, key in members})
    store = os.path.abspath(os.path.join(args.cache, "files"))
    magick_version = subprocess.run([CONVERT, "-version"], capture_output=True,
                                    text=True).stdout.split()[2]
    magick_cache = os.path.join(args.cache, "magick-" + magick_version)
    os.makedirs(magick_cache, exist_ok=True)
    out_dir = os.path.join(args.cache, "out-" + args.label)
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    log(f"decoding {len(keys)} distinct files with {args.jobs} jobs")
    jobs = [(key, os.path.join(store, key + ".bmp"), bmp2png, magick_cache, out_dir) for key in keys]
    records = []
    with multiprocessing.Pool(args.jobs) as pool:
        for record in pool.imap_unordered(classify, jobs, chunksize=4):
            records.append(record)
            if len(records) % 250 == 0:
                log(f"  {len(records)} / {len(keys)}")
    for leftover in glob.glob(os.path.join(out_dir, "*.png")):
        os.remove(leftover)
    text = report(records, members, debs, args.label, args.bmp2png, args.cache,
                  time.time() - started)
    with open(os.path.join(args.cache, f"report-{args.label}.txt"), "w") as out:
        out.write(text)
    sys.stdout.write(text)
    # Non-zero when the decoder is plainly behind the references: a file
    # both of them decode that we refuse, or a fault nothing explains.
    behind = [r for r in records
              if r["outcome"] == ("mismatch", "genuine decoder fault")
              or (r["outcome"][0] == "refused" and r["pillow"] is None and r["magick"] is None)]
    return 1 if behind else 0


if __name__ == "__main__":
    sys.exit(main())
