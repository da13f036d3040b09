#!/usr/bin/env python3
"""Copy a TrueType font under another family name.

usage: rename-font.py SOURCE TARGET FAMILY STYLE

The name table gets FAMILY as family, STYLE as subfamily, "FAMILY STYLE" as full name and
"FAMILY-STYLE" (blanks removed) as PostScript name; typographic names are dropped so that
every platform sees the same family. The glyphs are not touched.
"""
import sys

from fontTools.ttLib import TTFont


def main() -> int:
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    source, target, family, style = sys.argv[1:]
    font = TTFont(source)
    names = font["name"]
    postscript = f"{family}-{style}".replace(" ", "")
    full = f"{family} {style}"
    for record in list(names.names):
        if record.nameID in (16, 17, 21, 22):
            names.removeNames(nameID=record.nameID)
    for name_id, text in ((1, family), (2, style), (3, f"Brixel: {full}"), (4, full), (6, postscript)):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)
    if "CFF " in font:
        font["CFF "].cff.fontNames = [postscript]
    font.save(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
