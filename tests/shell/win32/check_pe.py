#!/usr/bin/env python3
"""Reads ventrel-setup.exe with pefile and checks its headers, resources and imports.

usage: check_pe.py ventrel-setup.exe RESOURCES_DIR
"""
import shutil
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

EXE, RESOURCES = sys.argv[1], sys.argv[2]

# Loaded by the system from System32 whatever the search path says (the KnownDLLs of Windows 10
# and 11), plus the C runtime's API sets, which are no files at all.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "gdi32.dll", "gdiplus.dll",
    "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll",
    "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}
ICON_ORDER = [32, 16, 24, 48, 64, 256]
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ASM = "{urn:schemas-microsoft-com:asm.v1}"


def resource(pe, type_id, name_id):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            if entry.id == name_id:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


class ExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_headers(self):
        header = self.pe.OPTIONAL_HEADER
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(header.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
        self.assertEqual(header.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual(header.SizeOfStackReserve, 1024 * 1024)
        for flag in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"):
            bit = pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + flag]
            self.assertTrue(header.DllCharacteristics & bit, flag)
        # A relocation table is what lets the loader actually move the image.
        self.assertTrue(self.pe.has_relocs())

    def test_imports_only_known_dlls(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("kernel32.dll", imported)
        others = {name for name in imported - KNOWN_DLLS if not name.startswith("api-ms-win-")}
        self.assertEqual(others, set())
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT"))

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000001, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000001, 0))
        self.assertEqual(fixed.FileOS, 0x00040004)  # VOS_NT_WINDOWS32
        self.assertEqual(fixed.FileType, 0x1)  # VFT_APP
        tables, translations = [], []
        for info in self.pe.FileInfo[0]:
            tables += getattr(info, "StringTable", [])
            translations += [var.entry for var in getattr(info, "Var", [])]
        self.assertEqual([table.LangID for table in tables], [b"000004b0"])
        self.assertEqual(tables[0].entries, {
            b"CompanyName": b"harlo", b"FileDescription": b"ventrel", b"FileVersion": b"0.1.0",
            b"ProductName": b"ventrel", b"ProductVersion": b"0.1.0"})
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])

    def test_icon_group(self):
        group = resource(self.pe, RT_GROUP_ICON, 32512)
        self.assertIsNotNone(group, "icon group 32512")
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, len(ICON_ORDER)))
        for index, size in enumerate(ICON_ORDER):
            width, height, _, _, planes, bits, length, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
            self.assertEqual((width or 256, height or 256, planes, bits), (size, size, 1, 32), f"entry {index}")
            image = resource(self.pe, RT_ICON, icon_id)
            self.assertEqual(len(image), length)
            with open(f"{RESOURCES}/icon-{size}.png", "rb") as f:
                self.assertEqual(image, f.read(), f"{size} px image")
            self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">IIBB", image[16:26]), (size, size, 8, 6))  # 8-bit RGBA

    def test_manifest(self):
        text = resource(self.pe, RT_MANIFEST, 1)
        self.assertIsNotNone(text, "manifest resource 1")
        root = ET.fromstring(text)
        self.assertEqual(root.tag, ASM + "assembly")
        identities = root.findall(f"{ASM}dependency/{ASM}dependentAssembly/{ASM}assemblyIdentity")
        self.assertEqual(len(root.findall(f"{ASM}dependency")), 1)
        self.assertEqual([identity.attrib for identity in identities], [{
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}])
        tags = {element.tag.split("}")[-1] for element in root.iter()}
        for absent in ("trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness"):
            self.assertNotIn(absent, tags)


class WindowIconTest(unittest.TestCase):
    def test_raw_icon_is_the_32_px_image(self):
        with open(f"{RESOURCES}/icon-32.rgba", "rb") as f:
            raw = f.read()
        self.assertEqual(len(raw), 32 * 32 * 4)
        decoded = subprocess.run([shutil.which("convert"), f"{RESOURCES}/icon-32.png", "-depth", "8", "rgba:-"],
                                 check=True, capture_output=True).stdout
        self.assertEqual(raw, decoded)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
