"""Writes, and reads, the plug-in's own state block as its CLAP state extension loads it: the 4 bytes
"VC2!", the length of the XML text that follows as a 32-bit little-endian number, the text, and a
zero byte (tests/support/StateBlocks.h composes the same blocks for the unit tests). The text holds
the transpose, in semitones, as the plug-in writes it. The plug-in saves the block with the
framework's trailer behind it (the host's bypass), ending in "JUCEPrivateData", as its VST 3 build
saves its component state.
  state_block.py TRANSPOSE FILE
writes the state at TRANSPOSE semitones (a whole number) to FILE. check.py reads the transpose
back from a state Qtractor saved with transpose_of().
"""
import re
import struct
import sys

MAGIC = b"VC2!"
TRAILER_END = b"JUCEPrivateData"
TEXT = ('<?xml version="1.0" encoding="UTF-8"?> '
        '<VeyrantState><PARAM id="transpose" value="{value}"/></VeyrantState>')


def compose(transpose):
    """The state block at TRANSPOSE semitones."""
    text = TEXT.format(value=f"{float(transpose):.1f}").encode("utf-8")
    return MAGIC + struct.pack("<I", len(text)) + text + b"\0"


def transpose_of(block):
    """The transpose a state block holds, or what the block is when it holds none, as a phrase."""
    if len(block) < 8 or block[:4] != MAGIC:
        return f"{len(block)} bytes that do not start with {MAGIC.decode()}"
    (length,) = struct.unpack("<I", block[4:8])
    end = 8 + length + 1
    if len(block) < end or block[end - 1] != 0:
        return f"{len(block)} bytes whose header says their text has {length}"
    if len(block) > end and not block.endswith(TRAILER_END):
        return f"{len(block)} bytes whose {len(block) - end} after the text are no trailer of the framework's"
    text = block[8:end - 1]
    match = re.search(rb'<PARAM id="transpose" value="(-?[0-9.]+)"/>', text)
    if not match:
        return "a text that holds no transpose: " + text.decode("utf-8", errors="replace")
    return float(match.group(1))


def main(arguments):
    if len(arguments) != 2 or not re.fullmatch(r"-?[0-9]+", arguments[0]):
        print(__doc__, file=sys.stderr)
        return 2
    with open(arguments[1], "wb") as out:
        out.write(compose(int(arguments[0])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
