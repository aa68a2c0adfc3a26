#!/usr/bin/python3
"""Makes resources/fonts/TrajanPro.otf: EB Garamond 12 Regular (SIL OFL 1.1, Debian package
fonts-ebgaramond) with its family renamed to the face name the string table asks for. The OFL lets a
font be modified and renamed; the copyright and licence records of the font stay as they are.

Usage: /usr/bin/python3 make-font.py [SOURCE.otf] [OUT.otf]
"""
import sys

from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Regular.otf"
FAMILY = "Trajan Pro"
POSTSCRIPT = "TrajanPro-Regular"


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else SOURCE
    out = sys.argv[2] if len(sys.argv) > 2 else "TrajanPro.otf"
    font = TTFont(source)
    names = font["name"]
    renamed = {
        1: FAMILY,                   # family
        2: "Regular",                # subfamily
        3: POSTSCRIPT + ";renamed",  # unique id
        4: FAMILY + " Regular",      # full name
        6: POSTSCRIPT,               # PostScript name
        16: FAMILY,                  # typographic family
        17: "Regular",               # typographic subfamily
    }
    for record in list(names.names):
        if record.nameID in renamed:
            names.setName(renamed[record.nameID], record.nameID, record.platformID, record.platEncID,
                          record.langID)
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [POSTSCRIPT]
        top = cff.topDictIndex[0]
        top.FullName = FAMILY + " Regular"
        top.FamilyName = FAMILY
    font.save(out)


if __name__ == "__main__":
    main()
