#!/usr/bin/env python3
"""Draws the tray program's icon (a clock face on a dark rounded tile) and writes vorntime.ico: one
32-bit PNG image of 256 x 236 pixels. Run again only to change the picture; the build uses the file."""
import math
import struct
import sys
import zlib

W, H, SS = 256, 236, 4  # size and supersampling per axis


def coverage(x, y):
    """RGBA of one sample point."""
    # Rounded tile with a vertical gradient.
    r = 44
    cx = min(max(x, r), W - r)
    cy = min(max(y, r), H - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    t = y / H
    bg = (int(58 - 28 * t), int(58 - 28 * t), int(62 - 30 * t))
    # Clock ring, hands and the green mark of a punch.
    ox, oy = W / 2, H / 2 + 2
    d = math.hypot(x - ox, y - oy)
    if 74 <= d <= 88:
        return (248, 248, 249, 255)
    def segment(ax, ay, bx, by, width):
        px, py = x - ax, y - ay
        vx, vy = bx - ax, by - ay
        k = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - k * vx, py - k * vy) <= width
    if segment(ox, oy, ox, oy - 56, 7) or segment(ox, oy, ox + 40, oy + 18, 7):
        return (248, 248, 249, 255)
    if d <= 11:
        return (22, 160, 110, 255)
    return bg + (255,)


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main(out):
    rows = []
    for py in range(H):
        row = []
        for px in range(W):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = coverage(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if acc[3]:
                row += [round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)]
            else:
                row += [0, 0, 0, 0]
        rows.append(row)
    image = png(W, H, rows)
    # ICONDIR, one ICONDIRENTRY (a width of 0 means 256), then the PNG.
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, H, 0, 0, 1, 32, len(image), 6 + 16)
    with open(out, "wb") as f:
        f.write(header + entry + image)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "vorntime.ico")
