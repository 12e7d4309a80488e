#!/usr/bin/env python3
"""Where the bytes of a Windows exe go, from the GNU ld map of its link (the map the build writes
for the third-party check, build/windows/third-party/<exe>.map).

  exe_size.py MAP EXE [--baseline FILE.json] [--json OUT.json]

Each input section of the map is given to a component: our own layers (by source folder; with
link-time optimisation they are compiled together during the link, and shown as one), the
page files, the payload, the notices and the other resources, liblzma, the brotli decoder,
libstdc++ (its archive, and its templates instantiated in our objects), nlohmann/json (all of it
instantiated in our objects: a header-only library), libgcc, the mingw-w64 runtime and winpthreads,
the import stubs; the unwind tables (.pdata, .xdata) and the import and relocation tables are
shown apart, whoever they serve. What the sections leave of the exe's size (PE headers, the file
alignment of each section, a signature) is one more line. With --baseline the figures of an
earlier run (its --json) are printed beside them.
"""
import argparse
import json
import os
import re
import sys

UNWIND = {".pdata", ".xdata"}
TABLES = {".idata": "import tables (.idata)", ".reloc": "relocations (.reloc)", ".CRT": "C runtime tables",
          ".tls": "C runtime tables"}
OURS_FOLDERS = ("core", "platform", "shell", "payload", "resources", "tools", "page")


def component(section, path):
    """The component an input section of `path` belongs to."""
    name = os.path.basename(path)
    if "embedded_data" in name:
        return "payload (application release)"
    if name.endswith("_page_files.cpp.obj"):
        return "page files (brotli)"
    if name == "notices.rc.res":
        return "third-party notices (resource)"
    if name.endswith(".res"):
        return "other resources (icon, manifest, version)"
    if "/deps/xz/" in path or "liblzma" in name:
        return "liblzma"
    if "brotli" in path:
        return "brotli decoder"
    if "libstdc++" in path or "libsupc++" in path:
        return "libstdc++ (archive)"
    if re.search(r"libgcc|crtbegin|crtend", path):
        return "libgcc"
    if "pthread" in path:
        return "winpthreads"
    if "/x86_64-w64-mingw32/lib/" in path:
        base = re.match(r".*/lib([^/]+)\.a\(", path)
        if base and base.group(1) not in ("mingw32", "mingwex", "msvcrt", "ucrt", "ucrtbase", "moldname") \
                and not base.group(1).startswith("msvcr"):
            return "import stubs (Windows DLLs)"
        return "mingw-w64 runtime"
    # Our objects: what they instantiate from header libraries, then our layers.
    if "nlohmann" in section:
        return "nlohmann/json (in our objects)"
    if re.search(r"\$_ZN?K?St|\$_ZSt|\$_ZN9__gnu_cxx|\$_ZNK?9__gnu_cxx", section):
        return "libstdc++ templates (in our objects)"
    if re.search(r"\.ltrans\d+\.ltrans\.o$", name):
        # Compiled during the link from our objects, all layers together (link-time optimisation).
        return "ours: link-time optimised"
    parts = [p for p in re.split(r"[/()]", path) if p]
    for part in parts:
        if part in OURS_FOLDERS:
            return f"ours: {part}/"
    if "sample-app" in parts:
        return "ours: sample-app/"
    return "other: " + name


def parse(map_path):
    """{component: bytes}, by output section group."""
    sizes = {}
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        sys.exit(f"{map_path}: not a GNU ld map")
    out_section = None
    pending = None  # an input section whose name took its own line
    entry = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    fill = re.compile(r"^ \*fill\*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)")
    for line in lines[start + 1:]:
        head = re.match(r"^(\.\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)", line) or re.match(r"^(\.\S+)$", line)
        if head and not line.startswith(" "):
            out_section = head.group(1)
            pending = None
            continue
        if out_section is None or out_section.startswith((".debug", ".stab", ".comment")):
            continue
        found = fill.match(line)
        if found:
            add(sizes, out_section, "alignment within sections", int(found.group(1), 16))
            continue
        if re.match(r"^ \S+$", line) and not line.startswith(" *"):
            pending = line.strip()
            continue
        found = entry.match(line)
        if found and found.group(4) and not found.group(4).startswith(("0x", "PROVIDE")):
            section = found.group(1) or pending
            pending = None
            if section is None or section.startswith("*"):
                continue
            size = int(found.group(3), 16)
            if size and int(found.group(2), 16):  # address 0: discarded
                add(sizes, out_section, component(section, found.group(4).strip()), size)
        elif not line.startswith("                "):
            pending = None
    return sizes


def add(sizes, out_section, name, size):
    if out_section in UNWIND:
        name = "unwind tables (.pdata, .xdata)"
    elif out_section in TABLES:
        name = TABLES[out_section]
    elif out_section == ".bss":
        return  # no bytes in the file
    sizes[name] = sizes.get(name, 0) + size


def exe_figures(map_path, exe_path):
    """{"exe": size, "overhead": size less the payload, "components": {component: bytes}}; the
    components add up to the exe's size. (The build report takes its size table from here.)"""
    sizes = parse(map_path)
    total = os.path.getsize(exe_path)
    sizes["PE headers, section file alignment"] = total - sum(sizes.values())
    payload = sizes.get("payload (application release)", 0)
    return {"exe": total, "overhead": total - payload, "components": sizes}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("map")
    parser.add_argument("exe")
    parser.add_argument("--baseline")
    parser.add_argument("--json")
    args = parser.parse_args()
    figures = exe_figures(args.map, args.exe)
    sizes = figures["components"]
    base = None
    if args.baseline:
        with open(args.baseline, encoding="utf-8") as f:
            base = json.load(f)
    print(f"{os.path.basename(args.exe)} by component (bytes){'':14}{'now':>10}" + (f"{'before':>10}{'change':>10}" if base else ""))
    names = sorted(set(sizes) | set(base["components"] if base else []), key=lambda n: -sizes.get(n, 0))
    for name in names:
        now = sizes.get(name, 0)
        line = f"  {name:<48}{now:>10,}"
        if base:
            before = base["components"].get(name, 0)
            line += f"{before:>10,}{now - before:>+10,}"
        print(line)
    for key, label in (("exe", "exe"), ("overhead", "installer overhead (exe less payload)")):
        line = f"  {label:<48}{figures[key]:>10,}"
        if base:
            line += f"{base[key]:>10,}{figures[key] - base[key]:>+10,}"
        print(line)
    print(f"  goal: overhead at most 600 KB (614,400 bytes), stretch 400 KB: "
          f"{'met' if figures['overhead'] <= 614400 else 'not met'}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(figures, f, indent=2, sort_keys=True)
            f.write("\n")


if __name__ == "__main__":
    main()
