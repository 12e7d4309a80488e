#!/usr/bin/env python3
"""The build report against what other tools read from the same files: GNU tar lists the files,
xz --robot --list the blocks, sha256sum the digests. First the report the build kept beside
ventrel-setup.exe (its names are the build's identity, VENTREL_APP_* set by ctest), then small
payloads of one and of several blocks, from a folder and from an archive; and the version label
the packer reads from manifests with the installer's own rule (`ventrel-pack --version-label`), which
the report and the configure step show.

usage: build_report_test.py REPORT_SCRIPT VENTREL_PACK [BUILT_REPORT]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPORT_SCRIPT, PACK_TOOL = sys.argv[1:3]
BUILT_REPORT = sys.argv[3] if len(sys.argv) > 3 else None


def version_label(manifest):
    """(label, whether it is the fallback), as the packer answers for a manifest of these bytes."""
    with tempfile.NamedTemporaryFile(suffix=".yaml") as f:
        f.write(manifest)
        f.flush()
        answer = subprocess.run([PACK_TOOL, "--version-label", f.name], check=True, capture_output=True).stdout
    lines = answer.split(b"\n")
    return lines[0].decode("utf-8"), lines[1:] == [b"fallback", b""]


def sha256sum(path):
    return subprocess.run(["sha256sum", "-b", path], check=True, capture_output=True, text=True).stdout.split()[0]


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
        self.assertEqual(report["exe_sha256"], sha256sum(exe))
        self.assertEqual(report["payload"]["sha256"], sha256sum(payload))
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
        self.assertEqual(report["application"], {"name": os.environ["VENTREL_APP_NAME"],
                                                 "executable": os.environ["VENTREL_APP_EXECUTABLE"],
                                                 "folder": os.environ["VENTREL_APP_FOLDER"]})
        with open(report["manifest"]["path"], "rb") as f:
            label, fallback = version_label(f.read())
        self.assertEqual((report["manifest"]["version"], report["manifest"]["version_is_fallback"]), (label, fallback))
        self.assertRegex(label, r"^v.")
        # The exe's bytes by component, from the map of its link: every byte given to one, none twice.
        sizes = report["size_by_component"]
        self.assertTrue(all(isinstance(size, int) and size >= 0 for size in sizes.values()), sizes)
        self.assertEqual(sum(sizes.values()), report["exe_size"])
        self.assertEqual(report["size_less_payload"], report["exe_size"] - sizes["payload (application release)"])
        self.assertGreaterEqual(sizes["payload (application release)"], report["payload"]["size"])
        for name in ("page files (brotli)", "liblzma", "brotli decoder", "third-party notices (resource)"):
            self.assertGreater(sizes.get(name, 0), 0, name)
        # Our layers one by one, or together when the link optimised them.
        self.assertGreater(sum(size for name, size in sizes.items() if name.startswith("ours: ")), 100000)
        self.assertFalse([name for name in sizes if name.startswith("other: ")], sizes)
        self.assertEqual(list(sizes.values()), sorted(sizes.values(), reverse=True))
        for kind in ("notices", "sbom"):
            path = report["third_party"][kind]["path"]
            self.assertEqual(os.path.dirname(path), os.path.dirname(report["exe"]))
            self.assertEqual(report["third_party"][kind]["sha256"], sha256sum(path))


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

    def names(self, manifest_text=b"name: orbi\nversion: 2.4.1+77\n"):
        manifest = os.path.join(self.dir, "pubspec.yaml")
        with open(manifest, "wb") as f:
            f.write(manifest_text)
        return ["--manifest", manifest, "--pack-tool", PACK_TOOL, "--app-name", "Orbi", "--app-executable", "lumen.exe", "--app-folder", "orbi"]

    def report(self, input_path, payload, manifest_text=b"name: orbi\nversion: 2.4.1+77\n"):
        path = os.path.join(self.dir, "ventrel-setup.report.json")
        printed = subprocess.run([sys.executable, REPORT_SCRIPT, "--unsigned", "--input", input_path, "--payload",
                                  payload, "--exe", self.exe, "--report", path, *self.names(manifest_text)],
                                 check=True, capture_output=True, text=True).stdout
        with open(path, encoding="utf-8") as f:
            return json.load(f), printed

    def test_what_will_ship(self):
        payload = self.payload()
        for manifest_text, version, fallback in [(b"name: orbi\nversion: 2.4.1+77\n", "v2.4.1", False),
                                                 (b"name: orbi\n", "v0.1.0", True)]:
            with self.subTest(version=version):
                report, printed = self.report(self.release, payload, manifest_text)
                self.assertEqual(report["application"], {"name": "Orbi", "executable": "lumen.exe", "folder": "orbi"})
                self.assertEqual(report["manifest"], {"path": os.path.join(self.dir, "pubspec.yaml"), "version": version,
                                                      "version_is_fallback": fallback})
                self.assertIn(f"  app:     Orbi (lumen.exe, folder orbi), version {version}", printed)
                self.assertEqual(" (the fallback)" in printed, fallback)
                self.assertIn(f"  sha256:  exe {sha256sum(self.exe)}, payload {sha256sum(payload)}\n", printed)

    def test_version_label_is_read_as_the_installer_reads_it(self):
        # The installer's own cases (tests/core/version_label_test.cpp), through the packer.
        cases = [
            (b"name: quillo\nversion: 3.0.16+2204\n", "v3.0.16"),
            (b"name: quillo\r\nversion: 3.0.16+2204\r\n", "v3.0.16"),
            (b"version:   1.2.3  +45", "v1.2.3"),
            (b"name: quillo\n", "v0.1.0"),
            (b"", "v0.1.0"),
            (b"version:\nversion: +45\nversion: 2.0.0\n", "v2.0.0"),
            (b"deps:\n  version: 0.9.0\nversion: 1.0.0\n", "v0.9.0"),
            (b"Version: 1.0\nversion :1.0\nVERSION: 2\n", "v0.1.0"),
            ("\u3000version:\u00a04.5.6\u2003+7\n".encode(), "v4.5.6"),
            (b"\tversion: 7.0\t\r", "v7.0"),
            (b"version: 1.0\rversion: 2.0\n", "v1.0\rversion: 2.0"),
            (b"version: 1+2+3", "v1"),
            (b"version: 1.\xff\n", "v1.\ufffd"),
            (b'version: "4.2.0+17"\n', "v4.2.0"),
            (b"version: '4.2.0'\n", "v4.2.0"),
            (b"version: 4.2.0+17 # release\n", "v4.2.0"),
        ]
        for manifest, label in cases:
            with self.subTest(manifest=manifest):
                self.assertEqual(version_label(manifest), (label, label == "v0.1.0"))

    def test_version_label_of_a_missing_manifest(self):
        missing = os.path.join(self.dir, "missing.yaml")
        result = subprocess.run([PACK_TOOL, "--version-label", missing], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertIn(f"ventrel-pack: cannot open the manifest {missing}: No such file or directory", result.stderr)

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
                self.assertNotIn("size_by_component", report)  # no map given
                self.assertIn(f", {layout}\n", printed)
                self.assertIn("not signed", printed.splitlines()[0])

    def test_notices_and_sbom_are_named_with_their_digests(self):
        payload = self.payload()
        beside = {}
        for kind, text in (("notices", "brotli 1.0.9-2\n"), ("sbom", "{}\n")):
            beside[kind] = os.path.join(self.dir, f"ventrel-setup.{kind}")
            with open(beside[kind], "w") as f:
                f.write(text)
        path = os.path.join(self.dir, "ventrel-setup.report.json")
        printed = subprocess.run([sys.executable, REPORT_SCRIPT, "--unsigned", "--input", payload, "--payload", payload,
                                  "--exe", self.exe, "--report", path, *self.names(), "--notices", beside["notices"],
                                  "--sbom", beside["sbom"]], check=True, capture_output=True, text=True).stdout
        with open(path, encoding="utf-8") as f:
            report = json.load(f)
        for kind, label in (("notices", "notices: "), ("sbom", "sbom:    ")):
            digest = sha256sum(beside[kind])
            self.assertEqual(report["third_party"][kind], {"path": beside[kind], "sha256": digest})
            self.assertIn(f"  {label}{beside[kind]} (sha256 {digest})\n", printed)

    def test_signed_flag_on_an_unsigned_exe_fails(self):
        payload = self.payload()
        result = subprocess.run([sys.executable, REPORT_SCRIPT, "--signed", "--input", payload, "--payload", payload,
                                 "--exe", self.exe, "--report", os.path.join(self.dir, "r.json"), *self.names()],
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("should be signed but carries no signature", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "r.json")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
