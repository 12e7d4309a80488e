#!/usr/bin/env python3
"""Reads the installer's status line and progress bar off a screenshot.

usage: read_screen.py SCREENSHOT.rgb WIDTH HEIGHT

Prints two lines:
  status X0 X1      the horizontal extent of the status text (colour #10b981, anti-aliased), or "status none"
  bar SHARE         the progress bar's filled share (fill #3b82f6 left of track #e5e7eb), or "bar none"
The screenshot is raw 8-bit RGB (ImageMagick: `convert shot.png -depth 8 rgb:shot.rgb`).
"""
import sys

STATUS = (0x10, 0xB9, 0x81)
FILL = bytes.fromhex("3b82f6")
TRACK = bytes.fromhex("e5e7eb")


def near(pixel, colour, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data = open(path, "rb").read()
    px = lambda x, y: data[(y * width + x) * 3:(y * width + x) * 3 + 3]

    # The bar: a row with a long run of the track colour, the fill running up to it from the left.
    bar = None
    for y in range(height):
        row = [px(x, y) for x in range(width)]
        x = 0
        while x < width:
            if row[x] != TRACK:
                x += 1
                continue
            start = x
            while x < width and row[x] == TRACK:
                x += 1
            # A bar, not a 1 px border of the same colour: the run repeats on the rows below.
            if x - start < 30 or any(px(start + 2, y + k) != TRACK or px(x - 3, y + k) != TRACK for k in (1, 2, 3)):
                continue
            fill_end = start
            while fill_end > 0 and row[fill_end - 1] != FILL and start - fill_end < 3:
                fill_end -= 1
            fill_start = fill_end
            while fill_start > 0 and row[fill_start - 1] == FILL:
                fill_start -= 1
            fill = fill_end - fill_start
            bar = (y, fill / (fill + (start - fill_end) + (x - start)))
            break
        if bar:
            break
    # The status text: the rows just above the bar when there is one, else anywhere.
    top, bottom = (bar[0] - 60, bar[0]) if bar else (0, height)
    xs = [x for y in range(max(top, 0), bottom) for x in range(width) if near(px(x, y), STATUS, 40)]
    print(f"status {min(xs)} {max(xs)}" if xs else "status none")
    print(f"bar {bar[1]:.3f}" if bar else "bar none")


if __name__ == "__main__":
    main()
