#!/usr/bin/env python3
"""Writes a release-shaped tree of about 64 MB for the unpack benchmark: a few thousand files,
compressible code and text beside incompressible images and fonts, one entry path over 100 bytes.
The same seed gives the same tree.

    generate_tree.py OUTPUT_FOLDER [TOTAL_MB]
"""
import os
import random
import sys

WORDS = ("function return const let var import export class extends this new null true false "
         "if else for while switch case break continue await async yield static get set value "
         "widget state build context render layout paint child children padding margin color "
         "theme text style font size width height offset index length map list string int "
         "double bool future stream controller listener event handler callback error").split()


def code_text(rng, size):
    lines = []
    total = 0
    while total < size:
        indent = "  " * rng.randrange(0, 5)
        line = indent + " ".join(rng.choices(WORDS, k=rng.randrange(3, 12))) + ";"
        if rng.random() < 0.1:
            line += " // %08x" % rng.getrandbits(32)
        lines.append(line)
        total += len(line) + 1
    return ("\n".join(lines) + "\n").encode()[:size]


def binary(rng, size, compressible_share):
    # Executables: stretches of repeated structure between stretches of noise.
    out = bytearray()
    while len(out) < size:
        n = rng.randrange(256, 8192)
        if rng.random() < compressible_share:
            out += bytes(rng.choices(range(16), k=16)) * (n // 16)
        else:
            out += rng.randbytes(n)
    return bytes(out[:size])


def write(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def main():
    root = os.path.join(sys.argv[1], "Release")
    total = int(float(sys.argv[2]) * 1_000_000) if len(sys.argv) > 2 else 64_000_000
    rng = random.Random(20240611)
    mtime = 1_717_000_000
    written = 0

    # The executable and its DLLs: about a third of the bytes, partly compressible.
    for name, size in [("quillo.exe", 4_000_000), ("flutter_windows.dll", 12_000_000),
                       ("sqlite3.dll", 1_500_000), ("screen_retriever_plugin.dll", 120_000),
                       ("url_launcher_windows_plugin.dll", 90_000), ("window_manager_plugin.dll", 150_000)]:
        write(os.path.join(root, name), binary(rng, size, 0.8), mtime)
        written += size
    # Compiled application code: one large, compressible file.
    write(os.path.join(root, "data", "app.so"), binary(rng, 6_000_000, 0.8), mtime)
    written += 6_000_000
    write(os.path.join(root, "data", "icudtl.dat"), code_text(rng, 2_000_000), mtime)
    written += 2_000_000
    long_dir = os.path.join(root, "data", "flutter_assets", "packages", "quillo_localizations_generated_resources")
    write(os.path.join(long_dir, "assets", "translations_simplified_chinese_mainland.json"),
          code_text(rng, 40_000), mtime)

    assets = os.path.join(root, "data", "flutter_assets", "assets")
    index = 0
    while written < total:
        index += 1
        folder = os.path.join(assets, "group%02d" % (index % 40))
        kind = rng.random()
        if kind < 0.12:
            # Images and fonts: already compressed.
            size = int(rng.lognormvariate(10.0, 1.0))
            path = os.path.join(folder, "image%05d.png" % index)
            data = rng.randbytes(min(size, 1_500_000))
        else:
            size = int(rng.lognormvariate(8.8, 1.0))
            path = os.path.join(folder, "module%05d.js" % index)
            data = code_text(rng, min(size, 800_000))
        write(path, data, mtime + index)
        written += len(data)
    print("%s: %d files, %.1f MB" % (root, index + 8, written / 1e6))


if __name__ == "__main__":
    main()
