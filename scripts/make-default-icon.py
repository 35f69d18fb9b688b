#!/usr/bin/env python3
"""Draws the agent's plain default icon (a white bell on a blue rounded square) and writes it as
an .icns file: PNG images of 32 to 1024 pixels, each under the ICNS type that macOS reads for its
size. Python's standard library only (zlib and struct).

    scripts/make-default-icon.py platform/mac/QuorvelNotifications.icns

The project ships the file this wrote; run it again only to change the drawing. A host gives its
own icon with the CMake setting QUORVEL_MAC_ICON (see the README).
"""

import math
import struct
import sys
import zlib

# ICNS types of PNG images, by the image's size in pixels (Apple's 1x and 2x slots).
ICNS_TYPES = [
    (b"ic11", 32),  # 16 pt at 2x
    (b"ic12", 64),  # 32 pt at 2x
    (b"ic07", 128),
    (b"ic13", 256),  # 128 pt at 2x
    (b"ic08", 256),
    (b"ic14", 512),  # 256 pt at 2x
    (b"ic09", 512),
    (b"ic10", 1024),  # 512 pt at 2x
]

TOP = (74, 128, 232)
BOTTOM = (38, 86, 196)
WHITE = (255, 255, 255)


def rounded_box(x, y, cx, cy, half_w, half_h, radius):
    """Signed distance (in units of the icon's side) from a rounded rectangle."""
    qx = abs(x - cx) - half_w + radius
    qy = abs(y - cy) - half_h + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def circle(x, y, cx, cy, radius):
    return math.hypot(x - cx, y - cy) - radius


def bell(x, y):
    """Signed distance from the bell: dome, body, rim, clapper and the knob on top."""
    return min(
        circle(x, y, 0.5, 0.43, 0.17),
        rounded_box(x, y, 0.5, 0.54, 0.17, 0.11, 0.0),
        rounded_box(x, y, 0.5, 0.655, 0.25, 0.03, 0.03),
        circle(x, y, 0.5, 0.725, 0.055),
        circle(x, y, 0.5, 0.245, 0.035),
    )


def coverage(distance, pixel):
    """How much of a pixel `pixel` wide lies inside a shape at `distance`: its edge smoothed."""
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def draw(size):
    """The icon as rows of RGBA bytes, `size` pixels square."""
    pixel = 1.0 / size
    rows = []
    for j in range(size):
        y = (j + 0.5) * pixel
        shade = tuple(round(t + (b - t) * y) for t, b in zip(TOP, BOTTOM))
        row = bytearray()
        for i in range(size):
            x = (i + 0.5) * pixel
            square = coverage(rounded_box(x, y, 0.5, 0.5, 0.40, 0.40, 0.18), pixel)
            if square == 0.0:
                row += b"\0\0\0\0"
                continue
            mark = coverage(bell(x, y), pixel)
            colour = tuple(round(s + (w - s) * mark) for s, w in zip(shade, WHITE))
            row += bytes(colour) + bytes((round(255 * square),))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icns(images):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    drawn = {}
    images = []
    for kind, size in ICNS_TYPES:
        if size not in drawn:
            drawn[size] = png(size, draw(size))
        images.append((kind, drawn[size]))
    with open(argv[1], "wb") as out:
        out.write(icns(images))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
