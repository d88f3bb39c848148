#!/usr/bin/env python3
"""Writes a machine's text from a dump of its /sys, for tests/machines.

Usage: tests/machines/from-archive.py ARCHIVE.tar.bz2 >NAME.tree

Run by hand when a machine is added; nothing in the build or the tests runs it. It keeps what
lies under sys/devices/system/cpu and sys/devices/system/node: every regular file with its
content, every directory, and the symbolic links from one of those folders to another, such as
an offline CPU's nodeN entry, whose names the layer reads; other links are left out, as no path
the layer opens goes through one. README.md beside it describes the text.
"""

import posixpath
import sys
import tarfile

KEPT = ("devices/system/cpu", "devices/system/node")


def escape_line(line):
    """One line of a file, without its newline, as the text writes it."""
    out = []
    for index, byte in enumerate(line):
        trailing = all(b in b" \t" for b in line[index:])
        if byte == 0x5C:
            out.append("\\\\")
        elif byte == 0:
            out.append("\\0")
        elif byte < 0x20 and byte != 0x09 or byte >= 0x7F or trailing and byte in b" \t":
            # a space or tab ending a line is escaped too, so no editor or patch can drop it
            out.append("\\x%02x" % byte)
        else:
            out.append(chr(byte))
    return "".join(out)


def file_lines(content):
    lines = content.split(b"\n")
    missing_newline = lines[-1] != b""
    if not missing_newline:
        lines.pop()
    text = ["|" + escape_line(line) for line in lines]
    if missing_newline:
        text.append("\\ no newline at end")
    return text


def main():
    archive = tarfile.open(sys.argv[1])
    files, directories, links = {}, set(), {}
    for member in archive:
        parts = member.name.split("/")
        if "sys" not in parts:
            continue
        path = "/".join(parts[parts.index("sys") + 1:])
        if not any(path == kept or path.startswith(kept + "/") for kept in KEPT):
            continue
        relative = path[len("devices/system/"):]
        if member.issym():
            target = posixpath.normpath(posixpath.join(posixpath.dirname(path), member.linkname))
            # only the links from one of the two folders into the other
            into = [kept for kept in KEPT if target.startswith(kept + "/")]
            if not member.linkname.startswith("/") and into and not path.startswith(into[0]):
                links[relative] = member.linkname
        elif member.isdir():
            directories.add(relative)
        elif member.isfile():
            files[relative] = archive.extractfile(member).read()
    # a directory is written only where nothing kept below it makes it
    parents = {"/".join(p.split("/")[:i]) for p in list(files) + list(directories) + list(links)
               for i in range(1, p.count("/") + 1)}
    entries = [(p.split("/"), "dir", p) for p in directories - parents]
    entries += [(p.split("/"), "file", p) for p in files]
    entries += [(p.split("/"), "link", p) for p in links]
    for _, kind, path in sorted(entries):
        print(kind, path, links[path]) if kind == "link" else print(kind, path)
        if kind == "file":
            for line in file_lines(files[path]):
                print(line)


main()
