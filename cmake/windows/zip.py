"""Zips FOLDER's contents into ZIP so that the same files give the same bytes, wherever and whenever
it runs: entries in the order of their paths, every one dated EPOCH (seconds since 1970, as UTC),
folders as 755 and files as 644, with nothing of the machine in them (no owner, no extra fields).
  zip.py ZIP FOLDER EPOCH
"""
import os
import sys
import time
import zipfile


def entries(folder):
    """Every folder and file under FOLDER, as paths relative to it with / between names, sorted."""
    found = []
    for top, folders, files in os.walk(folder):
        relative = os.path.relpath(top, folder)
        for name in folders + files:
            path = name if relative == "." else os.path.join(relative, name)
            found.append((path.replace(os.sep, "/"), os.path.isdir(os.path.join(top, name))))
    return sorted(found)


def main(arguments):
    if len(arguments) != 3 or not arguments[2].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    target, folder, epoch = arguments[0], arguments[1], int(arguments[2])
    # A zip's time is a local date and time without a zone, from 1980 on: the epoch's, as UTC.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    partial = target + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for path, is_folder in entries(folder):
            info = zipfile.ZipInfo(path + "/" if is_folder else path, date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below are read
            if is_folder:
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(os.path.join(folder, path), "rb") as source:
                    archive.writestr(info, source.read(), compresslevel=9)
    os.replace(partial, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
