#!/usr/bin/env python3
"""Converts an X window dump (xwd -root, 24/32-bit TrueColor ZPixmap) to a PNG, with only the
standard library, so that scripts/screenshot needs no image package."""
import struct
import sys
import zlib


def read_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    header_size, _version, pixmap_format, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32) or depth not in (24, 32):
        raise SystemExit(f"xwd2png: unsupported dump (format {pixmap_format}, depth {depth}, bpp {bits_per_pixel})")
    offset = header_size + ncolors * 12
    endian = "<" if byte_order == 0 else ">"

    def shift_of(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift_of(red_mask), shift_of(green_mask), shift_of(blue_mask)
    rows = []
    for y in range(height):
        start = offset + y * bytes_per_line
        if bits_per_pixel == 32:
            words = struct.unpack_from(f"{endian}{width}I", data, start)
        else:
            line = data[start:start + 3 * width]
            order = "little" if byte_order == 0 else "big"
            words = [int.from_bytes(line[3 * i:3 * i + 3], order) for i in range(width)]
        row = bytearray(width * 3)
        for x, w in enumerate(words):
            row[3 * x] = (w >> rs) & 0xFF
            row[3 * x + 1] = (w >> gs) & 0xFF
            row[3 * x + 2] = (w >> bs) & 0xFF
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        crc = zlib.crc32(kind + body) & 0xFFFFFFFF
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: xwd2png.py DUMP.xwd OUT.png")
    with open(sys.argv[1], "rb") as f:
        w, h, r = read_xwd(f.read())
    write_png(sys.argv[2], w, h, r)
