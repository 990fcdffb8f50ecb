#!/usr/bin/env python3
# What the reference DFXML reader (the DFXML Python objects library, kept in
# tests/data/dfxml/python) makes of a document: its sources and, for every
# fileobject, what a user of that library reads from it, as one JSON
# document on stdout.
#
#   dfxml_read.py LIBRARY_FOLDER DOCUMENT
import json
import sys

sys.path.insert(0, sys.argv[1])
import dfxml.objects as Objects  # noqa: E402


def text(value):
    return None if value is None else str(value)


sources = []
files = []
for event, obj in Objects.iterparse(sys.argv[2]):
    if event == "start" and isinstance(obj, Objects.DFXMLObject):
        sources = list(obj.sources)
        # The library reads the source element twice as it starts a
        # document: the list then holds each image twice, in order.
        half = len(sources) // 2
        if len(sources) % 2 == 0 and sources[:half] == sources[half:]:
            sources = sources[:half]
    if event != "end" or not isinstance(obj, Objects.FileObject):
        continue
    runs = []
    if obj.data_brs is not None:
        runs = [[r.file_offset, r.img_offset, r.len] for r in obj.data_brs]
    files.append(
        {
            "filename": obj.filename,
            "allocated": obj.is_allocated(),
            "orphan": obj.orphan,
            "filesize": obj.filesize,
            "inode": obj.inode,
            "mtime": text(obj.mtime),
            "crtime": text(obj.crtime),
            "atime": text(obj.atime),
            "dtime": text(obj.dtime),
            "md5": obj.md5,
            "sha1": obj.sha1,
            "sha256": obj.sha256,
            "runs": runs,
        }
    )
json.dump({"sources": sources, "files": files}, sys.stdout)
