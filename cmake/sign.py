#!/usr/bin/env python3
"""The build's signing step (cmake/signing.cmake): signs a copy of the linked PE file with
Authenticode, SHA-256, checks it, and only then puts it where the signed exe belongs.

  sign.py [--osslsigncode PROGRAM] --plan PLAN.json --linked LINKED EXE
                                      signs LINKED into EXE
  sign.py --check-command PLAN.json   prints the program a sign command runs
  sign.py --check-key                 checks the PKCS#11 URI in the environment variable
                                      VENTREL_SIGN_KEY_TO_CHECK (never on a command line)

PLAN is written by the configure step: {"way": "pkcs12" | "token" | "command", and for each way
its inputs: "pkcs12", "password_file" | "module", "key", "certs", "password_file" | "command";
"timestamp", "ca" and "fingerprint" optional}. A file rather than arguments because a PKCS#11 URI
holds semicolons and a command line holds anything; no quoting layer of CMake, ninja or a shell
stands between what the release engineer wrote and what runs.

Three ways to sign, as companies hold their keys:
- a .p12: osslsigncode reads certificate and key from it;
- a key on a PKCS#11 token: osslsigncode through OpenSSL's PKCS#11 engine (Debian's
  libengine-pkcs11-openssl, found by its id), the certificate chain from a PEM file. Version 2.5 of
  osslsigncode, Debian 12's, gives an engine named by path the path as its id, which the engine
  refuses; by id both 2.5 and later versions load it. The key's URI is read as RFC 7512 writes it
  and refused when any attribute holds the PIN (pin-value, pin-source), wherever it stands and
  however it is percent-encoded: the URI is on osslsigncode's command line, in the configure's
  output and in the CMake cache.
- a sign command (a signing service's client, a signtool-style wrapper): split into words as a
  POSIX shell would, `{file}` in any word replaced by the copy's path, and run without a shell, so
  that nothing in it (`;`, `$(...)`, `|`) is ever interpreted. It signs the copy in place.

The password or PIN: the first line of its file, read here and handed to osslsigncode through a
pipe (-readpass /dev/fd/N), which only this user's processes can open; osslsigncode gives it to the
PKCS#12 parser or the engine in its own process. So it is on no command line and in no log, and
no other file holds it.

Then, whichever way signed, the copy must be byte for byte the linked file but for the PE
checksum, the certificate table's directory entry and the certificate table itself at the end
(after at most 7 zero bytes that align it); it must carry a signature that `osslsigncode verify`
accepts against the roots given (else the system's), and a timestamp that verifies the same way,
which must be there when one was asked for; and when a fingerprint was given, the signer's
certificate must be that one. Only then is the copy renamed over EXE: a build stopped at any
point (Ctrl-C, a cancelled CI job, a failure) leaves no unsigned or unchecked file where the
signed one belongs, and the next build signs again. A failure also removes EXE and the copy.
"""
import argparse
import json
import os
import re
import shlex
import shutil
import stat
import string
import struct
import subprocess
import sys

import authenticode


class SigningFailed(Exception):
    pass


# --- the key's PKCS#11 URI -------------------------------------------------------------------------

PIN_ATTRIBUTES = ("pin-value", "pin-source")


def percent_decoded(text, where):
    decoded, at = bytearray(), 0
    while at < len(text):
        if text[at] == "%":
            digits = text[at + 1:at + 3]
            if len(digits) != 2 or any(digit not in string.hexdigits for digit in digits):
                raise SigningFailed(f"VENTREL_SIGN_KEY is not a PKCS#11 URI as RFC 7512 writes one: {where} "
                                    "has a % that two hex digits do not follow")
            decoded.append(int(digits, 16))
            at += 3
        else:
            decoded += text[at].encode("utf-8")
            at += 1
    return bytes(decoded)


def ordinal(number):
    return {1: "1st", 2: "2nd", 3: "3rd"}.get(number, f"{number}th")


def pkcs11_uri_attributes(uri):
    """The attributes of a PKCS#11 URI as RFC 7512 writes them: [(where, name, value)], the path's
    split at ';' and the query's (after '?') at '&', names and values percent-decoded (the name
    lower-cased, the value bytes). Raises SigningFailed, whose text never holds a value."""
    if not uri.startswith("pkcs11:"):
        raise SigningFailed("VENTREL_SIGN_KEY is not a PKCS#11 URI: it begins with pkcs11: "
                            "(pkcs11:token=...;object=...;type=private)")
    path, _, query = uri[len("pkcs11:"):].partition("?")
    found = []
    for part, text, separator in (("path", path, ";"), ("query", query, "&")):
        for number, item in enumerate(text.split(separator) if text else [], 1):
            if not item:
                continue  # a stray separator, as in "token=T;"
            where = f"the {ordinal(number)} attribute of its {part}"
            name, equals, value = item.partition("=")
            if not equals or not name:
                raise SigningFailed(f"VENTREL_SIGN_KEY is not a PKCS#11 URI as RFC 7512 writes one: {where} "
                                    "is not name=value")
            name = percent_decoded(name, where).decode("utf-8", "replace").lower()
            found.append((where, name, percent_decoded(value, where)))
    return found


def check_key(uri):
    """Raises SigningFailed when the URI is no PKCS#11 URI or holds the PIN; never quotes a value."""
    for where, name, _ in pkcs11_uri_attributes(uri):
        if name in PIN_ATTRIBUTES:
            raise SigningFailed(f"VENTREL_SIGN_KEY holds the PIN (pin-value or pin-source): {where} is {name}. "
                                "Leave the PIN out of the URI and give it in VENTREL_SIGN_PASSWORD_FILE")


# --- the PE file ---------------------------------------------------------------------------------

def pe_layout(data):
    """Where things lie in a PE file's bytes: the checksum's offset, the certificate table's
    directory entry's offset (None without one), the headers' size, each section (name, offset,
    size), where the sections end, and the certificate table (offset, size). Raises ValueError when
    the bytes are not a whole PE file."""
    size = len(data)

    def read_at(offset, length):
        if offset + length > size:
            raise ValueError("it ends inside its headers")
        return data[offset:offset + length]

    if size < 64 or read_at(0, 2) != b"MZ":
        raise ValueError("it does not begin with an MZ header")
    pe = struct.unpack("<I", read_at(0x3C, 4))[0]
    if read_at(pe, 4) != b"PE\0\0":
        raise ValueError("it has no PE header")
    section_count, optional_size = struct.unpack_from("<H12xH", read_at(pe + 6, 16))
    optional = pe + 24
    magic = struct.unpack("<H", read_at(optional, 2))[0]
    if magic not in (0x10B, 0x20B):
        raise ValueError(f"its optional header has the unknown magic {magic:#x}")
    layout = {"checksum_at": optional + 64, "security_at": None,
              "headers_size": struct.unpack("<I", read_at(optional + 60, 4))[0], "sections": []}
    directories = optional + (112 if magic == 0x20B else 96)
    table_offset, table_size = 0, 0
    if struct.unpack("<I", read_at(directories - 4, 4))[0] > 4:
        layout["security_at"] = directories + 4 * 8
        table_offset, table_size = struct.unpack("<II", read_at(layout["security_at"], 8))
    read_at(0, layout["headers_size"])

    sections_end = layout["headers_size"]
    table = optional + optional_size
    for index in range(section_count):
        entry = read_at(table + 40 * index, 40)
        name = entry[:8].rstrip(b"\0").decode("latin-1")
        raw_size, raw_offset = struct.unpack_from("<II", entry, 16)
        if raw_size and raw_offset + raw_size > size:
            raise ValueError(f"its section {name} ends past the end of the file")
        layout["sections"].append((name, raw_offset, raw_size))
        if raw_size:
            sections_end = max(sections_end, raw_offset + raw_size)
    if table_size and (table_offset < sections_end or table_offset + table_size > size):
        raise ValueError("its certificate table lies outside the file's end")
    layout["sections_end"] = sections_end
    layout["table"] = (table_offset, table_size)
    return layout


def region(layout, offset):
    """What of a PE file lies at `offset`, for a message."""
    if offset < layout["headers_size"]:
        return "in its headers"
    for name, start, size in layout["sections"]:
        if start <= offset < start + size:
            return f"in its section {name}"
    if offset >= layout["sections_end"]:
        return "after its last section"
    return "between its sections"


def first_difference(a, b, skip):
    """The first offset at which the equally long a and b differ outside the ranges of `skip`
    ([(offset, length)]), or None."""
    a, b = bytearray(a), bytearray(b)
    for offset, length in skip:
        a[offset:offset + length] = bytes(length)
        b[offset:offset + length] = bytes(length)
    if a == b:
        return None
    step = 1 << 16
    for start in range(0, len(a), step):
        if a[start:start + step] != b[start:start + step]:
            return next(i for i in range(start, min(start + step, len(a))) if a[i] != b[i])
    return None


def check_signed_pe(signed_path, built_path, name, who):
    """Raises SigningFailed unless the file at SIGNED_PATH is the PE file at BUILT_PATH byte for
    byte, with a certificate table added at its end (and the checksum and the table's directory
    entry changed) and nothing else."""
    with open(built_path, "rb") as f:
        built = f.read()
    with open(signed_path, "rb") as f:
        signed = f.read()
    built_layout = pe_layout(built)
    try:
        layout = pe_layout(signed)
    except ValueError as e:
        raise SigningFailed(f"{who} left {name} no longer a valid PE file ({e})")
    table_offset, table_size = layout["table"]
    if not table_size:
        raise SigningFailed(f"{who} left {name} without a signature")
    # What was linked: all of it, or what lies before a signature it already had.
    content_end = built_layout["table"][0] if built_layout["table"][1] else len(built)
    if table_offset + table_size != len(signed):
        raise SigningFailed(f"{who} left {len(signed) - table_offset - table_size} bytes after the signature of "
                            f"{name}, where nothing may follow it")
    if table_offset < content_end:
        raise SigningFailed(f"{who} put the signature of {name} over {content_end - table_offset} bytes of what was "
                            "linked")
    # Zero bytes that align the table are all a signer adds before it.
    added = signed[content_end:table_offset]
    if len(added) >= 8 or added.strip(b"\0"):
        padding = len(added) - len(added.rstrip(b"\0"))
        count = len(added) - padding if padding < 8 else len(added)
        raise SigningFailed(f"{who} added {count} bytes to {name} after what was linked (before its signature), "
                            "which its signature covers: not only its signature")
    skip = [(built_layout["checksum_at"], 4)]
    if built_layout["security_at"] is not None:
        skip.append((built_layout["security_at"], 8))
    offset = first_difference(built[:content_end], signed[:content_end], skip)
    if offset is not None:
        raise SigningFailed(f"{who} changed {name} at byte {offset} ({region(built_layout, offset)}), "
                            "not only its signature")


# --- osslsigncode --------------------------------------------------------------------------------

def run_osslsigncode(osslsigncode, arguments, pass_fds=()):
    result = subprocess.run([osslsigncode, *arguments], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, errors="replace", pass_fds=pass_fds)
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


def password_pipe(path):
    """A pipe holding the first line of the file at PATH (the password or PIN), for osslsigncode's
    -readpass: its reading end's descriptor. Only this user's processes can open /dev/fd/N of it."""
    try:
        with open(path, "rb") as f:
            line = f.readline(4096)
    except OSError as e:
        raise SigningFailed(f"cannot read {path}: {e.strerror or e}")
    line = line.rstrip(b"\r\n")
    if len(line) >= 4000:
        raise SigningFailed(f"the first line of {path} is too long for a password or PIN")
    reading, writing = os.pipe()
    # Far below the pipe's buffer: written whole before osslsigncode starts.
    os.write(writing, line + b"\n")
    os.close(writing)
    return reading


def sign_with_osslsigncode(osslsigncode, plan, linked, signed):
    arguments = ["sign"]
    if plan["way"] == "pkcs12":
        arguments += ["-pkcs12", plan["pkcs12"]]
    else:
        arguments += ["-pkcs11module", plan["module"], "-key", plan["key"], "-certs", plan["certs"]]
    password = password_pipe(plan["password_file"])
    try:
        arguments += ["-readpass", f"/dev/fd/{password}", "-h", "sha256"]
        if plan.get("timestamp"):
            arguments += ["-ts", plan["timestamp"]]
        code, output = run_osslsigncode(osslsigncode, arguments + ["-in", linked, "-out", signed], pass_fds=(password,))
    finally:
        os.close(password)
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


def check_signer(plan, path, name):
    """Raises SigningFailed unless the signer's certificate can be read and, when the plan names a
    fingerprint (SHA-256, or a SHA-1 thumbprint), is that one."""
    try:
        signer = authenticode.signature_of(path)
    except (OSError, ValueError) as e:
        raise SigningFailed(f"cannot read who signed {name}: {e}")
    if signer is None:
        raise SigningFailed(f"{name} carries no signature")
    wanted = plan.get("fingerprint")
    if wanted:
        kind = "SHA-256" if len(wanted) == 64 else "SHA-1"
        actual = signer["sha256"] if len(wanted) == 64 else signer["sha1"]
        if actual != wanted:
            raise SigningFailed(f"{name} is signed by {signer['subject']} (issued by {signer['issuer']}; {kind} "
                                f"{authenticode.colon_hex(actual)}), not by the certificate VENTREL_SIGN_FINGERPRINT "
                                f"names ({kind} {authenticode.colon_hex(wanted)})")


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

def work_folder(exe):
    """Where the copy is signed: beside EXE (the same file system, so the rename is atomic), the
    copy keeping EXE's name, whose extension a signing service's client may go by."""
    return exe + ".signing"


def sign(osslsigncode, plan, linked, exe):
    name = os.path.basename(exe)
    try:
        with open(linked, "rb") as f:
            pe_layout(f.read())
    except (OSError, ValueError) as e:
        raise SigningFailed(f"{name} as built is not a PE file ({e})")
    work = work_folder(exe)
    shutil.rmtree(work, ignore_errors=True)  # left by a build that was stopped
    os.mkdir(work, 0o700)
    copy = os.path.join(work, name)
    if plan["way"] == "command":
        shutil.copyfile(linked, copy)
        who = sign_with_command(plan, copy)
    else:
        sign_with_osslsigncode(osslsigncode, plan, linked, copy)
        who = "osslsigncode"
    check_signed_pe(copy, linked, name, who)
    verify(osslsigncode, plan, copy, name)
    check_signer(plan, copy, name)
    # The copy was made without the linked file's permission bits (a sign command may write a new
    # file): an exe keeps the linker's.
    os.chmod(copy, stat.S_IMODE(os.stat(linked).st_mode))
    os.replace(copy, exe)
    shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osslsigncode", default="osslsigncode")
    parser.add_argument("--plan")
    parser.add_argument("--linked")
    parser.add_argument("--check-command", metavar="PLAN")
    parser.add_argument("--check-key", action="store_true")
    parser.add_argument("exe", nargs="?")
    args = parser.parse_args()

    if args.check_command or args.check_key:
        try:
            if args.check_key:
                check_key(os.environ.get("VENTREL_SIGN_KEY_TO_CHECK", ""))
            else:
                with open(args.check_command, encoding="utf-8") as f:
                    print(command_words(json.load(f))[1])
        except SigningFailed as e:
            sys.exit(str(e))
        return
    if not args.plan or not args.linked or not args.exe:
        parser.error("--plan, --linked and EXE are needed")
    exe = os.path.abspath(args.exe)
    try:
        with open(args.plan, encoding="utf-8") as f:
            plan = json.load(f)
        sign(args.osslsigncode, plan, os.path.abspath(args.linked), exe)
    except BaseException as e:
        shutil.rmtree(work_folder(exe), ignore_errors=True)
        try:
            os.remove(exe)
        except FileNotFoundError:
            pass
        if isinstance(e, SigningFailed):
            sys.exit(f"signing {os.path.basename(exe)} failed: {e}")
        raise


if __name__ == "__main__":
    main()
