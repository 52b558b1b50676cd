#!/usr/bin/python3
"""Cuts the panel's two typefaces out of TeX Gyre Heros Condensed.

The results, resources/fonts/Z5MWPanelCn-Regular.ttf and -Bold.ttf, are
committed, so a build needs neither Python nor this script. Run it again only
to change the character set or the names:

    apt-get install fonts-texgyre python3-fonttools   # Debian 12
    scripts/make-panel-fonts.py [source-dir] [output-dir]

The source faces are CFF (PostScript outlines); they are turned into TrueType
(quadratic) outlines here, named "Z5MW Panel Cn" Regular and Bold, width
class 3 (condensed). TeX Gyre is under the GUST Font License, which asks that
a modified font carries another name and keeps the licence notice: the
copyright and licence records of the name table are kept as they are.
"""

import os
import sys

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0

SOURCE_DIR = "/usr/share/texmf/fonts/opentype/public/tex-gyre"
FAMILY = "Z5MW Panel Cn"

FACES = [
    # source file, style, weight class, PostScript name
    ("texgyreheroscn-regular.otf", "Regular", 400, "Z5MWPanelCn-Regular"),
    ("texgyreheroscn-bold.otf", "Bold", 700, "Z5MWPanelCn-Bold"),
]

# Printable ASCII, Latin-1 (with the no-break space) and the punctuation the
# panel's texts use: en and em dash, curly quotes, bullet, ellipsis, the right
# arrow and the minus sign U+2212.
CHARACTERS = (
    list(range(0x20, 0x7F))
    + list(range(0xA0, 0x100))
    + [0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x2192, 0x2212]
)

# Greatest distance, in font units (1000 per em), between a cubic curve and
# the quadratic splines that replace it.
MAX_ERROR = 0.5


def cut(font):
    options = subset.Options()
    options.layout_features = ["kern"]  # kerning only: no ligature glyphs
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.glyph_names = True
    options.hinting = False
    options.desubroutinize = True
    subsetter = subset.Subsetter(options=options)
    subsetter.populate(unicodes=CHARACTERS)
    subsetter.subset(font)


def to_truetype(font):
    """Replaces the CFF outlines by quadratic TrueType glyphs."""
    order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = {}
    for name in order:
        pen = TTGlyphPen(None)
        # CFF contours run counter-clockwise, TrueType ones clockwise.
        glyph_set[name].draw(Cu2QuPen(pen, MAX_ERROR, reverse_direction=True))
        glyf.glyphs[name] = pen.glyph()
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]

    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in (
        "maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
        "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
    ):
        setattr(maxp, field, 0)
    maxp.maxZones = 1
    maxp.maxComponentElements = 0
    maxp.maxComponentDepth = 0

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order

    font["head"].glyphDataFormat = 0
    font.sfntVersion = "\x00\x01\x00\x00"


def pair_kerning(font):
    """The horizontal kerning pairs of the GPOS pair adjustments, glyph by glyph."""
    order = font.getGlyphOrder()
    pairs = {}
    for lookup in font["GPOS"].table.LookupList.Lookup:
        for sub in lookup.SubTable:
            if lookup.LookupType == 9:
                sub = sub.ExtSubTable
            if getattr(sub, "LookupType", lookup.LookupType) != 2:
                continue
            firsts = sub.Coverage.glyphs
            if sub.Format == 1:
                for first, pair_set in zip(firsts, sub.PairSet):
                    for record in pair_set.PairValueRecord:
                        value = getattr(record.Value1, "XAdvance", 0) if record.Value1 else 0
                        if value:
                            pairs.setdefault((first, record.SecondGlyph), value)
            else:
                class1 = sub.ClassDef1.classDefs
                class2 = sub.ClassDef2.classDefs
                members = {}
                for name in order:
                    members.setdefault(class2.get(name, 0), []).append(name)
                for first in firsts:
                    for index, record in enumerate(sub.Class1Record[class1.get(first, 0)].Class2Record):
                        value = getattr(record.Value1, "XAdvance", 0) if record.Value1 else 0
                        if value:
                            for second in members.get(index, []):
                                pairs.setdefault((first, second), value)
    return pairs


def add_kern_table(font):
    """Copies the kerning into a classic 'kern' table as well: some
    rasterisers (FreeType's simple kerning API among them) read only that."""
    table = newTable("kern")
    table.version = 0
    sub = KernTable_format_0()
    sub.version = 0
    sub.coverage = 1  # horizontal
    sub.format = 0
    sub.tupleIndex = None
    sub.apple = False
    sub.kernTable = pair_kerning(font)
    table.kernTables = [sub]
    font["kern"] = table


def rename(font, style, weight, ps_name):
    name = font["name"]
    version = name.getDebugName(5) or "Version 2.004"
    full = FAMILY + " " + style
    # Keep the copyright (0) and trademark (7) records with the licence
    # notice; replace every record that names the face.
    name.names = [r for r in name.names if r.nameID in (0, 7, 13, 14)]
    for name_id, text in (
        (1, FAMILY),
        (2, style),
        (3, ps_name + ";" + version),
        (4, full),
        (5, version),
        (6, ps_name),
        (10, "A subset of TeX Gyre Heros Condensed " + style + ", renamed, with TrueType outlines."),
    ):
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)

    os2 = font["OS/2"]
    os2.usWidthClass = 3
    os2.usWeightClass = weight
    bold = weight >= 700
    os2.fsSelection = (os2.fsSelection & ~((1 << 0) | (1 << 5) | (1 << 6))) | ((1 << 5) if bold else (1 << 6))
    font["head"].macStyle = 1 if bold else 0


def main():
    source_dir = sys.argv[1] if len(sys.argv) > 1 else SOURCE_DIR
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "fonts")
    os.makedirs(out_dir, exist_ok=True)
    for source, style, weight, ps_name in FACES:
        font = TTFont(os.path.join(source_dir, source))
        cut(font)
        to_truetype(font)
        add_kern_table(font)
        rename(font, style, weight, ps_name)
        path = os.path.join(out_dir, ps_name + ".ttf")
        font.save(path, reorderTables=True)
        check = TTFont(path)
        covered = set(check.getBestCmap())
        missing = [hex(c) for c in CHARACTERS if c not in covered]
        extra = [hex(c) for c in sorted(covered) if c not in CHARACTERS]
        if missing or extra:
            sys.exit("%s: missing %s, extra %s" % (path, missing, extra))
        print("%s: %d bytes, %d glyphs" % (os.path.normpath(path), os.path.getsize(path), len(check.getGlyphOrder())))


if __name__ == "__main__":
    main()
