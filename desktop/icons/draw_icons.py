#!/usr/bin/env python3
"""Draw Tessarine's icon set and write it next to this script.

The mark is a teal rounded tile carrying three rhombic tiles that fit together
into a hexagon. Everything is drawn from geometry with the standard library
only, so the files can be rebuilt anywhere python3 runs:

    python3 desktop/icons/draw_icons.py

Output is byte-for-byte reproducible: no timestamps or text chunks are written
and all arithmetic is plain IEEE floating point (only +, *, / and sqrt). The
compressed bytes can only change if a different zlib compresses differently;
the pixels cannot.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Samples per pixel side on edge pixels. Pixels well inside or outside every
# shape take one sample, so the big sizes stay quick.
SUPERSAMPLE = 8

# Geometry in unit coordinates: (0, 0) is the top-left corner, (1, 1) the
# bottom-right one, y grows downwards.
TILE_INSET = 0.0625
TILE_RADIUS = 0.19
HEX_CENTRE = (0.5, 0.5)
HEX_RADIUS = 0.31
GAP = 0.034
# Sizes at or below this are hinted: the gap is a whole number of pixels and
# the hexagon sits so that its vertical gap fills whole pixel columns instead
# of smearing over their neighbours.
HINTED_UP_TO = 48

TILE_TOP = (0x35, 0x9C, 0xA6)
TILE_BOTTOM = (0x1B, 0x5E, 0x6E)
FACE_TOP = (0xF6, 0xFB, 0xF9)
FACE_LEFT = (0x9F, 0xDA, 0xD0)
FACE_RIGHT = (0xF0, 0xBE, 0x6A)


def rounded_square_distance(x, y, inset, radius):
    """Signed distance to a square inset from the unit square with round corners."""
    half = 0.5 - inset
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.sqrt(max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2)
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def convex_polygon(points, shrink):
    """Half-planes of a convex polygon (clockwise on screen), each moved inwards by shrink.

    The largest signed half-plane distance is exact inside the polygon and never
    larger than the true distance outside it, which is all the edge test needs.
    """
    planes = []
    count = len(points)
    for i in range(count):
        ax, ay = points[i]
        bx, by = points[(i + 1) % count]
        ex, ey = bx - ax, by - ay
        length = math.sqrt(ex * ex + ey * ey)
        # Outward normal of a clockwise polygon in y-down coordinates.
        nx, ny = ey / length, -ex / length
        planes.append((nx, ny, -(nx * ax + ny * ay) + shrink))
    return planes


def polygon_distance(planes, x, y):
    return max(nx * x + ny * y + c for nx, ny, c in planes)


def hexagon_faces(centre_x, gap):
    """Three rhombi of a pointy-topped hexagon, split at its centre like a cube seen corner-on."""
    return [(convex_polygon(points, gap / 2.0), colour) for points, colour in hexagon_points(centre_x)]


def tile_colour(y):
    t = min(max((y - TILE_INSET) / (1.0 - 2.0 * TILE_INSET), 0.0), 1.0)
    return tuple(a + (b - a) * t for a, b in zip(TILE_TOP, TILE_BOTTOM))


def sample(faces, x, y):
    """Colour and alpha of one point (straight alpha, colour 0..255)."""
    if rounded_square_distance(x, y, TILE_INSET, TILE_RADIUS) > 0.0:
        return (0.0, 0.0, 0.0), 0.0
    for planes, colour in faces:
        if polygon_distance(planes, x, y) <= 0.0:
            return colour, 1.0
    return tile_colour(y), 1.0


def is_near_edge(faces, x, y, reach):
    if abs(rounded_square_distance(x, y, TILE_INSET, TILE_RADIUS)) <= reach:
        return True
    return any(abs(polygon_distance(planes, x, y)) <= reach for planes, _ in faces)


def render(size):
    """Return size*size RGBA pixels as bytes, rows top to bottom."""
    pixel = 1.0 / size
    if size <= HINTED_UP_TO:
        gap_px = max(1, int(GAP * size + 0.5))
        centre_px = size // 2 + (0.5 if gap_px % 2 else 0.0)
        faces = hexagon_faces(centre_px * pixel, gap_px * pixel)
    else:
        faces = hexagon_faces(HEX_CENTRE[0], GAP)
    # Half the pixel diagonal, plus a little slack: beyond this every sample of
    # the pixel falls on the same side of every edge.
    reach = pixel * 0.75
    step = pixel / SUPERSAMPLE
    offsets = [(i + 0.5) * step for i in range(SUPERSAMPLE)]
    samples = SUPERSAMPLE * SUPERSAMPLE
    out = bytearray()
    for py in range(size):
        for px in range(size):
            x0, y0 = px * pixel, py * pixel
            cx, cy = x0 + pixel / 2.0, y0 + pixel / 2.0
            if not is_near_edge(faces, cx, cy, reach):
                colour, alpha = sample(faces, cx, cy)
                premultiplied = [c * alpha for c in colour]
            else:
                # Average in premultiplied space so transparent samples add no colour.
                premultiplied = [0.0, 0.0, 0.0]
                alpha = 0.0
                for oy in offsets:
                    for ox in offsets:
                        colour, a = sample(faces, x0 + ox, y0 + oy)
                        alpha += a
                        for i in range(3):
                            premultiplied[i] += colour[i] * a
                alpha /= samples
                premultiplied = [c / samples for c in premultiplied]
            a8 = int(alpha * 255.0 + 0.5)
            if a8 == 0:
                out += b"\0\0\0\0"
                continue
            rgb = [min(255, int(c / alpha + 0.5)) for c in premultiplied]
            out += bytes((rgb[0], rgb[1], rgb[2], a8))
    return bytes(out)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(size, rgba):
    """8-bit RGBA, non-interlaced, one IDAT, no ancillary chunks."""
    stride = size * 4
    raw = bytearray()
    previous = bytes(stride)
    for row in range(size):
        line = rgba[row * stride:(row + 1) * stride]
        # The 'up' filter shrinks the flat regions of an icon well; the first
        # row has nothing above it, so 'none' is used there.
        if row == 0:
            raw.append(0)
            raw += line
        else:
            raw.append(2)
            raw += bytes((line[i] - previous[i]) & 0xFF for i in range(stride))
        previous = line
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def encode_icns(entries):
    """Apple icon container: 'icns', total length, then (type, length, PNG) records."""
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def encode_ico(entries):
    """Windows icon container with PNG-compressed images (read by Vista and later)."""
    count = len(entries)
    offset = 6 + 16 * count
    directory = struct.pack("<HHH", 0, 1, count)
    images = b""
    for size, png in entries:
        side = 0 if size == 256 else size  # a byte holds up to 255; 0 means 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        images += png
        offset += len(png)
    return directory + images


def inset_polygon(points, distance):
    """Vertices of a convex polygon (clockwise on screen) with every edge moved inwards."""
    lines = convex_polygon(points, distance)
    count = len(lines)
    vertices = []
    for i in range(count):
        # Vertex i lies where edge i - 1 meets edge i.
        n1x, n1y, c1 = lines[i - 1]
        n2x, n2y, c2 = lines[i]
        det = n1x * n2y - n1y * n2x
        vertices.append(((-c1 * n2y + c2 * n1y) / det, (-n1x * c2 + n2x * c1) / det))
    return vertices


def hexagon_points(centre_x):
    """Corners of the three rhombi of the hexagon, each with its colour."""
    cx, cy = centre_x, HEX_CENTRE[1]
    r = HEX_RADIUS
    w = r * math.sqrt(3.0) / 2.0
    top = (cx, cy - r)
    upper_right = (cx + w, cy - r / 2.0)
    lower_right = (cx + w, cy + r / 2.0)
    bottom = (cx, cy + r)
    lower_left = (cx - w, cy + r / 2.0)
    upper_left = (cx - w, cy - r / 2.0)
    centre = (cx, cy)
    return [
        ([top, upper_right, centre, upper_left], FACE_TOP),
        ([centre, bottom, lower_left, upper_left], FACE_LEFT),
        ([upper_right, lower_right, bottom, centre], FACE_RIGHT),
    ]


def encode_svg():
    """The unhinted design as a scalable SVG on a 512-unit canvas."""
    scale = 512.0

    def number(value):
        return ("%.3f" % (value * scale)).rstrip("0").rstrip(".")

    def colour(rgb):
        return "#%02x%02x%02x" % rgb

    side = 1.0 - 2.0 * TILE_INSET
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">\n',
        '  <defs>\n',
        '    <linearGradient id="tile" gradientUnits="userSpaceOnUse" x1="0" y1="%s" x2="0" y2="%s">\n'
        % (number(TILE_INSET), number(1.0 - TILE_INSET)),
        '      <stop offset="0" stop-color="%s"/>\n' % colour(TILE_TOP),
        '      <stop offset="1" stop-color="%s"/>\n' % colour(TILE_BOTTOM),
        '    </linearGradient>\n',
        '  </defs>\n',
        '  <rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="url(#tile)"/>\n'
        % (number(TILE_INSET), number(TILE_INSET), number(side), number(side), number(TILE_RADIUS)),
    ]
    for points, face in hexagon_points(HEX_CENTRE[0]):
        corners = " ".join("%s,%s" % (number(x), number(y)) for x, y in inset_polygon(points, GAP / 2.0))
        parts.append('  <polygon points="%s" fill="%s"/>\n' % (corners, colour(face)))
    parts.append("</svg>\n")
    return "".join(parts).encode("ascii")


# Sizes of the freedesktop icon theme's hicolor/<n>x<n>/apps folders.
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
THEME_NAME = "com.corvane.tessarine"


def write(name, data):
    path = os.path.join(HERE, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    png = {size: encode_png(size, render(size)) for size in THEME_SIZES}
    write("32x32.png", png[32])
    write("128x128.png", png[128])
    write("128x128@2x.png", png[256])
    write("icon.icns", encode_icns([(b"ic07", png[128]), (b"ic08", png[256]), (b"ic09", png[512])]))
    write("icon.ico", encode_ico([(size, png[size]) for size in (16, 32, 48, 256)]))
    for size in THEME_SIZES:
        write("hicolor/%dx%d/apps/%s.png" % (size, size, THEME_NAME), png[size])
    write("hicolor/scalable/apps/%s.svg" % THEME_NAME, encode_svg())


if __name__ == "__main__":
    main()
