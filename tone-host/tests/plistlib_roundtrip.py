#!/usr/bin/env python3
"""Reads a tone snapshot file with Python's own property-list reader, checks its layout, and
writes the values it read back out with Python's writer, once binary and once XML.

Usage: plistlib_roundtrip.py SNAPSHOT OUT_BINARY OUT_XML
"""
import plistlib
import sys

KINDS = {"schema": int, "component": str, "version": int, "state": bytes, "parameters": dict}


def main(source, out_binary, out_xml):
    with open(source, "rb") as f:
        data = f.read()
    if not data.startswith(b"bplist00"):
        return "the file is not a binary property list"
    snapshot = plistlib.loads(data, fmt=plistlib.FMT_BINARY)
    if type(snapshot) is not dict or set(snapshot) != set(KINDS):
        return f"unexpected keys: {sorted(snapshot)}"
    for key, kind in KINDS.items():
        if type(snapshot[key]) is not kind:
            return f"{key} is a {type(snapshot[key]).__name__}"
    for key, value in snapshot["parameters"].items():
        if type(key) is not str or type(value) is not float:
            return f"parameter {key!r} is a {type(value).__name__}"
    if type(plistlib.loads(snapshot["state"])) is not dict:
        return "the state is not a dictionary"
    with open(out_binary, "wb") as f:
        plistlib.dump(snapshot, f, fmt=plistlib.FMT_BINARY)
    with open(out_xml, "wb") as f:
        plistlib.dump(snapshot, f, fmt=plistlib.FMT_XML)
    return None


if __name__ == "__main__":
    problem = main(*sys.argv[1:4])
    if problem:
        sys.exit(problem)
