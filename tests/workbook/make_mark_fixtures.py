#!/usr/bin/env python3
"""Planning workbooks for the marking tests: one written by openpyxl, the same passed through
LibreOffice. Besides the server rows they carry what marking must leave alone: a formula, a
comment, a merged range, conditional formatting, number formats, fonts, borders, an existing
fill and a second sheet.

Usage: make_mark_fixtures.py OUTDIR [--openpyxl-only]
Writes OUTDIR/marquage.xlsx and (unless --openpyxl-only) OUTDIR/libreoffice/marquage.xlsx, and
OUTDIR/fusion.xlsx, whose last used column holds nothing but a merged range.
"""
import datetime
import os
import sys

import openpyxl
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Border, Font, PatternFill, Side

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_fixtures import through_libreoffice  # noqa: E402

HEADER = ["Serveur", "OS", "Environnement", "Domaine", "Application", "Accord",
          "Date du patch", "Intervenant", "Jours"]


def marking(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S10"
    ws["A1"] = "Planning S10"
    ws.merge_cells("A1:C1")
    for col, text in enumerate(HEADER, start=1):
        ws.cell(row=2, column=col, value=text).font = Font(bold=True)
    thin = Side(style="thin", color="FF000000")
    for i in range(6):
        r = 3 + i
        ws.append([f"srv{i + 1:02d}", "Red Hat Enterprise Linux 8", "PROD", "Finance",
                   "Compta", "oui", datetime.date(2025, 3, 3 + i), "alice", None])
        ws.cell(row=r, column=9, value=f"=G{r}-DATE(2025,3,1)")
        ws.cell(row=r, column=7).number_format = "dd/mm/yyyy"
        ws.cell(row=r, column=2).font = Font(italic=True, color="FF1F4E79")
        ws.cell(row=r, column=3).border = Border(left=thin, right=thin, top=thin, bottom=thin)
    # An existing fill that must stay where it is, and a row shorter than the others.
    ws["E4"].fill = PatternFill("solid", fgColor="FFFFC000")
    ws["H6"] = None
    ws["A3"].comment = Comment("Serveur critique", "alice")
    ws.conditional_formatting.add("F3:F8", CellIsRule(operator="equal", formula=['"non"'],
                                                      fill=PatternFill("solid",
                                                                       fgColor="FFFF0000")))
    other = wb.create_sheet("S11")
    other.append(HEADER[:8])
    other.append(["srv01", "linux", "PROD", "", "", "oui", None, "bob"])
    wb.save(path)


def merged_last_column(path):
    """Servers in A..I; J2:K3 merged, so that column K is used only by the range, whose other
    cells openpyxl does not write."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S10"
    ws.append(HEADER)
    for i in range(3):
        ws.append([f"srv{i + 1:02d}", "Red Hat Enterprise Linux 8", "PROD", "Finance",
                   "Compta", "oui", datetime.date(2025, 3, 3 + i), "alice", 2])
    ws["J2"] = "Fenetre commune"
    ws.merge_cells("J2:K3")
    wb.save(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, "marquage.xlsx")
    marking(path)
    merged_last_column(os.path.join(out, "fusion.xlsx"))
    if "--openpyxl-only" not in sys.argv[2:]:
        through_libreoffice([path], os.path.join(out, "libreoffice"))


if __name__ == "__main__":
    main()
