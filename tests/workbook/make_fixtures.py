#!/usr/bin/env python3
"""Writes the planning workbooks that the reader's tests read.

Usage: make_fixtures.py OUTDIR

Good workbooks come from openpyxl, some of them passed through LibreOffice (real planning files
come from office programs, whose XML differs from openpyxl's), and one is written by hand to reach
the corners of the format that neither program produces. Bad inputs cover every way a file can
fail to be a readable workbook. The expected results live in the C++ test.
"""
import datetime
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import openpyxl
from openpyxl.styles import PatternFill
from openpyxl.styles.colors import Color
from openpyxl.utils.datetime import CALENDAR_MAC_1904

HEADER = ["Serveur", "OS", "Environnement", "Domaine", "Application", "Accord",
          "Date du patch", "Intervenant"]


def solid(argb):
    return PatternFill("solid", fgColor=argb)


def put_row(ws, row, values):
    for col, value in enumerate(values, start=1):
        if value is not None:
            ws.cell(row=row, column=col, value=value)


def planning(path):
    wb = openpyxl.Workbook()
    early = wb.active
    early.title = "Semaine 09"
    # Title lines in rows 1-5 never reach three values; the header only comes in row 6.
    early["A1"] = "Planning"
    early["A3"] = "Semaine 9"
    early["B3"] = "Equipe"
    put_row(early, 6, HEADER)
    put_row(early, 7, ["srv99", "Linux", "PROD", "", "", "oui", None, "alice"])

    ws = wb.create_sheet("S10")
    put_row(ws, 1, ["Planning patching S10", None, "Equipe Linux"])
    put_row(ws, 2, HEADER)
    rows = {
        3: ["srv01", "Red Hat Enterprise Linux 8", "PROD", "Viro Rodav", "Billing", "oui",
            datetime.date(2025, 3, 4), "alice"],
        4: ["srv02", "LINUX", "REC", "Finance", "CRM", "  OUI ", "2025-03-04 22:00", "bob"],
        5: ["srv03", "RHEL 8", "PROD", "", "", "oui", None, "alice"],
        6: ["srv04", "Windows Server 2019", "PROD", "", "", "oui", None, "alice"],
        7: ["srv05", None, "PROD", "", "", "oui", None, "alice"],
        # row 8 is blank
        9: ["srv06", "linux", "DEV", None, None, True, "04/03/2025", "alice"],
        10: ["srv07", "Oracle Linux 9", None, None, None, "Oui (partiel)", "4/3/2025", None],
        11: ["srv08", "linux", None, None, None, "x", "March 4", None],
        12: ["srv09", "linux", None, None, None, 1, 45720, None],
        13: ["srv06", "linux", "DEV", None, None, False,
             datetime.datetime(2025, 3, 4, 22, 0), None],
        14: [None, "linux", "PROD", None, None, "oui", None, None],
        15: ["  srv10  ", " Debian GNU/Linux 12 ", " PROD ", None, None, "non", "", "  carol "],
        16: ["srv11", "linux", 42, None, None, None, "2025-02-30", None],
        17: ["srv12", "linux", 1.5, None, None, "oui", "2025-3-4", None],
    }
    for r, values in rows.items():
        put_row(ws, r, values)
    ws["A3"].fill = solid("FF00B050")
    ws["A4"].fill = solid("ff00b050")
    ws["A9"].fill = solid("0000B050")  # same green, alpha 00
    ws["A10"].fill = PatternFill("solid", fgColor=Color(theme=9))
    ws["A11"].fill = PatternFill(fgColor="FF00B050")  # no pattern type at all
    ws["B12"].fill = solid("FF00B050")  # green, but not on the server cell

    s11 = wb.create_sheet("S11")
    s11["A1"] = "Planning S11"
    s11["A2"] = "Semaine"
    s11["B2"] = 11
    put_row(s11, 5, HEADER)
    put_row(s11, 6, ["srv20", "linux", "PROD", "", "", "oui", None, "bob"])

    wb.create_sheet("Vide")
    wb.save(path)


def synonyms(path):
    wb = openpyxl.Workbook()
    asset = wb.active
    asset.title = "Asset"
    put_row(asset, 1, ["Serveur", "OS", "Env", "Application", "Accord", "Asset Name", "Env",
                       "Date", "Date MEP", "Date", "Technicien"])
    put_row(asset, 2, ["alias-a", "Linux", "envC", "App", "oui", "asset-01", "envG",
                       "2025-01-01", "2025-02-02", "2025-03-03", "tech"])

    noms = wb.create_sheet("Noms")
    put_row(noms, 1, ["Nom complet", "Nom du serveur", "Système", "Accord", "Intervenant"])
    put_row(noms, 2, ["Application Paie", "paie-lx01", "CentOS Linux 7", "OUI", "dan"])

    trap = wb.create_sheet("Piege")
    put_row(trap, 1, ["Hostname", "OS", "Accord"])
    put_row(trap, 2, ["linux-web01", "Red Hat Linux", "oui"])
    put_row(trap, 3, ["web02", "Linux", "oui"])
    wb.save(path)


def dates_1904(path):
    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "S10"
    put_row(ws, 1, ["Serveur", "OS", "Accord", "Date"])
    put_row(ws, 2, ["d-date", "linux", "oui", datetime.date(2025, 3, 4)])
    put_row(ws, 3, ["d-datetime", "linux", "oui", datetime.datetime(2025, 3, 4, 22, 0)])
    put_row(ws, 4, ["d-serial", "linux", "oui", 44000])
    ws["D4"].number_format = "yyyy-mm-dd"
    put_row(ws, 5, ["d-time", "linux", "oui", 0.5])
    ws["D5"].number_format = "h:mm"
    put_row(ws, 6, ["d-quoted", "linux", "oui", 45000])
    ws["D6"].number_format = '"Semaine "0'
    put_row(ws, 7, ["d-elapsed", "linux", "oui", 1.25])
    ws["D7"].number_format = "[h]:mm"
    put_row(ws, 8, ["d-builtin", "linux", "oui", 44000])
    ws["D8"].number_format = "mm-dd-yy"  # built-in format 14
    put_row(ws, 9, ["d-custom", "linux", "oui", 44000.75])
    ws["D9"].number_format = "[$-40C]dd/mm/yyyy\\ hh:mm"
    wb.save(path)


def formulas(path):
    """Formula cells with the values a spreadsheet program stored when it last computed them.
    openpyxl writes formulas without results, so the results are put in afterwards."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S10"
    put_row(ws, 1, ["Serveur", "OS", "Accord", "Date du patch", "Intervenant"])
    ws["A2"] = '=LOWER("SRV-F1")'
    ws["B2"] = '="Red Hat "&"Linux"'
    ws["C2"] = '=IF(TRUE(),"oui","non")'
    ws["D2"] = "=DATE(2025,3,4)"
    ws["D2"].number_format = "dd/mm/yyyy"
    ws["E2"] = '=UPPER("eve")'
    ws["A3"] = "srv-f2"
    ws["B3"] = "linux"
    ws["C3"] = "=TRUE()"
    ws["D3"] = "=NA()"
    wb.save(path)
    cached = {
        "A2": ("str", "srv-f1"),
        "B2": ("str", "Red Hat Linux"),
        "C2": ("str", "oui"),
        "D2": (None, "45720"),
        "E2": ("str", "EVE"),
        "C3": ("b", "1"),
        "D3": ("e", "#N/A"),
    }

    def fill(match):
        ref = match.group(2)
        if ref not in cached:
            return match.group(0)
        kind, value = cached[ref]
        attrs = match.group(1) + (f' t="{kind}"' if kind else "")
        return f"<c{attrs}><f>{match.group(3)}</f><v>{value}</v></c>"

    rewrite_part(path, "xl/worksheets/sheet1.xml",
                 lambda xml: re.sub(r'<c( r="([A-Z]+\d+)"[^>]*)><f>(.*?)</f><v\s*/?>(?:</v>)?</c>',
                                    fill, xml))


def rewrite_part(path, part, edit):
    with zipfile.ZipFile(path) as src:
        items = [(info, src.read(info.filename)) for info in src.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for info, data in items:
            if info.filename == part:
                data = edit(data.decode("utf-8")).encode("utf-8")
            dst.writestr(info.filename, data)


MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"


def write_package(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text.encode("utf-8") if isinstance(text, str) else text)


def handmade_parts(sheet_xml, workbook_extra="", shared=None, styles=None):
    """A minimal package with a prefixed namespace, a workbook part that is not at its usual
    place and an absolute sheet target."""
    parts = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats'
                               '.org/package/2006/content-types"/>',
        "_rels/.rels": f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG_REL_NS}">'
                       f'<Relationship Id="rId1" Type="{REL_NS}/officeDocument" '
                       'Target="xl/classeur.xml"/></Relationships>',
        "xl/_rels/classeur.xml.rels":
            f'<Relationships xmlns="{PKG_REL_NS}">'
            f'<Relationship Id="rIdS" Type="{REL_NS}/worksheet" Target="/xl/worksheets/feuille.xml"/>'
            f'<Relationship Id="rIdT" Type="{REL_NS}/worksheet" Target="worksheets/autre.xml"/>'
            f'<Relationship Id="rIdX" Type="{REL_NS}/sharedStrings" Target="chaines.xml"/>'
            f'<Relationship Id="rIdY" Type="{REL_NS}/styles" Target="./styles.xml"/>'
            '</Relationships>',
        "xl/classeur.xml":
            f'<x:workbook xmlns:x="{MAIN_NS}" xmlns:r="{REL_NS}">{workbook_extra}<x:sheets>'
            '<x:sheet name="Semaine 10 – équipe" sheetId="1" r:id="rIdS"/>'
            '<x:sheet name="Autre" sheetId="2" r:id="rIdT"/>'
            '</x:sheets></x:workbook>',
        "xl/worksheets/feuille.xml": sheet_xml,
        # Never read: a sheet that is not asked for must not be parsed, even when broken.
        "xl/worksheets/autre.xml": "<x:worksheet><x:sheetData><x:row>",
    }
    if shared is not None:
        parts["xl/chaines.xml"] = shared
    if styles is not None:
        parts["xl/styles.xml"] = styles
    return parts


HANDMADE_SHARED = f"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sst xmlns="{MAIN_NS}" count="4" uniqueCount="4">
<si><r><rPr><b/></rPr><t>Nom du </t></r><r><t xml:space="preserve">serveur</t></r><rPh sb="0" eb="1"><t>ignored</t></rPh></si>
<si><t>OS</t></si>
<si><t>Linux_x000D_</t></si>
<si><t>Acc&#111;rd</t></si>
</sst>"""

HANDMADE_STYLES = f"""<styleSheet xmlns="{MAIN_NS}">
<numFmts count="1"><numFmt numFmtId="164" formatCode="&quot;Sem&quot; 0"/></numFmts>
<fills count="5">
<fill><patternFill patternType="none"/></fill>
<fill><patternFill patternType="solid"><fgColor rgb="00B050"/></patternFill></fill>
<fill><patternFill patternType="solid"><fgColor rgb="Ff00B050"/></patternFill></fill>
<fill><patternFill patternType="solid"><fgColor indexed="17"/></patternFill></fill>
<fill><gradientFill><stop position="0"><color rgb="FF00B050"/></stop></gradientFill></fill>
</fills>
<cellXfs count="7">
<xf numFmtId="0" fillId="0"/>
<xf numFmtId="0" fillId="1"/>
<xf numFmtId="0" fillId="2"/>
<xf numFmtId="14" fillId="0"/>
<xf numFmtId="0" fillId="3"/>
<xf numFmtId="164" fillId="4"/>
<xf numFmtId="0" fillId="99"/>
</cellXfs>
</styleSheet>"""

HANDMADE_SHEET = f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- written by hand -->
<x:worksheet xmlns:x="{MAIN_NS}"><x:dimension ref="A1:E9"/><x:sheetData>
<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="B1" t="s"><x:v>1</x:v></x:c><x:c r="C1" t="s"><x:v>3</x:v></x:c><x:c r="D1" t="inlineStr"><x:is><x:t>Date</x:t></x:is></x:c><x:c r="E1" t="inlineStr"><x:is><x:t>Dom&#97;ine</x:t></x:is></x:c></x:row>
<x:row><x:c s="1" t="inlineStr"><x:is><x:t>hx-01</x:t></x:is></x:c><x:c t="s"><x:v>2</x:v></x:c><x:c t="b"><x:v>1</x:v></x:c><x:c t="d"><x:v>2025-03-04T22:00:00</x:v></x:c><x:c t="inlineStr"><x:is><x:t><![CDATA[R&D <infra>]]></x:t></x:is></x:c></x:row>
<x:row r="4" spans="1:5"><x:c r="A4" s="2" t="str"><x:f>"hx-02"</x:f><x:v>hx-02</x:v></x:c><x:c r="B4" t="inlineStr"><x:is><x:r><x:t>li</x:t></x:r><x:r><x:t>nux</x:t></x:r></x:is></x:c><x:c r="C4"><x:v>0</x:v></x:c><x:c r="D4" s="3"><x:v>45720.5</x:v></x:c><x:c r="E4" t="e"><x:v>#REF!</x:v></x:c></x:row>
<x:row r="5"><x:c r="A5" s="4"><x:v>12345</x:v></x:c><x:c r="B5" t="inlineStr"><x:is><x:t>linux</x:t></x:is></x:c><x:c r="C5" t="inlineStr"><x:is><x:t>oui</x:t></x:is></x:c><x:c r="D5" s="5"><x:v>45720</x:v></x:c></x:row>
<x:row r="7"><x:c r="A7" s="5" t="inlineStr"><x:is><x:t>hx-04</x:t></x:is></x:c><x:c r="B7" t="inlineStr"><x:is><x:t>linux</x:t></x:is></x:c><x:c r="D7" t="s"><x:v>99</x:v></x:c></x:row>
<x:row r="8"><x:c r="A8" s="6" t="inlineStr"><x:is><x:t>hx-05</x:t></x:is></x:c><x:c r="B8" t="inlineStr"><x:is><x:t>linux</x:t></x:is></x:c><x:c r="C8" t="inlineStr"><x:is><x:t>oui</x:t></x:is></x:c></x:row>
<x:row r="9"><x:c r="A9" s="1"/><x:c r="B9" s="1"/></x:row>
</x:sheetData><x:mergeCells count="1"><x:mergeCell ref="A1:B1"/></x:mergeCells></x:worksheet>"""


def handmade(path):
    write_package(path, handmade_parts(HANDMADE_SHEET, '<x:workbookPr date1904="false"/>',
                                       HANDMADE_SHARED, HANDMADE_STYLES))


def bad_inputs(out, good):
    """Files that are not readable workbooks, each in its own way."""
    with open(os.path.join(out, "pas_un_zip.xlsx"), "w") as f:
        f.write("Serveur;OS\nsrv01;Linux\n")
    open(os.path.join(out, "vide.xlsx"), "wb").close()
    with open(os.path.join(out, "ancien.xls"), "wb") as f:
        f.write(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 4088)
    with zipfile.ZipFile(os.path.join(out, "zip_sans_classeur.xlsx"), "w") as z:
        z.writestr("lisezmoi.txt", "rien")
    data = open(good, "rb").read()
    with open(os.path.join(out, "tronque.xlsx"), "wb") as f:
        f.write(data[: len(data) // 2])

    # A damaged deflate stream: the bytes of the sheet's compressed data are overwritten.
    damaged = bytearray(data)
    with zipfile.ZipFile(good) as z:
        info = z.getinfo("xl/worksheets/sheet2.xml")
    name_len, extra_len = struct.unpack("<HH", damaged[info.header_offset + 26:
                                                       info.header_offset + 30])
    start = info.header_offset + 30 + name_len + extra_len
    for i in range(start + 10, min(start + info.compress_size - 4, start + 200)):
        damaged[i] ^= 0x5A
    with open(os.path.join(out, "donnees_corrompues.xlsx"), "wb") as f:
        f.write(bytes(damaged))

    def package(name, sheet_xml, **kw):
        write_package(os.path.join(out, name), handmade_parts(sheet_xml, **kw))

    package("xml_invalide.xlsx", f'<worksheet xmlns="{MAIN_NS}"><sheetData><row r="1">'
                                 '<c r="A1" t="inlineStr"><is><t>Serveur</t></is></c></sheetData>'
                                 '</worksheet>')
    package("xml_tronque.xlsx", f'<worksheet xmlns="{MAIN_NS}"><sheetData><row r="1"><c r="A1"')
    package("entites.xlsx",
            '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 '
            '"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]>'
            f'<worksheet xmlns="{MAIN_NS}"><sheetData><row r="1"><c r="A1" t="inlineStr">'
            '<is><t>&lol2;</t></is></c></row></sheetData></worksheet>')
    package("imbrication.xlsx", f'<worksheet xmlns="{MAIN_NS}"><sheetData>' + "<row>" * 100000
            + "</row>" * 100000 + "</sheetData></worksheet>")
    package("classeur_invalide.xlsx", "<worksheet/>",
            workbook_extra="<x:sheets><x:sheet name='x'")
    parts = handmade_parts("<worksheet/>")
    del parts["xl/worksheets/feuille.xml"]
    write_package(os.path.join(out, "feuille_absente.xlsx"), parts)

    # 200 MB of blanks inside the sheet: a few hundred kilobytes once compressed.
    bomb = os.path.join(out, "bombe.xlsx")
    parts = handmade_parts("")
    del parts["xl/worksheets/feuille.xml"]
    write_package(bomb, parts)
    with zipfile.ZipFile(bomb, "a", zipfile.ZIP_DEFLATED) as z:
        with z.open("xl/worksheets/feuille.xml", "w", force_zip64=True) as f:
            f.write(f'<worksheet xmlns="{MAIN_NS}"><sheetData>'.encode())
            block = b" " * (1 << 20)
            for _ in range(200):
                f.write(block)
            f.write(b"</sheetData></worksheet>")

    # A sheet whose central directory announces 3 GB once inflated.
    huge = os.path.join(out, "annonce_enorme.xlsx")
    write_package(huge, handmade_parts(f'<worksheet xmlns="{MAIN_NS}"><sheetData/></worksheet>'))
    raw = bytearray(open(huge, "rb").read())
    name = b"xl/worksheets/feuille.xml"
    at = raw.find(b"PK\x01\x02")
    while at >= 0:
        n_len = struct.unpack("<H", raw[at + 28:at + 30])[0]
        if raw[at + 46:at + 46 + n_len] == name:
            raw[at + 24:at + 28] = struct.pack("<I", 3_000_000_000)
        at = raw.find(b"PK\x01\x02", at + 4)
    open(huge, "wb").write(bytes(raw))


def through_libreoffice(sources, outdir):
    os.makedirs(outdir, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="quillon-lo-profile-")
    try:
        subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                        "--norestore", "--convert-to", "xlsx:Calc MS Excel 2007 XML",
                        "--outdir", outdir] + sources,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=240)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    for s in sources:
        converted = os.path.join(outdir, os.path.basename(s))
        if not os.path.exists(converted):
            sys.exit(f"LibreOffice did not convert {s}")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    paths = {}
    for name, builder in [("planning", planning), ("synonymes", synonyms),
                          ("dates1904", dates_1904), ("formules", formulas),
                          ("fait_main", handmade)]:
        paths[name] = os.path.join(out, name + ".xlsx")
        builder(paths[name])
    bad_inputs(out, paths["planning"])
    through_libreoffice([paths["planning"], paths["synonymes"], paths["formules"],
                         paths["dates1904"]], os.path.join(out, "libreoffice"))


if __name__ == "__main__":
    main()
