#!/usr/bin/env python3
"""The third-party notices and the SBOM beside ventrel-setup.exe: the SBOM is valid CycloneDX 1.6
(the CycloneDX JavaScript library's validator), describes this exe and its payload and lists every
third-party archive the exe's own link took (read here from that link's map); the exe carries the
same notices, compressed, as a resource (pefile). Then the stops: a library added to the link that the
notices lack, a file no package owns, a package without a licence text or without a recorded
licence.

usage: third_party_test.py SCRIPT THIRD_PARTY_DIR EXE PAYLOAD REPORT VALIDATOR_DIR
  THIRD_PARTY_DIR the build's third-party folder (components.json, components.args, ventrel-setup.map)
"""
import argparse
import datetime
import hashlib
import importlib
import json
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import uuid

import pefile

SCRIPT, THIRD_PARTY, EXE, PAYLOAD, REPORT, VALIDATOR = sys.argv[1:7]
COMPONENTS = os.path.join(THIRD_PARTY, "components.json")
EXE_MAP = os.path.join(THIRD_PARTY, "ventrel-setup.map")
with open(os.path.join(THIRD_PARTY, "components.args"), encoding="utf-8") as f:
    COMMON = [line for line in f.read().splitlines() if line]
BUILD_DIR = COMMON[COMMON.index("--link-dir") + 1]
BESIDE = os.path.splitext(EXE)[0]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def validate(path):
    if not os.path.isdir(os.path.join(VALIDATOR, "node_modules", "@cyclonedx")):
        raise AssertionError(f"no CycloneDX library in {VALIDATOR}: run scripts/setup.sh")
    return subprocess.run(["node", os.path.join(VALIDATOR, "validate.mjs"), path], capture_output=True, text=True)


def map_archives(map_path):
    """Every archive and object file outside our own libraries that a linker map shows taken."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    members = text.split("Archive member included", 1)[1].split("\n\n", 2)[1]
    taken = {m.group(1) for m in re.finditer(r"^(\S[^\n(]*\.a)\(", members, re.M)}
    # Not the code link-time optimisation compiled during the link: it comes from the inputs listed.
    taken |= {line[5:] for line in text.splitlines()
              if line.startswith("LOAD ") and not line.endswith(".a") and not re.search(r"\.ltrans\d+\.ltrans\.o$", line)}
    ours = lambda path: not os.path.isabs(path) and not path.startswith("deps/")  # noqa: E731
    return {os.path.realpath(os.path.join(BUILD_DIR, path)) for path in taken if not ours(path)}


class BuiltTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(BESIDE + ".cdx.json", encoding="utf-8") as f:
            cls.sbom = json.load(f)
        with open(COMPONENTS, encoding="utf-8") as f:
            cls.listed = json.load(f)
        with open(REPORT, encoding="utf-8") as f:
            cls.report = json.load(f)

    def test_sbom_is_valid_cyclonedx(self):
        result = validate(BESIDE + ".cdx.json")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The validator does refuse: a hash that is no SHA-256, a component without a name, a
        # licence expression that is not SPDX.
        def no_digest(bom):
            bom["metadata"]["component"]["hashes"][0]["content"] = "not a digest"

        def no_name(bom):
            del bom["components"][0]["name"]

        def bad_expression(bom):
            bom["components"][0]["licenses"] = [{"expression": "MIT AND AND Orbi"}]

        for breaking, says in ((no_digest, "/metadata/component/hashes/0/content"), (no_name, "name"),
                               (bad_expression, 'licence expressions that are not SPDX')):
            with self.subTest(breaking=breaking.__name__), tempfile.NamedTemporaryFile("w", suffix=".cdx.json") as f:
                broken = json.loads(json.dumps(self.sbom))
                breaking(broken)
                json.dump(broken, f)
                f.flush()
                result = validate(f.name)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("not valid CycloneDX 1.6", result.stderr)
                self.assertIn(says, result.stderr)

    def test_sbom_describes_this_exe_and_its_payload(self):
        sbom = self.sbom
        installer = sbom["metadata"]["component"]
        self.assertEqual((installer["name"], installer["hashes"]), ("ventrel-setup", [{"alg": "SHA-256", "content": sha256(EXE)}]))
        self.assertRegex(installer["version"], r"^\d+\.\d+\.\d+$")
        payload = sbom["components"][-1]
        self.assertEqual((payload["name"], payload["version"], payload["hashes"]),
                         (os.environ["VENTREL_APP_NAME"], self.report["manifest"]["version"],
                          [{"alg": "SHA-256", "content": sha256(PAYLOAD)}]))
        epoch = self.listed["source_date_epoch"]
        self.assertEqual(sbom["metadata"]["timestamp"],
                         datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"))
        # The serial number is the content's: the same inputs, the same SBOM.
        serial = sbom["serialNumber"]
        content = dict(sbom, serialNumber="")
        text = json.dumps(content, indent=2, ensure_ascii=False)
        self.assertEqual(uuid.UUID(serial.removeprefix("urn:uuid:")).version, 5)
        self.assertEqual(serial, f"urn:uuid:{uuid.uuid5(uuid.UUID('0b0f3c1e-6c2a-4d3e-9a57-5f7e2c1d8a40'), text)}")
        for component in sbom["components"][:-1]:
            with self.subTest(component=component["name"]):
                version = urllib.parse.quote(component["version"], safe="~")
                self.assertEqual(component["purl"], f"pkg:deb/debian/{component['name']}@{version}?arch=source")
                self.assertRegex(component["hashes"][0]["content"], "^[0-9a-f]{64}$")
                self.assertEqual(len(component["licenses"]), 1)
        self.assertEqual(self.report["third_party"], {
            "notices": {"path": BESIDE + ".notices.txt", "sha256": sha256(BESIDE + ".notices.txt")},
            "sbom": {"path": BESIDE + ".cdx.json", "sha256": sha256(BESIDE + ".cdx.json")}})

    def test_components_are_what_the_exe_links(self):
        linked = {}
        for component in self.sbom["components"][:-1]:
            files = next(p["value"] for p in component["properties"] if p["name"] == "ventrel:linked")
            for name in files.split(", "):
                linked[os.path.basename(name)] = component["name"]
        taken = map_archives(EXE_MAP)
        self.assertGreater(len(taken), 10)
        missing = sorted(path for path in taken if os.path.basename(path) not in linked)
        self.assertEqual(missing, [], "taken by the exe's link but not in its SBOM")
        names = set(linked.values())
        # The toolchain's runtime and the libraries the issue of the release names.
        self.assertLessEqual({"brotli", "xz-utils", "nlohmann-json3", "gcc-mingw-w64", "mingw-w64"}, names)
        for archive in ("liblzma.a", "libbrotlidec-static.a", "libstdc++.a", "libgcc.a", "libmingwex.a", "libpthread.a"):
            self.assertIn(archive, linked)

    def test_exe_carries_the_notices(self):
        with open(BESIDE + ".notices.txt", "rb") as f:
            notices = f.read()
        pe = pefile.PE(EXE)
        rcdata = next(e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == pefile.RESOURCE_TYPE["RT_RCDATA"])
        entry = next(e for e in rcdata.directory.entries if e.name and str(e.name) == "THIRD_PARTY_NOTICES")
        data_entry = entry.directory.entries[0].data.struct
        # Carried as one .xz stream (the README's way to read it), whole and checked.
        carried = pe.get_data(data_entry.OffsetToData, data_entry.Size)
        self.assertEqual(lzma.decompress(carried, format=lzma.FORMAT_XZ), notices)
        self.assertLess(len(carried), len(notices) // 2)
        text = notices.decode("utf-8")
        for component in self.sbom["components"][:-1]:
            self.assertIn(f"\n{component['name']} {component['version']}\nLicence: ", text)
        # Full texts: the MIT permission notice, the GCC runtime exception and the GPL it refers to.
        for passage in ("Permission is hereby granted, free of charge", "GCC RUNTIME LIBRARY EXCEPTION",
                        "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007"):
            self.assertIn(passage, text)


class StopTest(unittest.TestCase):
    """What stops the build, on copies of the exe's own link map with one more archive in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def map_with(self, archive, lto_output=False):
        with open(EXE_MAP, encoding="utf-8") as f:
            text = f.read()
        if lto_output:  # as lto-wrapper leaves it among the inputs, where the link optimised our code
            text = text.replace("\nLOAD ", "\nLOAD /tmp/ccQ1w2e3.ltrans0.ltrans.o\nLOAD ", 1)
        head, rest = text.split("\n\n", 1)  # the heading line, then the list of members
        path = os.path.join(self.dir, "link.map")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"{head}\n\n{archive}(extra.o)\n                              main.o (extra)\n{rest}")
        return path

    def run_components(self, link_map, *extra):
        return subprocess.run([sys.executable, SCRIPT, "components", "--map", link_map, *COMMON, *extra],
                              capture_output=True, text=True)

    def test_the_exe_link_matches_its_components(self):
        result = self.run_components(EXE_MAP, "--check", COMPONENTS)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_link_time_optimised_code_is_judged_by_the_inputs_it_came_from(self):
        # What link-time optimisation compiled during the link is made of the link's inputs, each
        # listed and judged: it is no unowned file, and a third-party archive beside it still counts.
        path = os.path.join(self.dir, "lto.map")
        with open(EXE_MAP, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("\nLOAD ", "\nLOAD /tmp/ccQ1w2e3.ltrans0.ltrans.o\nLOAD ", 1))
        result = self.run_components(path, "--check", COMPONENTS)
        self.assertEqual(result.returncode, 0, result.stderr)
        result = self.run_components(self.map_with("/usr/lib/x86_64-linux-gnu/libgtest.a", lto_output=True),
                                     "--check", COMPONENTS)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("not in them [('googletest'", result.stderr)

    def test_header_only_library_in_a_tree_below_our_folder(self):
        # Sources unpacked inside the project (deps/src as a folder, not a link): the tree's
        # include folder is the tree's, not ours, and the same components come out either way.
        sys.path.insert(0, os.path.dirname(os.path.abspath(SCRIPT)))
        third_party = importlib.import_module("third_party")
        project = os.path.join(self.dir, "project")
        tree = os.path.join(project, "deps", "src", "orbi")
        os.makedirs(os.path.join(tree, "debian"))
        os.makedirs(os.path.join(tree, "include"))
        with open(os.path.join(tree, "debian", "changelog"), "w") as f:
            f.write("orbi (2.0-1) unstable; urgency=medium\n")
        link_map = os.path.join(self.dir, "link.map")
        with open(link_map, "w") as f:
            f.write(f"Archive member included to satisfy reference by file (symbol)\n\n"
                    f"Memory Configuration\n\nLOAD {project}/main.o\n")
        folders = os.path.join(self.dir, "include-dirs.txt")
        with open(folders, "w") as f:
            f.write(f"{project}\n{tree}/include\n")
        args = argparse.Namespace(map=link_map, link_dir=f"{project}/build", include_dirs=folders, ours=[project],
                                  deps_build=[], tree=[f"{project}/build/deps/orbi={tree}"])
        found = third_party.components(args)
        self.assertEqual([(c["name"], c["version"], c["linked"]) for c in found], [("orbi", "2.0-1", ["include"])])

    def test_stops(self):
        unowned = os.path.join(self.dir, "libunowned.a")
        tree = os.path.join(self.dir, "src", "orbi")
        os.makedirs(os.path.join(tree, "debian"))
        with open(os.path.join(tree, "debian", "changelog"), "w") as f:
            f.write("orbi (2.0-1) unstable; urgency=medium\n")
        for path in (unowned, os.path.join(tree, "liborbi.a")):
            open(path, "wb").close()
        exe = os.path.join(self.dir, "ventrel-setup.exe")
        out = ["--json", os.path.join(self.dir, "c.json"), "--notices", os.path.join(self.dir, "n.txt"),
               "--notices-xz", os.path.join(self.dir, "n.txt.xz"),
               "--name", "ventrel-setup", "--version", "1.0.0", "--app-name", "Orbi", "--app-version", "v1",
               "--source-date-epoch", "0"]
        gtest = "/usr/lib/x86_64-linux-gnu/libgtest.a"
        cases = [  # archive added to the link, extra arguments, what the message says
            (gtest, ["--check", COMPONENTS, "--remove-on-failure", exe],
             "the program links other third-party code than its notices name: not in them [('googletest'"),
            (gtest, out, "third-party component googletest "),
            (unowned, out, f"{unowned} is linked into the program, but no package owns it"),
            (os.path.join(tree, "liborbi.a"), ["--tree", f"{self.dir}/built={tree}", *out],
             f"third-party component orbi 2.0-1: no licence text ({tree}/debian/copyright is missing)"),
            # Compiled by this build from a package's sources (GoogleTest for the tests), and from
            # sources the build does not name.
            (f"{BUILD_DIR}/deps/googletest/lib/libgtest.a", out, "third-party component googletest "),
            (f"{BUILD_DIR}/deps/orbi/liborbi.a", out,
             f"{BUILD_DIR}/deps/orbi/liborbi.a is built from third-party sources, but from none the build names"),
        ]
        for archive, extra, message in cases:
            with self.subTest(archive=archive, message=message):
                with open(exe, "wb") as f:
                    f.write(b"MZ")
                result = self.run_components(self.map_with(archive), *extra)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.path.exists(exe), "--remove-on-failure" not in extra)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "n.txt")))
                self.assertFalse(os.path.exists(os.path.join(self.dir, "n.txt.xz")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
