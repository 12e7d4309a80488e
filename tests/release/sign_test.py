#!/usr/bin/env python3
"""The signing step's own checks (cmake/sign.py), case by case, without a build:
  - the key's PKCS#11 URI read as RFC 7512 writes it: a PIN attribute refused wherever it stands
    (first, in the middle, last, in the query) and however it is percent-encoded, the refusal never
    quoting the PIN; percent-encoded names and values read as what they encode;
  - the signed exe compared byte for byte with the linked one: only a certificate table at the end
    (with the zero bytes that align it), the checksum and the table's directory entry may differ;
    bytes appended before the signature, written into a gap between sections, changed in a section,
    the headers or the overlay, or left after the signature are each refused, naming where.

usage: sign_test.py CMAKE_DIR
"""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, sys.argv.pop(1))
import sign  # noqa: E402

SECRET = "s3cr3t-PIN-4711"


class KeyUriTest(unittest.TestCase):
    def test_pin_refused_wherever_it_stands(self):
        cases = [  # URI, where the refusal says the PIN stands
            (f"pkcs11:pin-value={SECRET};token=T;object=K;type=private", "the 1st attribute of its path is pin-value"),
            (f"pkcs11:token=T;pin-value={SECRET};object=K", "the 2nd attribute of its path is pin-value"),
            (f"pkcs11:token=T;object=K;type=private;pin-value={SECRET}", "the 4th attribute of its path is pin-value"),
            (f"pkcs11:token=T;object=K?pin-value={SECRET}", "the 1st attribute of its query is pin-value"),
            (f"pkcs11:token=T?module-path=/usr/lib/x.so&pin-source=file:/run/{SECRET}",
             "the 2nd attribute of its query is pin-source"),
            (f"pkcs11:token=T;pin%2Dvalue={SECRET}", "the 2nd attribute of its path is pin-value"),
            (f"pkcs11:token=T;PIN%2dVALUE={SECRET}", "the 2nd attribute of its path is pin-value"),
            (f"pkcs11:%70%69%6E%2D%76%61%6C%75%65={SECRET}", "the 1st attribute of its path is pin-value"),
            (f"pkcs11:object=K?pin-value=%{SECRET.encode().hex()[:2]}{SECRET[1:]}", "the 1st attribute of its query is pin-value"),
            (f"pkcs11:token=T;;pin-value={SECRET};", "the 3rd attribute of its path is pin-value"),
        ]
        for uri, where in cases:
            with self.subTest(uri=uri):
                with self.assertRaises(sign.SigningFailed) as refused:
                    sign.check_key(uri)
                message = str(refused.exception)
                self.assertTrue(message.startswith("VENTREL_SIGN_KEY holds the PIN (pin-value or pin-source): " + where),
                                message)
                self.assertIn("give it in VENTREL_SIGN_PASSWORD_FILE", message)
                self.assertNotIn(SECRET, message)
                self.assertNotIn(SECRET[1:], message)

    def test_uris_without_a_pin_pass_read_as_they_encode(self):
        cases = [  # URI, its attributes as (name, value)
            ("pkcs11:token=ventrel%20test;object=code%20signing;type=private",
             [("token", b"ventrel test"), ("object", b"code signing"), ("type", b"private")]),
            # Inside a value, an encoded ';' and '=' are the value's: one attribute, no PIN.
            ("pkcs11:object=a%3Bpin-value%3D1", [("object", b"a;pin-value=1")]),
            ("pkcs11:token=T;id=%01%02?module-name=softhsm2", [("token", b"T"), ("id", b"\x01\x02"),
                                                                ("module-name", b"softhsm2")]),
            ("pkcs11:token=T;object=K;", [("token", b"T"), ("object", b"K")]),
        ]
        for uri, attributes in cases:
            with self.subTest(uri=uri):
                sign.check_key(uri)
                self.assertEqual([(name, value) for _, name, value in sign.pkcs11_uri_attributes(uri)], attributes)

    def test_what_is_no_pkcs11_uri_is_refused_without_quoting_it(self):
        cases = [
            (f"token=T;pin-value={SECRET}", "VENTREL_SIGN_KEY is not a PKCS#11 URI: it begins with pkcs11:"),
            (f"PKCS11:token=T;object={SECRET}", "VENTREL_SIGN_KEY is not a PKCS#11 URI: it begins with pkcs11:"),
            (f"pkcs11:token=T;{SECRET}", "the 2nd attribute of its path is not name=value"),
            (f"pkcs11:token=T?={SECRET}", "the 1st attribute of its query is not name=value"),
            (f"pkcs11:token=T;object={SECRET}%zz", "the 2nd attribute of its path has a % that two hex digits do not follow"),
            (f"pkcs11:token=T;object={SECRET}%4", "the 2nd attribute of its path has a % that two hex digits do not follow"),
        ]
        for uri, says in cases:
            with self.subTest(uri=uri):
                with self.assertRaises(sign.SigningFailed) as refused:
                    sign.check_key(uri)
                self.assertIn(says, str(refused.exception))
                self.assertNotIn(SECRET, str(refused.exception))


# --- the byte comparison -------------------------------------------------------------------------

HEADERS_SIZE = 0x200


def pe_file(sections, gap=0x40, overlay=b""):
    """A small PE32+ file: headers of HEADERS_SIZE bytes, then each (name, data) section's raw data,
    `gap` zero bytes between two sections (a gap that no section covers), then the overlay."""
    optional_size = 112 + 16 * 8
    headers = bytearray(HEADERS_SIZE)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x8664, len(sections), 0x5EED, 0, 0, optional_size, 0x22)
    optional = 0x58
    struct.pack_into("<H", headers, optional, 0x20B)
    struct.pack_into("<I", headers, optional + 60, HEADERS_SIZE)
    struct.pack_into("<I", headers, optional + 64, 0x1234)  # the checksum
    struct.pack_into("<I", headers, optional + 108, 16)  # data directories
    body, offset = bytearray(), HEADERS_SIZE
    table = optional + optional_size
    for index, (name, data) in enumerate(sections):
        entry = name.encode().ljust(8, b"\0") + struct.pack("<IIII", len(data), 0x1000 * (index + 1), len(data), offset)
        headers[table + 40 * index:table + 40 * index + 24] = entry
        body += data + bytes(gap)
        offset += len(data) + gap
    return bytes(headers) + bytes(body[:-gap] if gap else body) + overlay


def with_signature(linked, before=b"", table=b"\x30\x03\x02\x01\x01", after=b""):
    """LINKED as a signer leaves it: `before`, zero bytes up to 8-byte alignment, a certificate
    table holding `table`, then `after`; the checksum and the table's directory entry set."""
    signed = bytearray(linked + before)
    signed += bytes(-len(signed) % 8)
    entry = struct.pack("<IHH", 8 + len(table), 0x0200, 0x0002) + table
    entry += bytes(-len(entry) % 8)
    optional = 0x58
    struct.pack_into("<I", signed, optional + 64, 0xCAFE)
    struct.pack_into("<II", signed, optional + 112 + 4 * 8, len(signed), len(entry))
    return bytes(signed + entry + after)


def patched(data, offset, replacement):
    return data[:offset] + replacement + data[offset + len(replacement):]


class ByteComparisonTest(unittest.TestCase):
    def test_only_the_signature_may_differ(self):
        text, data = b"\x90" * 0x300, b"D" * 0x105
        linked = pe_file([(".text", text), (".data", data)])
        with_overlay = pe_file([(".text", text), (".data", data)], overlay=b"payload after the sections")
        gap_at = HEADERS_SIZE + len(text)  # between .text and .data
        data_at = gap_at + 0x40
        cases = [  # name, linked, signed, what the refusal says (None: passes)
            ("only the signature", linked, with_signature(linked), None),
            ("the overlay kept", with_overlay, with_signature(with_overlay), None),
            ("appended", linked, with_signature(linked, before=b"x" * 122),
             "the signer added 122 bytes to x.exe after what was linked (before its signature)"),
            # Zero bytes past those that align the table: all of them are named.
            ("appended zeros", linked, with_signature(linked, before=bytes(13)),
             f"the signer added {13 + -(len(linked) + 13) % 8} bytes to x.exe"),
            ("inserted in a gap", linked, with_signature(patched(linked, gap_at + 8, b"hidden")),
             f"the signer changed x.exe at byte {gap_at + 8} (between its sections), not only its signature"),
            ("changed in a section", linked, with_signature(patched(linked, data_at + 0x100, b"E")),
             f"the signer changed x.exe at byte {data_at + 0x100} (in its section .data)"),
            ("changed in the headers", linked, with_signature(patched(linked, 0x48, b"\x00\x00")),
             "the signer changed x.exe at byte 72 (in its headers)"),
            ("changed in the overlay", with_overlay, with_signature(patched(with_overlay, len(with_overlay) - 3, b"X")),
             f"the signer changed x.exe at byte {len(with_overlay) - 3} (after its last section)"),
            ("after the signature", linked, with_signature(linked, after=b"tail!"),
             "the signer left 5 bytes after the signature of x.exe"),
            ("no signature", linked, linked, "the signer left x.exe without a signature"),
            ("cut short", linked, linked[:data_at + 0x80],
             "the signer left x.exe no longer a valid PE file (its section .data ends past the end of the file)"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            built, signed = os.path.join(folder, "linked.exe"), os.path.join(folder, "signed.exe")
            for name, linked_bytes, signed_bytes, says in cases:
                with self.subTest(name):
                    with open(built, "wb") as f:
                        f.write(linked_bytes)
                    with open(signed, "wb") as f:
                        f.write(signed_bytes)
                    if says is None:
                        sign.check_signed_pe(signed, built, "x.exe", "the signer")
                        continue
                    with self.assertRaises(sign.SigningFailed) as refused:
                        sign.check_signed_pe(signed, built, "x.exe", "the signer")
                    self.assertTrue(str(refused.exception).startswith(says), str(refused.exception))


if __name__ == "__main__":
    unittest.main(verbosity=1)
