#!/usr/bin/env python3
"""The build's signing step (cmake/signing.cmake): signs a PE file with Authenticode, SHA-256, then
checks it before the build lets it out.

  sign.py [--osslsigncode PROGRAM] --plan PLAN.json EXE     signs EXE in place
  sign.py --check-command PLAN.json                         prints the program a sign command runs

PLAN is written by the configure step: {"way": "pkcs12" | "token" | "command", and for each way
its inputs: "pkcs12", "password_file" | "module", "key", "certs", "password_file" | "command";
"timestamp" and "ca" optional}. A file rather than arguments because a PKCS#11 URI holds
semicolons and a command line holds anything; no quoting layer of CMake, ninja or a shell stands
between what the release engineer wrote and what runs.

Three ways to sign, as companies hold their keys:
- a .p12: osslsigncode reads certificate and key from it;
- a key on a PKCS#11 token: osslsigncode through OpenSSL's PKCS#11 engine (Debian's
  libengine-pkcs11-openssl, found by its id), the certificate chain from a PEM file. Version 2.5 of
  osslsigncode, Debian 12's, gives an engine named by path the path as its id, which the engine
  refuses; by id both 2.5 and later versions load it.
- a sign command (a signing service's client, a signtool-style wrapper): split into words as a
  POSIX shell would, `{file}` in any word replaced by EXE's path, and run without a shell, so that
  nothing in it (`;`, `$(...)`, `|`) is ever interpreted. It signs EXE in place.

The password or PIN stays in its file: osslsigncode reads it itself (-readpass) and hands it to the
PKCS#12 parser or the engine in its own process, so it is on no command line and in no log.

Then, whichever way signed: EXE must still be a PE file holding the same headers and sections as
the one the build made (a signer adds a certificate table and changes the checksum, nothing else),
must carry a signature that `osslsigncode verify` accepts against the roots given (else the
system's), and a timestamp that verifies the same way, which must be there when one was asked for.
Any failure removes EXE, so no unsigned or unchecked file is left where the signed one belongs and
the next build links and signs again.
"""
import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys


class SigningFailed(Exception):
    pass


# --- the PE file ---------------------------------------------------------------------------------

def pe_layout(path):
    """What signing must leave as it was: a digest of the headers (less the checksum and the
    certificate table's entry) and of each section's raw data; and the certificate table's size.
    Raises ValueError when the file is not a whole PE file."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        def read_at(offset, length):
            if offset + length > size:
                raise ValueError("it ends inside its headers")
            f.seek(offset)
            return f.read(length)

        if size < 64 or read_at(0, 2) != b"MZ":
            raise ValueError("it does not begin with an MZ header")
        pe = struct.unpack("<I", read_at(0x3C, 4))[0]
        if read_at(pe, 4) != b"PE\0\0":
            raise ValueError("it has no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", read_at(pe + 6, 16))
        optional = pe + 24
        magic = struct.unpack("<H", read_at(optional, 2))[0]
        if magic not in (0x10B, 0x20B):
            raise ValueError(f"its optional header has the unknown magic {magic:#x}")
        checksum_at = optional + 64
        headers_size = struct.unpack("<I", read_at(optional + 60, 4))[0]
        directories = optional + (112 if magic == 0x20B else 96)
        directory_count = struct.unpack("<I", read_at(directories - 4, 4))[0]
        security_at = directories + 4 * 8
        table_offset, table_size = (0, 0)
        if directory_count > 4:
            table_offset, table_size = struct.unpack("<II", read_at(security_at, 8))

        headers = bytearray(read_at(0, headers_size))
        headers[checksum_at:checksum_at + 4] = bytes(4)
        if directory_count > 4:
            headers[security_at:security_at + 8] = bytes(8)
        layout = {"headers": hashlib.sha256(headers).hexdigest(), "sections": []}

        sections_end = headers_size
        table = optional + optional_size
        for index in range(sections):
            entry = read_at(table + 40 * index, 40)
            name = entry[:8].rstrip(b"\0").decode("latin-1")
            raw_size, raw_offset = struct.unpack_from("<II", entry, 16)
            if raw_size == 0:
                layout["sections"].append((name, None))
                continue
            if raw_offset + raw_size > size:
                raise ValueError(f"its section {name} ends past the end of the file")
            digest = hashlib.sha256()
            f.seek(raw_offset)
            left = raw_size
            while left:
                chunk = f.read(min(left, 1 << 20))
                digest.update(chunk)
                left -= len(chunk)
            layout["sections"].append((name, digest.hexdigest()))
            sections_end = max(sections_end, raw_offset + raw_size)
    if table_size and (table_offset < sections_end or table_offset + table_size > size):
        raise ValueError("its certificate table lies outside the file's end")
    layout["certificate_table"] = table_size
    return layout


def check_signed_pe(path, built, name, who):
    """Raises SigningFailed unless PATH is the PE file BUILT described, now with a certificate table."""
    try:
        layout = pe_layout(path)
    except (OSError, ValueError) as e:
        raise SigningFailed(f"{who} left {name} no longer a valid PE file ({e})")
    if layout["headers"] != built["headers"]:
        raise SigningFailed(f"{who} changed the headers of {name}, not only its signature")
    if layout["sections"] != built["sections"]:
        changed = [a[0] for a, b in zip(built["sections"], layout["sections"]) if a != b]
        what = f"its section {changed[0]}" if changed else "its sections"
        raise SigningFailed(f"{who} changed {what} of {name}, not only its signature")
    if not layout["certificate_table"]:
        raise SigningFailed(f"{who} left {name} without a signature")


# --- osslsigncode --------------------------------------------------------------------------------

def run_osslsigncode(osslsigncode, arguments):
    result = subprocess.run([osslsigncode, *arguments], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, errors="replace")
    return result.returncode, result.stdout + result.stderr


def first_line(text, pattern):
    match = re.search(pattern, text, re.IGNORECASE | re.MULTILINE)
    return match.group(0).strip() if match else None


def why_osslsigncode_failed(plan, output):
    if plan["way"] == "pkcs12" and re.search(r"wrong password|mac verify failure", output, re.IGNORECASE):
        return (f"the password in {plan['password_file']} does not open the certificate {plan['pkcs12']} "
                "(wrong password?)")
    if plan["way"] == "token":
        if "PIN incorrect" in output:
            return (f"the PIN in {plan['password_file']} does not open the key {plan['key']} on the token "
                    "(wrong PIN?)")
        if "PIN locked" in output:
            return "the token's PIN is locked (too many wrong PINs): unlock it with the token's own tools"
        if "private key was not found" in output or "object not found" in output:
            return f"no private key {plan['key']} on the tokens of {plan['module']}"
        if "consistency of a private key" in output:
            return f"no certificate in {plan['certs']} belongs to the key {plan['key']}"
    if plan.get("timestamp") and re.search(r"timestamping failed|HTTP failure|CURL failure", output):
        detail = first_line(output, r"^.*(HTTP|CURL) failure.*$")
        return f"no timestamp from {plan['timestamp']}" + (f" ({detail})" if detail else "")
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return "osslsigncode: " + " ".join(lines)


def sign_with_osslsigncode(osslsigncode, plan, exe, signed):
    arguments = ["sign"]
    if plan["way"] == "pkcs12":
        arguments += ["-pkcs12", plan["pkcs12"]]
    else:
        arguments += ["-pkcs11module", plan["module"], "-key", plan["key"], "-certs", plan["certs"]]
    arguments += ["-readpass", plan["password_file"], "-h", "sha256"]
    if plan.get("timestamp"):
        arguments += ["-ts", plan["timestamp"]]
    code, output = run_osslsigncode(osslsigncode, arguments + ["-in", exe, "-out", signed])
    if code != 0 or not os.path.isfile(signed):
        raise SigningFailed(why_osslsigncode_failed(plan, output))


def verify(osslsigncode, plan, path, name):
    """Raises SigningFailed unless the signature, and its timestamp if it has one, verify."""
    ca = plan.get("ca")
    roots = ca or "the system's roots"
    arguments = ["verify", "-in", path]
    if ca:
        arguments += ["-CAfile", ca, "-TSA-CAfile", ca]
    code, output = run_osslsigncode(osslsigncode, arguments)
    signatures = re.findall(r"^Signature verification: (\w+)", output, re.MULTILINE)
    if code != 0 or not signatures or any(state != "ok" for state in signatures):
        detail = first_line(output, r"(?<=Verify error: ).*$") or first_line(output, r"(?<=Error: ).*$")
        raise SigningFailed(f"the signature of {name} does not verify against {roots}" +
                            (f" ({detail})" if detail else ""))
    timestamps = re.findall(r"^Timestamp Server Signature verification: (\w+)", output, re.MULTILINE)
    if any(state != "ok" for state in timestamps):
        raise SigningFailed(f"the timestamp of {name} does not verify against {roots}")
    if plan.get("timestamp") and not timestamps:
        raise SigningFailed(f"the signature of {name} carries no timestamp from {plan['timestamp']}")


# --- a sign command ------------------------------------------------------------------------------

def command_words(plan):
    """The command's words, split as a POSIX shell splits them (quotes, backslashes; nothing
    expanded), and the program they run. Raises SigningFailed with what is wrong."""
    try:
        words = shlex.split(plan["command"], posix=True)
    except ValueError as e:
        raise SigningFailed(f"VENTREL_SIGN_COMMAND cannot be split into words as a shell would: {e}")
    if not words:
        raise SigningFailed("VENTREL_SIGN_COMMAND is empty")
    if not any("{file}" in word for word in words):
        raise SigningFailed("VENTREL_SIGN_COMMAND has no {file}, which stands for the exe to sign")
    program = shutil.which(words[0])
    if not program:
        raise SigningFailed(f"VENTREL_SIGN_COMMAND runs {words[0]}, which is not an executable program here")
    return words, program


def sign_with_command(plan, exe):
    words, program = command_words(plan)
    who = f"the sign command {words[0]}"
    try:
        result = subprocess.run([program] + [word.replace("{file}", exe) for word in words[1:]],
                                stdin=subprocess.DEVNULL)
    except OSError as e:
        raise SigningFailed(f"cannot run {who}: {e.strerror or e}")
    if result.returncode < 0:
        raise SigningFailed(f"{who} was ended by signal {-result.returncode}")
    if result.returncode != 0:
        raise SigningFailed(f"{who} exited with status {result.returncode}")
    return who


# --------------------------------------------------------------------------------------------------

def sign(osslsigncode, plan, exe):
    name = os.path.basename(exe)
    try:
        built = pe_layout(exe)
    except (OSError, ValueError) as e:
        raise SigningFailed(f"{name} as built is not a PE file ({e})")
    if plan["way"] == "command":
        who = sign_with_command(plan, exe)
        check_signed_pe(exe, built, name, who)
        verify(osslsigncode, plan, exe, name)
        return
    signed = exe + ".signing"
    sign_with_osslsigncode(osslsigncode, plan, exe, signed)
    check_signed_pe(signed, built, name, "osslsigncode")
    verify(osslsigncode, plan, signed, name)
    os.replace(signed, exe)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osslsigncode", default="osslsigncode")
    parser.add_argument("--plan")
    parser.add_argument("--check-command", metavar="PLAN")
    parser.add_argument("exe", nargs="?")
    args = parser.parse_args()

    if args.check_command:
        with open(args.check_command, encoding="utf-8") as f:
            plan = json.load(f)
        try:
            print(command_words(plan)[1])
        except SigningFailed as e:
            sys.exit(str(e))
        return
    if not args.plan or not args.exe:
        parser.error("--plan and EXE are needed")
    exe = os.path.abspath(args.exe)
    try:
        with open(args.plan, encoding="utf-8") as f:
            plan = json.load(f)
        sign(args.osslsigncode, plan, exe)
    except BaseException as e:
        for path in (exe, exe + ".signing"):
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
        if isinstance(e, SigningFailed):
            sys.exit(f"signing {os.path.basename(exe)} failed: {e}")
        raise


if __name__ == "__main__":
    main()
