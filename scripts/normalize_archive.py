#!/usr/bin/env python3
"""Rewrites a .zip or .tar.gz in place with what the builder's machine must not decide:
members sorted by name, every time SOURCE_DATE_EPOCH, owner 0, permissions as packed,
no extra fields and no time in the gzip header. Contents are unchanged."""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def normalize_zip(path, epoch):
    with zipfile.ZipFile(path) as old:
        members = sorted((info.filename, info.external_attr >> 16, old.read(info)) for info in old.infolist())
    # DOS times have no zone and two-second steps; the commit's time in UTC.
    when = time.gmtime(epoch - epoch % 2)[:6]
    with zipfile.ZipFile(path, "w") as new:
        for name, mode, data in members:
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 3  # Unix, so the permission bits below count
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            new.writestr(info, data, compresslevel=9)


def normalize_tar_gz(path, epoch):
    with tarfile.open(path, "r:gz") as old:
        members = sorted(((m, old.extractfile(m).read() if m.isfile() else None)
                          for m in old.getmembers()), key=lambda item: item[0].name)
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.USTAR_FORMAT) as new:
            for member, data in members:
                member.mtime = epoch
                member.uid = member.gid = 0
                member.uname = member.gname = ""
                new.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as f:
        f.write(out.getvalue())


def main():
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    for path in sys.argv[1:]:
        if path.endswith(".zip"):
            normalize_zip(path, epoch)
        elif path.endswith(".tar.gz"):
            normalize_tar_gz(path, epoch)
        else:
            sys.exit("neither .zip nor .tar.gz: " + path)


if __name__ == "__main__":
    main()
