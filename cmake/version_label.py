#!/usr/bin/env python3
"""The version label the installer will register for a manifest, read the way the installer reads
it (core's version_label_from), for the build to show before anything ships.

usage: version_label.py MANIFEST
Prints the label; a second line "fallback" when no line of the manifest gives one.
"""
import sys

FALLBACK = "v0.1.0"
# Unicode's White_Space property: what the installer trims from both ends of a line and a value.
WHITE_SPACE = "".join(map(chr, [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                                0x2028, 0x2029, 0x202F, 0x205F, 0x3000]))


def version_label(manifest: bytes):
    """(label, whether it is the fallback)."""
    lines = manifest.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()  # a line feed at the very end ends the last line, it starts none
    for index, raw in enumerate(lines):
        ends_in_line_feed = index < len(lines) - 1 or manifest.endswith(b"\n")
        if ends_in_line_feed and raw.endswith(b"\r"):
            raw = raw[:-1]
        # Invalid bytes become U+FFFD, as the installer makes the label valid text.
        line = raw.decode("utf-8", errors="replace").strip(WHITE_SPACE)
        if not line.startswith("version:"):
            continue
        value = line[len("version:"):].strip(WHITE_SPACE)
        value = value.split("+", 1)[0].strip(WHITE_SPACE)
        if value:
            return "v" + value, False
    return FALLBACK, True


def main():
    with open(sys.argv[1], "rb") as f:
        label, fallback = version_label(f.read())
    print(label)
    if fallback:
        print("fallback")


if __name__ == "__main__":
    main()
