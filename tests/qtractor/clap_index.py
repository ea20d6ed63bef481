"""Prints the index of the plug-in ID in the CLAP file FILE's plug-in factory: a Qtractor session
names a CLAP plug-in by its file and that index (qtractorClapPlugin.cpp), not by its ID.
  clap_index.py FILE ID
Exits 1, saying which IDs the file holds, when it holds no plug-in ID.
"""
import ctypes
import sys


class Version(ctypes.Structure):
    _fields_ = [("major", ctypes.c_uint32), ("minor", ctypes.c_uint32), ("revision", ctypes.c_uint32)]


class Descriptor(ctypes.Structure):
    _fields_ = [("clap_version", Version)] + [(name, ctypes.c_char_p) for name in (
        "id", "name", "vendor", "url", "manual_url", "support_url", "version", "description")] + [
        ("features", ctypes.POINTER(ctypes.c_char_p))]


class Factory(ctypes.Structure):
    pass


Factory._fields_ = [
    ("get_plugin_count", ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.POINTER(Factory))),
    ("get_plugin_descriptor", ctypes.CFUNCTYPE(ctypes.POINTER(Descriptor), ctypes.POINTER(Factory), ctypes.c_uint32)),
    ("create_plugin", ctypes.c_void_p),
]


class Entry(ctypes.Structure):
    _fields_ = [
        ("clap_version", Version),
        ("init", ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_char_p)),
        ("deinit", ctypes.CFUNCTYPE(None)),
        ("get_factory", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p)),
    ]


def main(arguments):
    if len(arguments) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path, wanted = arguments
    try:
        library = ctypes.CDLL(path)
        entry = Entry.in_dll(library, "clap_entry")
    except (OSError, ValueError) as error:
        print(f"clap_index.py: {path} is no CLAP plug-in file: {error}", file=sys.stderr)
        return 1
    if not entry.init(path.encode()):
        print(f"clap_index.py: {path}: clap_entry.init failed", file=sys.stderr)
        return 1
    try:
        address = entry.get_factory(b"clap.plugin-factory")
        if not address:
            print(f"clap_index.py: {path} has no plug-in factory", file=sys.stderr)
            return 1
        factory = ctypes.cast(address, ctypes.POINTER(Factory))
        ids = []
        for index in range(factory.contents.get_plugin_count(factory)):
            descriptor = factory.contents.get_plugin_descriptor(factory, index)
            ids.append(descriptor.contents.id.decode() if descriptor else "")
            if ids[-1] == wanted:
                print(index)
                return 0
        print(f"clap_index.py: {path} holds no plug-in {wanted}, only {', '.join(ids) or 'none'}", file=sys.stderr)
        return 1
    finally:
        entry.deinit()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
