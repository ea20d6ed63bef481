"""Puts X window dumps (xwd's format, 24 or 32 bits a pixel) side by side into one PNG picture,
with the Python standard library alone.
    python3 pictures.py OUT.png IN.xwd...
"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    if bits_per_pixel != 32:
        sys.exit(f"pictures.py: {path} has {bits_per_pixel} bits a pixel, not 32")
    pixels = data[header_size + ncolors * 12:]
    order = "<I" if byte_order == 0 else ">I"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    rows = []
    for y in range(height):
        row = bytearray()
        line = pixels[y * bytes_per_line:(y + 1) * bytes_per_line]
        for x in range(width):
            (value,) = struct.unpack_from(order, line, x * 4)
            row += bytes((channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)))
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    gap, background = 16, b"\xff\xff\xff"
    pictures = [read_xwd(p) for p in sys.argv[2:]]
    height = max(h for _, h, _ in pictures)
    width = sum(w for w, _, _ in pictures) + gap * (len(pictures) + 1)
    rows = []
    for y in range(height + 2 * gap):
        row = bytearray(background * gap)
        for w, h, picture_rows in pictures:
            inside = gap <= y < gap + h
            row += picture_rows[y - gap] if inside else background * w
            row += background * gap
        rows.append(bytes(row))
    write_png(sys.argv[1], width, height + 2 * gap, rows)


main()
