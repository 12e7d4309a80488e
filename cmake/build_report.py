#!/usr/bin/env python3
"""The build report: what went into ventrel-setup.exe, printed and kept beside it as JSON.

usage: build_report.py (--signed | --unsigned)
                       --input FOLDER_OR_ARCHIVE --payload PAYLOAD.tar.xz --exe EXE --report REPORT.json
                       --manifest MANIFEST --pack-tool VENTREL_PACK --app-name NAME --app-executable EXE_NAME
                       --app-folder FOLDER
                       [--notices NOTICES.txt --sbom SBOM.cdx.json] [--map LINK.map]

The facts are read from the files themselves: the release folder (or the archive's tar), the
payload's xz index for the block layout, the exe's certificate table for its signature (who signed
it: subject, issuer, fingerprints and expiry of the certificate; who timestamped it and when), the
manifest for the version the installer registers (as the packer reads it, with the installer's own
rule), and the SHA-256 of exe and payload as shipped,
and of the third-party notices and the SBOM written beside the exe. With the map of the exe's link,
the exe's bytes by component (our layers, each library, the payload, the page files, the unwind
tables...; bench/exe_size.py, which draws the same table against earlier figures).
The application's names are the build's identity, as the installer was compiled with them.
"""
import argparse
import hashlib
import json
import os
import stat
import struct
import subprocess
import sys
import tarfile

import authenticode

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "bench"))
import exe_size as size_table  # noqa: E402  (bench/, beside this folder)


def read_vli(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return value, pos
        shift += 7
        if shift >= 63:
            raise ValueError("bad number in the xz index")


def xz_blocks(path):
    """(compressed, uncompressed) size of every block of a single-stream .xz file, from its index."""
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        end = f.tell()
        # Stream padding: zero bytes in groups of four after the footer.
        while end >= 4:
            f.seek(end - 4)
            if f.read(4) != b"\0\0\0\0":
                break
            end -= 4
        if end < 24:
            raise ValueError(f"{path} is too short for an xz stream")
        f.seek(end - 12)
        footer = f.read(12)
        if footer[10:12] != b"YZ":
            raise ValueError(f"{path} does not end in an xz stream footer")
        index_size = (struct.unpack_from("<I", footer, 4)[0] + 1) * 4
        f.seek(end - 12 - index_size)
        index = f.read(index_size)
    if index[0] != 0:
        raise ValueError(f"{path}: no xz index before the footer")
    count, pos = read_vli(index, 1)
    blocks = []
    for _ in range(count):
        unpadded, pos = read_vli(index, pos)
        uncompressed, pos = read_vli(index, pos)
        blocks.append({"compressed": (unpadded + 3) & ~3, "uncompressed": uncompressed})
    return blocks


def folder_files(root):
    """Count and total size of the regular files below a release folder, as the packer takes them."""
    count, size = 0, 0
    for folder, _, names in os.walk(root):
        for name in names:
            info = os.lstat(os.path.join(folder, name))
            if stat.S_ISREG(info.st_mode):
                count += 1
                size += info.st_size
    return count, size


def archive_files(path):
    count, size = 0, 0
    with tarfile.open(path, "r|xz") as archive:
        for member in archive:
            if member.isreg():
                count += 1
                size += member.size
    return count, size


def certificate_table(exe):
    """(offset, size) of the PE certificate table (the Authenticode signature), (0, 0) if none."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if head[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{exe} is not a PE file")
    optional = pe + 24
    magic = struct.unpack_from("<H", head, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    return struct.unpack_from("<II", head, directories + 4 * 8)


def version_label(pack_tool, manifest):
    """(label, whether it is the fallback) of a manifest, from `ventrel-pack --version-label`."""
    # Bytes, not text: a label may hold a carriage return, which text mode would take for a line end.
    result = subprocess.run([pack_tool, "--version-label", manifest], capture_output=True)
    if result.returncode != 0:
        sys.exit(f"build_report: cannot read the version label: {result.stderr.decode(errors='replace').strip()}")
    lines = result.stdout.decode("utf-8").split("\n")
    return lines[0], lines[1:2] == ["fallback"]


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def mib(size):
    if size < 1 << 20:
        return f"{size / 1024:.1f} KiB"
    return f"{size / (1 << 20):.1f} MiB"


def block_layout(blocks):
    if len(blocks) == 1:
        return "1 block"
    sizes = {block["uncompressed"] for block in blocks[:-1]}
    if len(sizes) == 1:
        return f"{len(blocks)} blocks of {mib(sizes.pop())} (last {mib(blocks[-1]['uncompressed'])})"
    return f"{len(blocks)} blocks"


def main():
    parser = argparse.ArgumentParser()
    state = parser.add_mutually_exclusive_group(required=True)
    state.add_argument("--signed", action="store_true")
    state.add_argument("--unsigned", action="store_true")
    parser.add_argument("--input", required=True)
    parser.add_argument("--payload", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--pack-tool", required=True)
    parser.add_argument("--app-name", required=True)
    parser.add_argument("--app-executable", required=True)
    parser.add_argument("--app-folder", required=True)
    parser.add_argument("--notices")
    parser.add_argument("--sbom")
    parser.add_argument("--map")
    args = parser.parse_args()
    if bool(args.notices) != bool(args.sbom):
        parser.error("--notices and --sbom go together")

    is_folder = os.path.isdir(args.input)
    files, unpacked = folder_files(args.input) if is_folder else archive_files(args.input)
    blocks = xz_blocks(args.payload)
    tar_size = sum(block["uncompressed"] for block in blocks)
    payload_size = os.path.getsize(args.payload)
    exe_size = os.path.getsize(args.exe)

    _, table_size = certificate_table(args.exe)
    if args.signed and not table_size:
        sys.exit(f"build_report: {args.exe} should be signed but carries no signature")
    signature = {"signed": bool(table_size)}
    if table_size:
        try:
            signer = authenticode.signature_of(args.exe)
        except ValueError as e:
            sys.exit(f"build_report: cannot read who signed {args.exe}: {e}")
        signature.update({"signer": signer["subject"], "issuer": signer["issuer"], "sha256": signer["sha256"],
                          "sha1": signer["sha1"], "not_after": signer["not_after"],
                          "timestamp": signer["timestamp"] is not None})
        if signer["timestamp"]:
            signature.update({"timestamp_authority": signer["timestamp"]["authority"],
                              "timestamp_time": signer["timestamp"]["time"]})

    version, fallback = version_label(args.pack_tool, args.manifest)

    report = {
        "exe": os.path.abspath(args.exe),
        "exe_size": exe_size,
        "exe_sha256": sha256(args.exe),
        "application": {"name": args.app_name, "executable": args.app_executable, "folder": args.app_folder},
        "manifest": {"path": os.path.abspath(args.manifest), "version": version, "version_is_fallback": fallback},
        "release": {"path": os.path.abspath(args.input), "kind": "folder" if is_folder else "archive"},
        "files": files,
        "unpacked_size": unpacked,
        "payload": {
            "path": os.path.abspath(args.payload),
            "sha256": sha256(args.payload),
            "size": payload_size,
            "tar_size": tar_size,
            "ratio": round(payload_size / tar_size, 4) if tar_size else 0,
            "blocks": blocks,
        },
        "signature": signature,
    }
    if args.notices:
        report["third_party"] = {
            "notices": {"path": os.path.abspath(args.notices), "sha256": sha256(args.notices)},
            "sbom": {"path": os.path.abspath(args.sbom), "sha256": sha256(args.sbom)},
        }
    sizes = None
    if args.map:
        sizes = size_table.exe_figures(args.map, args.exe)
        # Largest first; a name breaks a tie, so that the same link gives the same bytes.
        ordered = sorted(sizes["components"].items(), key=lambda item: (-item[1], item[0]))
        report["size_by_component"] = dict(ordered)
        report["size_less_payload"] = sizes["overhead"]
    temporary = args.report + ".partial"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(report, f, indent=2)
        f.write("\n")
    os.replace(temporary, args.report)

    largest = [(name, size) for name, size in report.get("size_by_component", {}).items()
               if name != "payload (application release)"]
    signer_lines = ""
    if table_size:
        signed = f"signed by {signature['signer']}, " + ("timestamped" if signature["timestamp"] else "no timestamp")
        signer_lines = (f"  signer:  {signature['signer']}, issued by {signature['issuer']}, valid until "
                        f"{signature['not_after']}\n"
                        f"           SHA-256 {authenticode.colon_hex(signature['sha256'])}\n")
        if signature["timestamp"]:
            signer_lines += f"  stamped: {signature['timestamp_time']} by {signature['timestamp_authority']}\n"
        else:
            signer_lines += "  stamped: no timestamp: the signature is trusted only until the certificate expires\n"
    else:
        signed = "not signed"
    name = os.path.basename(args.exe)
    application = report["application"]
    print(f"{name}: {mib(exe_size)} ({exe_size} bytes), {signed}\n"
          + signer_lines +
          f"  app:     {application['name']} ({application['executable']}, folder {application['folder']}), "
          f"version {version}{' (the fallback)' if fallback else ''} from {report['manifest']['path']}\n"
          f"  release: {report['release']['path']} ({report['release']['kind']}), "
          f"{files} files, {mib(unpacked)} unpacked\n"
          f"  payload: {mib(payload_size)}, {100 * report['payload']['ratio']:.1f}% of the "
          f"{mib(tar_size)} tar, {block_layout(blocks)}\n"
          f"  sha256:  exe {report['exe_sha256']}, payload {report['payload']['sha256']}\n"
          + (f"  notices: {report['third_party']['notices']['path']} (sha256 {report['third_party']['notices']['sha256']})\n"
             f"  sbom:    {report['third_party']['sbom']['path']} (sha256 {report['third_party']['sbom']['sha256']})\n"
             if args.notices else "")
          + (f"  size:    {mib(sizes['overhead'])} besides the payload; largest: "
             + ", ".join(f"{name} {mib(size)}" for name, size in largest[:3]) + "\n" if sizes else "")
          + f"  report:  {os.path.abspath(args.report)}")


if __name__ == "__main__":
    main()
