#!/usr/bin/env python3
"""The build report against what other tools read from the same files: GNU tar lists the files,
xz --robot --list the blocks. First the report the build kept beside ventrel-setup.exe, then
small payloads of one and of several blocks, from a folder and from an archive.

usage: build_report_test.py REPORT_SCRIPT [BUILT_REPORT]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPORT_SCRIPT = sys.argv[1]
BUILT_REPORT = sys.argv[2] if len(sys.argv) > 2 else None


def tar_files(payload):
    """(count, total size) of the regular files in a .tar.xz, as GNU tar lists them."""
    listing = subprocess.run(["tar", "-tvJf", payload, "--numeric-owner"], check=True, capture_output=True,
                             text=True).stdout
    sizes = [int(line.split()[2]) for line in listing.splitlines() if line.startswith("-")]
    return len(sizes), sum(sizes)


def xz_blocks(payload):
    listing = subprocess.run(["xz", "--robot", "--list", "-vv", payload], check=True, capture_output=True,
                             text=True).stdout
    blocks = [line.split("\t") for line in listing.splitlines() if line.startswith("block\t")]
    # block, stream, number in stream, number in file, offsets, compressed size, uncompressed size, ...
    return [{"compressed": int(b[6]), "uncompressed": int(b[7])} for b in blocks]


class ReportCase:
    def check(self, report, exe, payload, input_path, kind):
        self.assertEqual(report["exe_size"], os.path.getsize(exe))
        self.assertEqual(report["release"], {"path": os.path.abspath(input_path), "kind": kind})
        self.assertEqual((report["files"], report["unpacked_size"]), tar_files(payload))
        blocks = xz_blocks(payload)
        self.assertEqual(report["payload"]["blocks"], blocks)
        self.assertEqual(report["payload"]["size"], os.path.getsize(payload))
        tar_size = sum(block["uncompressed"] for block in blocks)
        self.assertEqual(report["payload"]["tar_size"], tar_size)
        self.assertAlmostEqual(report["payload"]["ratio"], os.path.getsize(payload) / tar_size, places=4)


@unittest.skipUnless(BUILT_REPORT, "no built report given")
class BuiltReportTest(ReportCase, unittest.TestCase):
    def test_report_beside_the_exe_matches_the_exe_and_its_payload(self):
        with open(BUILT_REPORT, encoding="utf-8") as f:
            report = json.load(f)
        self.check(report, report["exe"], report["payload"]["path"], report["release"]["path"],
                   report["release"]["kind"])
        self.assertEqual(os.path.dirname(report["exe"]), os.path.dirname(os.path.abspath(BUILT_REPORT)))
        self.assertGreater(report["files"], 0)
        self.assertIn("signed", report["signature"])


class FixtureReportTest(ReportCase, unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.release = os.path.join(self.dir, "Release")
        os.makedirs(os.path.join(self.release, "data", "deep"))
        files = {"quillo.exe": 70000, "data/a.bin": 1, "data/deep/b.txt": 20000, "empty": 0}
        for index, (name, size) in enumerate(files.items()):
            with open(os.path.join(self.release, name), "wb") as f:
                f.write(os.urandom(size // 2) + bytes([index]) * (size - size // 2))
        self.exe = os.path.join(self.dir, "ventrel-setup.exe")
        # Enough of a PE file for the report: headers with an empty certificate table.
        header = bytearray(4096)
        header[0:2] = b"MZ"
        header[0x3C:0x40] = (0x80).to_bytes(4, "little")
        header[0x80:0x84] = b"PE\0\0"
        header[0x80 + 24:0x80 + 26] = (0x20B).to_bytes(2, "little")
        with open(self.exe, "wb") as f:
            f.write(header)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def payload(self, *xz_options):
        tar = os.path.join(self.dir, "payload.tar")
        subprocess.run(["tar", "-cf", tar, "-C", self.dir, "--sort=name", "Release"], check=True)
        subprocess.run(["xz", "-f", "-T1", *xz_options, tar], check=True)
        return tar + ".xz"

    def report(self, input_path, payload):
        path = os.path.join(self.dir, "ventrel-setup.report.json")
        printed = subprocess.run([sys.executable, REPORT_SCRIPT, "--unsigned", "--input", input_path, "--payload",
                                  payload, "--exe", self.exe, "--report", path],
                                 check=True, capture_output=True, text=True).stdout
        with open(path, encoding="utf-8") as f:
            return json.load(f), printed

    def test_cases(self):
        cases = [  # xz options, input is the folder, block layout as printed
            ([], True, "1 block"),
            (["--block-size=16KiB"], True, "7 blocks of 16.0 KiB (last 4.0 KiB)"),
            (["--block-size=16KiB"], False, "7 blocks of 16.0 KiB (last 4.0 KiB)"),
            (["--block-list=40KiB,8KiB,100KiB"], False, "3 blocks"),
        ]
        for options, from_folder, layout in cases:
            with self.subTest(options=options, from_folder=from_folder):
                payload = self.payload(*options)
                input_path = self.release if from_folder else payload
                report, printed = self.report(input_path, payload)
                self.check(report, self.exe, payload, input_path, "folder" if from_folder else "archive")
                self.assertEqual(report["files"], 4)
                self.assertEqual(report["signature"], {"signed": False})
                self.assertIn(f", {layout}\n", printed)
                self.assertIn("not signed", printed.splitlines()[0])

    def test_signed_flag_on_an_unsigned_exe_fails(self):
        payload = self.payload()
        result = subprocess.run([sys.executable, REPORT_SCRIPT, "--signed", "--input", payload, "--payload", payload,
                                 "--exe", self.exe, "--report", os.path.join(self.dir, "r.json")],
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("should be signed but carries no signature", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "r.json")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
