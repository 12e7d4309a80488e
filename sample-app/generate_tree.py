#!/usr/bin/env python3
"""Writes a large release folder shaped like the application's, for benchmarks and packer runs:
about 64 MB in a few thousand files. DLLs and compiled code that compress partly, JavaScript,
JSON, CSS and HTML that compress well, images and fonts that barely compress, a few deep paths
(one entry path of exactly 104 bytes once packed under Release/). The same seed and size give the
same bytes, names and modification times.

    python3 sample-app/generate_tree.py OUT_DIR [--size-mb 64] [--seed 2204] [--small-files]

--small-files writes the other shape an unpacker must handle well: the same kinds of content in
files of 100 B to 6 KB (about 2 KB on average, so ~16,000 files for 32 MB), at most 100 to a folder.

OUT_DIR becomes the release folder itself (pack it with ventrel-pack OUT_DIR payload.tar.xz, or
build with VENTREL_RELEASE_DIR=OUT_DIR); it must not exist yet or be empty.
"""
import argparse
import json
import os
import random
import sys

MB = 1 << 20
# 2024-03-01 00:00:00 UTC; files get times within the following month.
BASE_MTIME = 1_709_251_200

IDENTIFIERS = ("widget state build context render layout paint child children padding margin color "
               "theme text style font size width height offset index length value future stream "
               "controller listener event handler callback error result notebook page section note "
               "editor cursor selection history undo redo sync storage cache route locale message").split()
KEYWORDS = ("function return const let var import export class extends this new null true false if "
            "else for while switch case break continue await async yield static").split()


class Tree:
    def __init__(self, root, rng):
        self.root = root
        self.rng = rng
        self.files = 0
        self.bytes = 0

    def write(self, relative, data):
        path = os.path.join(self.root, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        mtime = BASE_MTIME + self.rng.randrange(30 * 86400)
        os.utime(path, (mtime, mtime))
        self.files += 1
        self.bytes += len(data)


def identifier(rng):
    return rng.choice(IDENTIFIERS) + rng.choice(IDENTIFIERS).capitalize() + (str(rng.randrange(100)) if rng.random() < 0.3 else "")


def script(rng, size):
    """Minified-looking JavaScript: statements from a small vocabulary with varying names."""
    parts, total = [], 0
    while total < size:
        kind = rng.random()
        if kind < 0.4:
            s = "%s %s=%s(%s,%d);" % (rng.choice(("const", "let", "var")), identifier(rng), identifier(rng),
                                      identifier(rng), rng.randrange(1000))
        elif kind < 0.7:
            s = "function %s(%s){return %s.%s(%s)}" % (identifier(rng), identifier(rng), identifier(rng),
                                                       identifier(rng), rng.choice(KEYWORDS))
        elif kind < 0.9:
            s = "if(%s&&%s!==null){%s.%s=%r}" % (identifier(rng), identifier(rng), identifier(rng), identifier(rng),
                                                 "%08x" % rng.getrandbits(32))
        else:
            s = "\n"
        parts.append(s)
        total += len(s)
    return "".join(parts).encode()[:size]


def json_document(rng, size):
    items, total = [], 0
    while total < size:
        item = {"id": rng.randrange(1 << 30), "key": identifier(rng), "enabled": rng.random() < 0.5,
                "weight": round(rng.random() * 100, 3), "tags": [identifier(rng) for _ in range(rng.randrange(4))]}
        items.append(item)
        total += 90
    return json.dumps({"version": 1, "items": items}, indent=1).encode()[:size]


def stylesheet(rng, size):
    rules, total = [], 0
    while total < size:
        rule = ".%s-%s{margin:%dpx %dpx;color:#%06x;font-size:%dpx}\n" % (
            identifier(rng).lower(), rng.choice(IDENTIFIERS), rng.randrange(32), rng.randrange(32),
            rng.getrandbits(24), rng.randrange(10, 40))
        rules.append(rule)
        total += len(rule)
    return "".join(rules).encode()[:size]


def machine_code(rng, size, noise_share, pool):
    """Code-like bytes: runs drawn from a pool of recurring sequences between runs of noise."""
    out = bytearray(b"MZ")
    while len(out) < size:
        if rng.random() < noise_share:
            out += rng.randbytes(rng.randrange(64, 2048))
        else:
            for _ in range(rng.randrange(4, 32)):
                out += rng.choice(pool)
    return bytes(out[:size])


def noise(rng, size, magic):
    return magic + rng.randbytes(max(0, size - len(magic)))


def generate(out_dir, size_mb, seed):
    rng = random.Random(seed)
    tree = Tree(out_dir, rng)
    budget = size_mb * MB
    scale = size_mb / 64
    pool = [rng.randbytes(rng.randrange(8, 64)) for _ in range(2048)]

    # The executable and the DLLs it loads from its own folder: about 22% of the tree.
    tree.write("quillo.exe", machine_code(rng, int(0.03 * budget), 0.12, pool))
    dlls = ["flutter_windows.dll", "sqlite3.dll", "url_launcher_windows_plugin.dll", "window_manager_plugin.dll",
            "screen_retriever_plugin.dll", "pdfium.dll", "libcrypto-3-x64.dll", "libssl-3-x64.dll"]
    shares = [0.09, 0.02, 0.005, 0.005, 0.005, 0.04, 0.02, 0.005]
    for name, share in zip(dlls, shares):
        tree.write(name, machine_code(rng, int(share * budget), 0.12, pool))

    # Compiled application code and ICU data: about 28%.
    tree.write("data/app.so", machine_code(rng, int(0.16 * budget), 0.06, pool))
    tree.write("data/icudtl.dat", machine_code(rng, int(0.12 * budget), 0.15, pool))

    assets = "data/flutter_assets"
    # Fonts: about 10%, nearly incompressible.
    for i, name in enumerate(["NotoSansSC-Regular.otf", "NotoSansSC-Bold.otf", "MaterialIcons-Regular.otf",
                              "CupertinoIcons.ttf", "JetBrainsMono-Regular.ttf"]):
        tree.write("%s/fonts/%s" % (assets, name), noise(rng, int(budget * (0.04 if i < 2 else 0.0067)), b"OTTO"))

    # Images: about 12% in a couple of thousand small files, incompressible.
    image_count = max(20, int(2200 * scale))
    image_bytes = 0.12 * budget / image_count
    for i in range(image_count):
        folder = rng.choice(("icons", "illustrations", "emoji", "stickers", "covers"))
        size = int(image_bytes * rng.uniform(0.3, 1.7))
        tree.write("%s/assets/images/%s/%s_%04d.png" % (assets, folder, identifier(rng).lower(), i),
                   noise(rng, size, b"\x89PNG\r\n\x1a\n"))

    # Web resources: the rest, a few hundred compressible text files.
    remaining = budget - tree.bytes
    text_count = max(10, int(700 * scale))
    makers = [(script, "js"), (json_document, "json"), (stylesheet, "css")]
    for i in range(text_count):
        maker, ext = rng.choice(makers)
        size = int(remaining / text_count * rng.uniform(0.3, 1.7)) if i < text_count - 1 else budget - tree.bytes
        size = max(size, 64)
        depth = "/".join(identifier(rng).lower() for _ in range(rng.randrange(0, 3)))
        name = "%s/assets/web/%s/%s_%03d.%s" % (assets, depth, identifier(rng).lower(), i, ext)
        tree.write(name.replace("//", "/"), maker(rng, size))

    # A few deep paths, one of exactly 104 bytes once packed as Release/<path>.
    tree.write("data/flutter_assets/packages/window_manager/assets/images/tray/tray_icon_highlighted_dark@2x.png",
               noise(rng, 2048, b"\x89PNG\r\n\x1a\n"))
    deep = "data/flutter_assets/packages/" + "/".join("level_%02d_%s" % (n, identifier(rng).lower()) for n in range(8))
    for i in range(3):
        tree.write("%s/resource_%d.json" % (deep, i), json_document(rng, 4096))
    tree.write("data/flutter_assets/AssetManifest.json", json_document(rng, 64 * 1024))
    tree.write("data/flutter_assets/NOTICES", script(rng, 256 * 1024))
    return tree


def generate_small_files(out_dir, size_mb, seed):
    rng = random.Random(seed)
    tree = Tree(out_dir, rng)
    budget = size_mb * MB
    pool = [rng.randbytes(rng.randrange(8, 64)) for _ in range(2048)]
    makers = [(script, "js"), (json_document, "json"), (stylesheet, "css"),
              (lambda r, n: machine_code(r, n, 0.12, pool), "bin"),
              (lambda r, n: noise(r, n, b"\x89PNG\r\n\x1a\n"), "png")]
    # The main program stays, small: the packer and the installer look for it at the top.
    tree.write("quillo.exe", machine_code(rng, 64 * 1024, 0.12, pool))
    folder, in_folder, folder_name = 0, 0, identifier(rng).lower()
    while tree.bytes < budget:
        if in_folder == 100:
            folder, in_folder, folder_name = folder + 1, 0, identifier(rng).lower()
        maker, ext = rng.choice(makers)
        size = min(int(rng.triangular(100, 6 * 1024, 100)), max(64, budget - tree.bytes))
        tree.write("data/small/%03d_%s/%s_%05d.%s" % (folder, folder_name, identifier(rng).lower(), tree.files, ext),
                   maker(rng, size))
        in_folder += 1
    return tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("--size-mb", type=int, default=64)
    parser.add_argument("--seed", type=int, default=2204)
    parser.add_argument("--small-files", action="store_true", help="many files of a few KB each")
    args = parser.parse_args()
    if args.size_mb < 1:
        parser.error("--size-mb must be at least 1")
    if os.path.exists(args.out_dir) and (not os.path.isdir(args.out_dir) or os.listdir(args.out_dir)):
        parser.error("%s exists and is not an empty folder" % args.out_dir)
    tree = (generate_small_files if args.small_files else generate)(args.out_dir, args.size_mb, args.seed)
    print("generate_tree: %d files, %d bytes in %s" % (tree.files, tree.bytes, args.out_dir))


if __name__ == "__main__":
    sys.exit(main())
