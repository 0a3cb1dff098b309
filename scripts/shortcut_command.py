#!/usr/bin/env python3
"""How a Windows shortcut (.lnk) starts its program, one item a line: the
working directory as a Linux path inside the Wine prefix, the program, then
each argument as the program receives it.
Usage: scripts/shortcut_command.py SHORTCUT.lnk WINEPREFIX"""
import os
import re
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, IS_UNICODE = 0x01, 0x02, 0x80
# The strings that follow the link's header and sections, in their order.
STRING_FLAGS = {"name": 0x04, "relative path": 0x08, "working directory": 0x10,
                "arguments": 0x20, "icon": 0x40}


def zero_terminated(data, offset):
    """An ANSI string (the system's code page: Windows-1252 under Wine's default locale)."""
    return data[offset:data.index(b"\0", offset)].decode("cp1252")


def read_shortcut(data):
    flags = struct.unpack_from("<I", data, 20)[0]
    offset = 76  # the header
    if flags & HAS_ID_LIST:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if flags & HAS_LINK_INFO:
        size, _, _, _, base_offset, _, suffix_offset = struct.unpack_from("<7I", data, offset)
        target = zero_terminated(data, offset + base_offset) + zero_terminated(data, offset + suffix_offset)
        offset += size
    strings = {}
    for name, flag in STRING_FLAGS.items():
        if flags & flag:
            count = struct.unpack_from("<H", data, offset)[0]
            width = 2 if flags & IS_UNICODE else 1
            text = data[offset + 2:offset + 2 + count * width]
            # Some writers count the terminating zero too.
            strings[name] = text.decode("utf-16-le" if width == 2 else "cp1252").rstrip("\0")
            offset += 2 + count * width
    return target, strings.get("working directory", ""), strings.get("arguments", "")


def split_arguments(line):
    """Splits a command line as a Windows program's C runtime does: blanks
    separate outside quotes, 2n backslashes before a quote are n and the quote
    groups, 2n+1 are n and a literal quote."""
    arguments, current, quoted = [], None, False
    for backslashes, quote, other in re.findall(r'(\\*)(")|(\\+|[^\\"])', line):
        if other and other in " \t" and not quoted:
            if current is not None:
                arguments.append(current)
            current = None
            continue
        current = (current or "") + (other or "\\" * (len(backslashes) // 2))
        if quote and len(backslashes) % 2:
            current += '"'
        elif quote:
            quoted = not quoted
    if current is not None:
        arguments.append(current)
    return arguments


def linux_path(windows_path, prefix):
    drive, rest = windows_path[0].lower(), windows_path[2:].replace("\\", "/").lstrip("/")
    return os.path.join(prefix, "dosdevices", drive + ":", rest)


def main():
    with open(sys.argv[1], "rb") as shortcut:
        target, directory, arguments = read_shortcut(shortcut.read())
    if not target or not directory:
        sys.exit("%s names no program file or no working directory" % sys.argv[1])
    for item in [linux_path(directory, sys.argv[2]), target] + split_arguments(arguments):
        print(item)


if __name__ == "__main__":
    main()
