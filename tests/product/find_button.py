#!/usr/bin/env python3
"""Finds a solid-coloured widget in a screenshot and prints the centre of it as "X Y".

usage: find_button.py SCREENSHOT.rgb WIDTH HEIGHT RRGGBB [MIN_RUN] [--all]

The screenshot is raw 8-bit RGB (ImageMagick: `convert shot.png -depth 8 rgb:shot.rgb`). A widget
is the set of rows holding a horizontal run of at least MIN_RUN pixels of exactly that colour
(buttons and fields are wide solid boxes; text and icons in the same colour are not). The first
widget from the top is printed, or with --all every one, a line each. Exits 1 when there is none.
"""
import sys


def main():
    every = "--all" in sys.argv
    args = [arg for arg in sys.argv[1:] if arg != "--all"]
    path, width, height, colour = args[0], int(args[1]), int(args[2]), args[3]
    min_run = int(args[4]) if len(args) > 4 else 150
    target = bytes.fromhex(colour)
    data = open(path, "rb").read()
    rows = []
    for y in range(height):
        row = data[y * width * 3:(y + 1) * width * 3]
        run_start, best = None, None
        for x in range(width + 1):
            same = x < width and row[x * 3:x * 3 + 3] == target
            if same and run_start is None:
                run_start = x
            elif not same and run_start is not None:
                if x - run_start >= min_run and (best is None or x - run_start > best[1] - best[0]):
                    best = (run_start, x)
                run_start = None
        if best:
            rows.append((y, best))
    if not rows:
        return 1
    # A block of consecutive rows is a widget.
    blocks = [[rows[0]]]
    for entry in rows[1:]:
        if entry[0] == blocks[-1][-1][0] + 1:
            blocks[-1].append(entry)
        else:
            blocks.append([entry])
    for block in blocks if every else blocks[:1]:
        y = (block[0][0] + block[-1][0]) // 2
        x = (block[0][1][0] + block[0][1][1]) // 2
        print(x, y)
    return 0


if __name__ == "__main__":
    sys.exit(main())
