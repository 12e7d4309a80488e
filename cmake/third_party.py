#!/usr/bin/env python3
"""The third-party components of ventrel-setup.exe, found from what its link really used: their
notices (licence and copyright text) and a CycloneDX SBOM.

  third_party.py components --map LINK.map --link-dir DIR [--include-dirs FILE] [--tree BUILT=SOURCE]...
                            [--ours DIR]... [--deps-build DIR]... (--json OUT.json --notices OUT.txt
                            --notices-xz OUT.txt.xz --name NAME --version VERSION
                            --app-name NAME --app-version LABEL --source-date-epoch SECONDS
                            | --check COMPONENTS.json [--remove-on-failure FILE])
  third_party.py sbom --components COMPONENTS.json --exe EXE --payload PAYLOAD --notices-out FILE --sbom-out FILE

`components` reads the linker's map (every archive member and object file the link took) and the
include folders of the libraries in the program's link closure (a header-only library leaves
nothing in the map). A file below --ours is our own, unless it is below --deps-build (where the
build compiles third-party sources), where it must belong to a --tree. Each file outside our own trees belongs to a Debian source package: a tree of
--tree (BUILT: where the build compiled it, SOURCE: the unpacked source package) or the installed
package that owns it (dpkg). A component is such a source package, with its copyright file as
Debian ships it, the licence texts that file refers to, and the SHA-256 of its .dsc as apt lists
it. A file no package owns, a package without a copyright file or without a licence below, stops
with its name. With --check the components are compared with an earlier answer instead (the
installer's own link against the one its notices were made from).

The notices are written twice: as plain text (the file shipped beside the exe) and compressed as
an .xz stream (what the exe carries as its resource THIRD_PARTY_NOTICES): the licence texts are
most of the installer's own size otherwise, and text compresses to a quarter.

`sbom` writes the notices beside the exe and the SBOM: the installer (NAME and VERSION, SHA-256 of
the exe as it ships, so after signing), each component, and the application payload (the
application's name, the version label the installer registers, SHA-256 of the payload). The only time in it is
SOURCE_DATE_EPOCH and its serial number is derived from its content: the same inputs give the same
bytes.
"""
import argparse
import datetime
import hashlib
import json
import lzma
import os
import re
import subprocess
import sys
import urllib.parse
import uuid

from build_report import sha256  # beside this script

# The licence of what the program takes from each source package, as SPDX, read from the package's
# copyright file (the full text of which goes into the notices either way). A package that is new
# to the link stops the build until its licence is read and written here.
SPDX = {
    "brotli": "MIT",
    "gcc-mingw-w64": "GPL-3.0-or-later WITH GCC-exception-3.1",
    # The runtime and libmingwex (ZPL, the start-up code in the public domain, gdtoa under the dtoa
    # licence) and winpthreads (MIT, its pthread.h BSD-3-Clause).
    "mingw-w64": "ZPL-2.1 AND LicenseRef-public-domain AND dtoa AND MIT AND BSD-3-Clause",
    "nlohmann-json3": "MIT",
    # liblzma is in the public domain up to xz 5.4 (0BSD from 5.6); SPDX has no identifier for it.
    "xz-utils": "LicenseRef-public-domain",
}
COMMON_LICENSES = "/usr/share/common-licenses/"
RULE = "-" * 79
SERIAL_NAMESPACE = uuid.UUID("0b0f3c1e-6c2a-4d3e-9a57-5f7e2c1d8a40")


class Stop(Exception):
    pass


# --- what the link used -----------------------------------------------------------------------
# What link-time optimisation compiled during the link (a temporary file of lto-wrapper) holds only
# code of the link's own inputs, each of which the map lists and which are judged one by one; it is
# not an input of its own.
LTO_OUTPUT = re.compile(r"\.ltrans\d+\.ltrans\.o$")


def linked_files(map_path, link_dir):
    """{absolute path of an archive or object file: sorted member names} the linker took."""
    files = {}
    member = re.compile(r"^(\S.*?\.a)\((.*)\)$")
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    in_members = False
    for line in lines:
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members:
            if line.startswith(("Discarded input sections", "Memory Configuration", "Allocating common")):
                in_members = False
            else:
                found = member.match(line)
                if found:
                    files.setdefault(found.group(1), set()).add(found.group(2))
                continue
        if line.startswith("LOAD ") and not line.endswith(".a") and not LTO_OUTPUT.search(line):
            files.setdefault(line[5:].strip(), set())
    if not files:
        raise Stop(f"{map_path} names no input file: not a linker map")
    return {os.path.realpath(os.path.join(link_dir, path)): members for path, members in files.items()}


def header_folders(path, build):
    """The real folders behind the include folders of the link closure, to be told apart like the
    linked files. In a folder the build generated, the links in it count (a header-only library is
    given its own folder of links so that nothing else beside it is on the include path)."""
    if not path:
        return []
    with open(path, encoding="utf-8") as f:
        folders = [d for d in re.split(r"[;\n]", f.read()) if d.strip()]
    found = set()
    for folder in folders:
        real = os.path.realpath(folder)
        if not os.path.isdir(real):
            continue
        if inside(real, [build]):
            for entry in sorted(os.listdir(folder)):
                linked = os.path.join(folder, entry)
                if os.path.islink(linked):
                    found.add(os.path.realpath(linked))
        else:
            found.add(real)
    return sorted(found)


def inside(path, folders):
    return any(path == f or path.startswith(f.rstrip("/") + "/") for f in folders)


# --- where a file comes from ------------------------------------------------------------------
def source_tree_component(tree):
    """The source package of a tree the build compiles: an unpacked source package (its
    debian/changelog), or sources an installed package ships (such as /usr/src/googletest)."""
    changelog = os.path.join(tree, "debian", "changelog")
    if not os.path.isfile(changelog):
        owner = owning_packages([tree]).get(tree)
        if owner:
            return package_source(owner)
        raise Stop(f"{tree}: neither an unpacked source package (no debian/changelog) nor installed by a package")
    with open(changelog, encoding="utf-8") as f:
        first = f.readline()
    found = re.match(r"^(\S+) \(([^)]+)\)", first)
    if not found:
        raise Stop(f"{changelog}: the first line names no package and version")
    return found.group(1), found.group(2), os.path.join(tree, "debian", "copyright")


def owning_packages(paths):
    """{path: binary package} from dpkg's file lists."""
    if not paths:
        return {}
    result = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True)
    owners = {}
    for line in result.stdout.splitlines():
        package, _, path = line.partition(": ")
        if ", " in package:
            continue  # a folder shared by several packages tells nothing
        owners[path] = package.split(":")[0]
    return owners


def package_source(package):
    fields = subprocess.run(["dpkg-query", "-W", "-f", "${source:Package}\t${source:Version}", package],
                            check=True, capture_output=True, text=True).stdout.split("\t")
    return fields[0], fields[1], f"/usr/share/doc/{package}/copyright"


def dsc_sha256(name, version):
    """SHA-256 of the source package's .dsc (which pins its tarballs), as apt's source lists give it."""
    text = subprocess.run(["apt-cache", "showsrc", name], capture_output=True, text=True).stdout
    for stanza in text.split("\n\n"):
        fields = re.findall(r"^(\S+):[ \t]*(.*(?:\n[ \t].*)*)", stanza, re.M)
        fields = {key: value for key, value in fields}
        if fields.get("Package") != name or fields.get("Version") != version:
            continue
        for line in fields.get("Checksums-Sha256", "").splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[2].endswith(".dsc"):
                return parts[0]
    raise Stop(f"source package {name} {version}: apt lists no .dsc for it, so its source has no hash "
               f"(apt-get update with the deb-src entries of scripts/setup.sh)")


def components(args):
    ours = [os.path.realpath(d) for d in args.ours]
    trees = []
    for pair in args.tree:
        built, _, source = pair.partition("=")
        trees.append((os.path.realpath(built), os.path.realpath(source)))
    deps_builds = [os.path.realpath(d) for d in args.deps_build]
    files = linked_files(args.map, args.link_dir)
    for folder in header_folders(args.include_dirs, os.path.realpath(args.link_dir)):
        files.setdefault(folder, set())

    found = {}  # (name, version) -> {"copyright": path, "files": set}
    from_system = []
    for path in sorted(files):
        tree = next(((root, source) for built, source in trees for root in (built, source) if inside(path, [root])),
                    None)
        if tree:
            name, version, copyright_file = source_tree_component(tree[1])
        elif inside(path, deps_builds):
            raise Stop(f"{path} is built from third-party sources, but from none the build names (VENTREL_THIRD_PARTY_TREES), "
                       f"so its licence is unknown")
        elif inside(path, ours):
            continue
        else:
            from_system.append(path)
            continue
        entry = found.setdefault((name, version), {"copyright": copyright_file, "files": set()})
        entry["files"].add(os.path.relpath(path, tree[0]))
    owners = owning_packages(from_system)
    for path in from_system:
        if path not in owners:
            raise Stop(f"{path} is linked into the program, but no package owns it: its licence is unknown")
        name, version, copyright_file = package_source(owners[path])
        entry = found.setdefault((name, version), {"copyright": copyright_file, "files": set()})
        entry["files"].add(path)

    return [{"name": name, "version": version, "copyright_file": entry["copyright"], "linked": sorted(entry["files"])}
            for (name, version), entry in sorted(found.items())]


def described(found):
    """The components with their licence and the hash of their source, or a stop naming the first
    one that lacks either."""
    result = []
    for entry in found:
        name, version = entry["name"], entry["version"]
        if not os.path.isfile(entry["copyright_file"]):
            raise Stop(f"third-party component {name} {version}: no licence text ({entry['copyright_file']} is missing)")
        if name not in SPDX:
            raise Stop(f"third-party component {name} {version}: its licence is not recorded; read "
                       f"{entry['copyright_file']} and add it to SPDX in {os.path.basename(__file__)}")
        result.append({"name": name, "version": version, "licence": SPDX[name],
                       "purl": f"pkg:deb/debian/{name}@{urllib.parse.quote(version, safe='~')}?arch=source",
                       "source_sha256": dsc_sha256(name, version),
                       "copyright_file": entry["copyright_file"], "linked": entry["linked"]})
    return result


# --- notices --------------------------------------------------------------------------------------
def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().replace("\r\n", "\n").rstrip("\n") + "\n"


def notices_text(found):
    parts = ["Third-party software in this program",
             "",
             "This program contains the components below. Each is named with its version, its",
             "licence (SPDX) and the Debian source package it was built from, followed by the",
             "copyright and licence text of that package; the licence texts those refer to in",
             f"{COMMON_LICENSES} follow at the end.",
             ""]
    referenced = set()
    for component in found:
        text = read_text(component["copyright_file"])
        referenced.update(name.rstrip(".") for name in re.findall(re.escape(COMMON_LICENSES) + r"([A-Za-z0-9._+-]+)", text))
        parts += [RULE, f"{component['name']} {component['version']}",
                  f"Licence: {component['licence']}", f"Source:  {component['purl']}",
                  f"Linked:  {', '.join(component['linked'])}", RULE, text]
    texts = {}
    for name in sorted(referenced):
        path = os.path.join(COMMON_LICENSES, name)
        if not os.path.isfile(path):
            raise Stop(f"a copyright file refers to {path}, which is missing")
        texts.setdefault(os.path.realpath(path), []).append(name)
    for real, names in sorted(texts.items(), key=lambda item: item[1]):
        parts += [RULE, f"{COMMON_LICENSES}{' = '.join(names)}", RULE, read_text(real)]
    return "\n".join(parts)


def compressed_notices(data):
    """The notices as the exe carries them: one .xz stream, the same bytes for the same text (no
    time or name is recorded, and liblzma's output for given options and input does not vary)."""
    return lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64, preset=9 | lzma.PRESET_EXTREME)


def write_atomically(path, data):
    temporary = path + ".partial"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def run_components(args):
    found = components(args)
    if args.check:
        with open(args.check, encoding="utf-8") as f:
            expected = json.load(f)["components"]
        key = lambda c: (c["name"], c["version"], tuple(c["linked"]))  # noqa: E731
        if sorted(map(key, found)) != sorted(map(key, expected)):
            if args.remove_on_failure:
                for path in args.remove_on_failure:
                    if os.path.exists(path):
                        os.remove(path)
            missing = sorted(set(map(key, found)) - set(map(key, expected)))
            extra = sorted(set(map(key, expected)) - set(map(key, found)))
            raise Stop(f"the program links other third-party code than its notices name: not in them {missing}, "
                       f"in them but not linked {extra}")
        return
    found = described(found)
    notices = notices_text(found)
    write_atomically(args.notices, notices.encode("utf-8"))
    write_atomically(args.notices_xz, compressed_notices(notices.encode("utf-8")))
    for component in found:
        component.pop("copyright_file")
    listed = {"installer": {"name": args.name, "version": args.version},
              "application": {"name": args.app_name, "version": args.app_version},
              "source_date_epoch": int(args.source_date_epoch),
              "components": found, "notices": os.path.abspath(args.notices)}
    write_atomically(args.json, (json.dumps(listed, indent=2) + "\n").encode("utf-8"))


# --- SBOM -----------------------------------------------------------------------------------------
def licence_choice(expression):
    if re.fullmatch(r"[A-Za-z0-9.+-]+", expression) and not expression.startswith("LicenseRef-"):
        return [{"license": {"id": expression}}]
    return [{"expression": expression}]


def run_sbom(args):
    with open(args.components, encoding="utf-8") as f:
        listed = json.load(f)
    with open(listed["notices"], "rb") as f:
        notices = f.read()
    epoch = listed["source_date_epoch"]
    timestamp = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    installer, application = listed["installer"], listed["application"]
    installer_ref = f"installer:{installer['name']}@{installer['version']}"
    payload_ref = f"payload:{application['name']}@{application['version']}"
    third_party = []
    for c in listed["components"]:
        third_party.append({
            "type": "library",
            "bom-ref": c["purl"],
            "name": c["name"],
            "version": c["version"],
            "licenses": licence_choice(c["licence"]),
            "purl": c["purl"],
            "hashes": [{"alg": "SHA-256", "content": c["source_sha256"]}],
            "properties": [{"name": "ventrel:linked", "value": ", ".join(c["linked"])},
                           {"name": "ventrel:hash-of", "value": f"{c['name']}_{c['version'].split(':')[-1]}.dsc"}],
        })
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": "",
        "version": 1,
        "metadata": {
            "timestamp": timestamp,
            "component": {
                "type": "application",
                "bom-ref": installer_ref,
                "name": installer["name"],
                "version": installer["version"],
                "hashes": [{"alg": "SHA-256", "content": sha256(args.exe)}],
                "properties": [{"name": "ventrel:notices-sha256", "value": hashlib.sha256(notices).hexdigest()}],
            },
        },
        "components": third_party + [{
            "type": "application",
            "bom-ref": payload_ref,
            "name": application["name"],
            "version": application["version"],
            "description": "The application payload the installer carries and installs",
            "hashes": [{"alg": "SHA-256", "content": sha256(args.payload)}],
        }],
        "dependencies": [{"ref": installer_ref, "dependsOn": sorted([c["bom-ref"] for c in third_party] + [payload_ref])}]
                        + [{"ref": c["bom-ref"]} for c in third_party] + [{"ref": payload_ref}],
    }
    content = json.dumps(bom, indent=2, sort_keys=False, ensure_ascii=False)
    bom["serialNumber"] = f"urn:uuid:{uuid.uuid5(SERIAL_NAMESPACE, content)}"
    write_atomically(args.notices_out, notices)
    write_atomically(args.sbom_out, (json.dumps(bom, indent=2, ensure_ascii=False) + "\n").encode("utf-8"))


def main():
    parser = argparse.ArgumentParser(prog="third_party.py")
    commands = parser.add_subparsers(dest="command", required=True)
    found = commands.add_parser("components")
    found.add_argument("--map", required=True)
    found.add_argument("--link-dir", required=True)
    found.add_argument("--include-dirs")
    found.add_argument("--tree", action="append", default=[])
    found.add_argument("--ours", action="append", default=[])
    found.add_argument("--deps-build", action="append", default=[])
    found.add_argument("--json")
    found.add_argument("--notices")
    found.add_argument("--notices-xz")
    found.add_argument("--check")
    for option in ("name", "version", "app-name", "app-version", "source-date-epoch"):
        found.add_argument(f"--{option}")
    found.add_argument("--remove-on-failure", action="append")
    sbom = commands.add_parser("sbom")
    for option in ("components", "exe", "payload", "notices-out", "sbom-out"):
        sbom.add_argument(f"--{option}", required=True)
    args = parser.parse_args()
    try:
        if args.command == "components":
            needed = (args.json, args.notices, args.notices_xz, args.name, args.version, args.app_name, args.app_version,
                      args.source_date_epoch)
            if not args.check and not all(needed):
                parser.error("components needs --json, --notices, --notices-xz, --name, --version, --app-name, --app-version "
                             "and --source-date-epoch, or --check")
            run_components(args)
        else:
            run_sbom(args)
    except Stop as stop:
        sys.exit(f"third-party notices: {stop}")


if __name__ == "__main__":
    main()
